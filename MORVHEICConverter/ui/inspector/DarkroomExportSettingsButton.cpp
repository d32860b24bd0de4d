/*
 * Paints the export settings as a one-line button and runs the popup that edits them. A click
 * calls setOpen, which builds a fresh frame and panel, records the frame in popup_, places it and
 * shows it. When the panel's wanted height changes, refit works on from placed_, the rectangle
 * that place stored, so place has to run first. The popup deletes itself on closing and popup_, a
 * QPointer, then reads null; isOpen and panel rely on that.
 */
#include "ui/inspector/DarkroomExportSettingsButton.hpp"

#include "app/Controls.hpp"
#include "app/PopupPlacement.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/DarkroomExportSettingsPanel.hpp"
#include "ui/inspector/ExportSettingsRules.hpp"
#include "settings/OutputSettingsModel.hpp"

#include <QFrame>
#include <QPainter>
#include <QVBoxLayout>

namespace morv {
namespace {
constexpr int kButtonPadX = 10, kButtonSymbol = 12, kButtonSpacing = 4;
}

DarkroomExportSettingsButton::DarkroomExportSettingsButton(OutputSettingsModel& settings, DarkroomBorderPreviewProvider preview,
                                                           QWidget* parent)
    : QAbstractButton(parent), settings_(settings), preview_(std::move(preview)) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(localized("导出格式、尺寸、质量与保存位置", "Export format, size, quality and location", "匯出格式、尺寸、品質與儲存位置",
                         "書き出しの形式・サイズ・画質・保存先"));
    connect(this, &QAbstractButton::clicked, this, [this] { setOpen(!isOpen()); });
    // The summary's width feeds sizeHint, so a settings change needs a new layout pass as well as
    // a repaint.
    connect(&settings_, &OutputSettingsModel::changed, this, [this] {
        updateGeometry();
        update();
    });
}

DarkroomExportSettingsButton::~DarkroomExportSettingsButton() {
    if (!popup_) return;
    // Taken down here, not closed: closing would send the panel a hide, whose commit redraws rows that the
    // popup's teardown is already deleting. The panel's own destructor commits the typed long edge quietly.
    QWidget* popup = popup_.data();
    // With popup_ empty, panel() returns null, so a height signal sent during the teardown makes
    // refit return at once.
    popup_.clear();
    // Drops the destroyed handler, which would call update() on a button already in its
    // destructor.
    disconnect(popup, nullptr, this, nullptr);
    delete popup->findChild<DarkroomExportSettingsPanel*>();
    delete popup;
}

QString DarkroomExportSettingsButton::summary() const { return exportSettingsSummary(settings_); }

DarkroomExportSettingsPanel* DarkroomExportSettingsButton::panel() const {
    return popup_ ? popup_->findChild<DarkroomExportSettingsPanel*>() : nullptr;
}

void DarkroomExportSettingsButton::setOpen(bool open) {
    // Past this check, a call with open false means the popup is visible, so popup_ is not null
    // where it is closed.
    if (open == isOpen()) return;
    if (!open) {
        popup_->close();
        return;
    }
    // A new panel each time, so its view state starts afresh.
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName(QStringLiteral("exportSettingsPopover"));
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the frame to the panel's size, so a new fixed height on the panel resizes the popup
    // window with it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* panel = new DarkroomExportSettingsPanel(settings_, preview_ ? preview_() : std::nullopt, popup);
    layout->addWidget(panel);
    // place() finds the panel through popup_, so this assignment has to come first.
    popup_ = popup;
    place();
    // Rows that appear or go change the height it wants: what was clicked, and the rows above it, hold still.
    connect(panel, &DarkroomExportSettingsPanel::wantedHeightChanged, this, [this] { refit(); });
    popup->show();
    // The highlight in paintEvent depends on isOpen(), so the button repaints once the popup is
    // gone.
    connect(popup, &QObject::destroyed, this, [this] { update(); });
    update();
}

void DarkroomExportSettingsButton::place() {
    DarkroomExportSettingsPanel* panel = this->panel();
    if (!panel) return;
    placed_ = popupFrame(this, {DarkroomExportSettingsPanel::kWidth, panel->wantedHeight()});
    panel->setHeightLimit(placed_.height());
    popup_->adjustSize();
    popup_->move(placed_.topLeft());
}

void DarkroomExportSettingsButton::refit() {
    DarkroomExportSettingsPanel* panel = this->panel();
    if (!panel) return;
    const QRect next = popupRefitFrame(placed_, panel->wantedHeight(), this);
    panel->setHeightLimit(next.height());
    refitPopupWindow(popup_, placed_, next);
    placed_ = next;
}

QSize DarkroomExportSettingsButton::sizeHint() const {
    const QFontMetrics fm(font());
    // A 200 px summary asks for 10 * 2 + 12 + 4 + 200 = 236 px in width; a 16 px font asks for
    // max(16, 12) + 10 = 26 px in height.
    return {kButtonPadX * 2 + kButtonSymbol + kButtonSpacing + fm.horizontalAdvance(summary()), std::max(fm.height(), kButtonSymbol) + 10};
}

QSize DarkroomExportSettingsButton::minimumSizeHint() const {
    // In a narrow bar the summary gives way entirely; the symbol still opens the panel.
    return {kButtonPadX * 2 + kButtonSymbol, sizeHint().height()};
}

void DarkroomExportSettingsButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    if (isDown() || isOpen()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 24));
        p.drawPath(roundedCornerShape(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6));
    }
    const QRectF symbol(kButtonPadX, (height() - kButtonSymbol) / 2.0, kButtonSymbol, kButtonSymbol);
    Symbols::paint(p, QStringLiteral("slider.horizontal.3"), symbol, ink);
    const int textX = kButtonPadX + kButtonSymbol + kButtonSpacing;
    // At the minimum width of 32 px the text would get 32 - 26 - 10 = -4 px; the clamp makes that
    // 0.
    const QRect textRect(textX, 0, std::max(0, width() - textX - kButtonPadX), height());
    p.setPen(ink);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(summary(), Qt::ElideMiddle, textRect.width()));
}

} // namespace morv

#include "moc_DarkroomExportSettingsButton.cpp"
