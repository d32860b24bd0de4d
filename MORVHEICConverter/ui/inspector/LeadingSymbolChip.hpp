#pragma once
// The glass chip with a symbol before its title: the inspector's buttons whose label is an icon and a title.
#include "app/Controls.hpp"

namespace morv {

class LeadingSymbolChip : public MorvButtonBase {
    Q_OBJECT
public:
    LeadingSymbolChip(const QString& symbol, const QString& text = {}, QWidget* parent = nullptr);
    QString symbol() const { return symbol_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
};

} // namespace morv
