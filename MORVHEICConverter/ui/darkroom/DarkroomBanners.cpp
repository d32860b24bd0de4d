#include "ui/darkroom/DarkroomBanners.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"
#include "app/Controls.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace morv {

namespace {
class Symbol : public QWidget {
public:
    Symbol(QString name, QColor color, QWidget* parent) : QWidget(parent), name_(std::move(name)), color_(color) {
        setFixedSize(14, 14);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        Symbols::paint(p, name_, QRectF(rect()), color_);
    }

private:
    QString name_;
    QColor color_;
};

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(Theme::systemFont(12));
    b->setStyleSheet(QStringLiteral("QPushButton { color: rgb(197,169,125); border: none; padding: 0 2px; }"));
    return b;
}

QString dismissText() {
    return localized(QStringLiteral("知道了"), QStringLiteral("Dismiss"), QStringLiteral("知道了"), QStringLiteral("閉じる"));
}

QWidget* strip(QWidget* parent, QHBoxLayout*& row) {
    auto* w = new QWidget(parent);
    Theme::fillBackground(*w, QColor(42, 36, 27));
    row = new QHBoxLayout(w);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    return w;
}
} // namespace

DarkroomBanners::DarkroomBanners(DarkroomViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("darkroomBanners"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    connect(&vm_, &DarkroomViewModel::errorBannerChanged, this, &DarkroomBanners::rebuild);
    connect(&vm_, &DarkroomViewModel::memoryPausedChanged, this, &DarkroomBanners::rebuild);
    rebuild();
}

void DarkroomBanners::rebuild() {
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (const auto& error = vm_.errorBanner()) {
        auto* b = messageBanner(*error, [vm = &vm_] { vm->setErrorBanner(std::nullopt); });
        b->setObjectName(QStringLiteral("errorBanner"));
        column_->addWidget(b);
    }
    if (vm_.memoryPaused()) column_->addWidget(memoryBanner());
    setVisible(column_->count() > 0);
}

QWidget* DarkroomBanners::messageBanner(const QString& message, std::function<void()> onDismiss) {
    QHBoxLayout* row = nullptr;
    QWidget* w = strip(this, row);
    row->addWidget(new Symbol(QStringLiteral("exclamationmark.triangle.fill"), QColor(224, 122, 98), w));
    auto* text = new QLabel(w);
    text->setFont(Theme::systemFont(12));
    text->setStyleSheet(QStringLiteral("color: rgb(241,236,227);"));
    text->setWordWrap(true);
    text->setToolTip(message);
    // At most two lines, cut at the end.
    const QFontMetricsF fm(text->font());
    text->setMaximumHeight(int(std::ceil(fm.lineSpacing() * 2)));
    text->setText(message);
    row->addWidget(text, 1);
    auto* dismiss = linkButton(dismissText(), w);
    connect(dismiss, &QAbstractButton::clicked, this, [onDismiss = std::move(onDismiss)] { onDismiss(); });
    row->addWidget(dismiss);
    return w;
}

QWidget* DarkroomBanners::memoryBanner() {
    QHBoxLayout* row = nullptr;
    QWidget* w = strip(this, row);
    w->setObjectName(QStringLiteral("memoryBanner"));
    row->addWidget(new Symbol(QStringLiteral("memorychip"), QColor(224, 122, 98), w));
    auto* text = new QLabel(localized(QStringLiteral("内存吃紧,已暂停"), QStringLiteral("Paused: low memory"),
                                      QStringLiteral("記憶體吃緊,已暫停"), QStringLiteral("メモリ不足のため一時停止")),
                            w);
    text->setFont(Theme::systemFont(12));
    text->setStyleSheet(QStringLiteral("color: rgb(232,228,220);"));
    row->addWidget(text, 1);
    auto* resume = new MorvGlassChip(
        localized(QStringLiteral("继续"), QStringLiteral("Resume"), QStringLiteral("繼續"), QStringLiteral("再開")), w);
    resume->setObjectName(QStringLiteral("resumeButton"));
    connect(resume, &QAbstractButton::clicked, this, [vm = &vm_] {
        vm->setMemoryPaused(false);
        vm->startProcessing();
    });
    row->addWidget(resume);
    return w;
}

} // namespace morv
