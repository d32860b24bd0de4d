#pragma once
// The inspector's card: a title line over its content (static), or a header button with a chevron that
// folds the content under one of the stored open flags (collapsible). A pinned card shows open with its
// header disabled and never writes its flag. Also the title line and the header on their own, and the
// 1-point charcoal rule between groups.
#include "ui/inspector/InspectorContext.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QString>

#include <functional>
#include <optional>

namespace morv {

// The section title line: InspectorRules::sectionTitleText in the mono face at 10 pt, tracking 1.6, shown
// upper-cased (a display setting: text() keeps the string), in the muted colour.
class SectionTitleLabel : public QLabel {
    Q_OBJECT
public:
    SectionTitleLabel(const QString& title, const std::optional<QString>& tag, QWidget* parent = nullptr);
    void setTitle(const QString& title, const std::optional<QString>& tag);
    static QFont titleFont();
};

// The header row of a foldable card: title line, flexible space and a chevron ("chevron.down" open,
// "chevron.right" closed, 9 pt, muted); 11 points above and below; the whole row is the hit area.
class CollapsibleHeader : public QAbstractButton {
    Q_OBJECT
public:
    CollapsibleHeader(const QString& title, const std::optional<QString>& tag, bool isOpen, QWidget* parent = nullptr);
    void setTitle(const QString& title, const std::optional<QString>& tag);
    void setOpen(bool open);
    bool isOpen() const { return open_; }
    // The chevron's symbol name as shown.
    QString chevron() const { return open_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"); }
    QString titleText() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    bool open_ = false;
};

// Draws a chevron pointing down (open) or right (closed) in the box.
void paintChevron(QPainter& p, const QRectF& box, bool down, const QColor& color);

class InspectorSection : public QWidget {
    Q_OBJECT
public:
    // The title is read again whenever the interface language changes.
    using Title = std::function<QString()>;
    // Static: the title line over the content (spacing 10, no rule, no padding).
    InspectorSection(Title title, std::optional<QString> tag, QWidget* content, QWidget* parent = nullptr);
    // Collapsible under `flag`: header, then the content with 12 points below it while shown open; a rule
    // along the top edge.
    InspectorSection(Title title, std::optional<QString> tag, QWidget* content, InspectorContext& context,
                     InspectorContext::OpenFlag flag, QWidget* parent = nullptr);

    bool isCollapsible() const { return header_ != nullptr; }
    // Shown open: always for a static card; flag or pin for a collapsible one.
    bool isShownOpen() const;
    void setPinnedOpen(bool pinned);
    bool isPinnedOpen() const { return pinned_; }
    QWidget* content() const { return content_; }
    CollapsibleHeader* header() const { return header_; }
    SectionTitleLabel* titleLabel() const { return titleLabel_; }
    // Re-reads the title, the flag and the pin.
    void refresh();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Title title_;
    std::optional<QString> tag_;
    QWidget* content_ = nullptr;
    QWidget* contentHolder_ = nullptr;
    SectionTitleLabel* titleLabel_ = nullptr;
    CollapsibleHeader* header_ = nullptr;
    InspectorContext* context_ = nullptr;
    InspectorContext::OpenFlag flag_ = InspectorContext::OpenFlag::levels;
    bool pinned_ = false;
};

// A 1-point rule in the charcoal colour across the full width.
QWidget* makeInspectorRule(QWidget* parent);

} // namespace morv
