#pragma once
// Sets a label's text only when it differs, so that a refresh on every published change relays nothing out.
#include <QLabel>

namespace morv {

inline void setLabelText(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

} // namespace morv
