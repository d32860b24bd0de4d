#include "ui/darkroom/DarkroomBanners.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "darkroom/DarkroomScreenController.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/Workspace.hpp"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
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
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0 2px; }").arg(Theme::accent().name()));
    return b;
}

QString dismissText() {
    return localized(QStringLiteral("知道了"), QStringLiteral("Dismiss"), QStringLiteral("知道了"), QStringLiteral("閉じる"));
}

// One line that keeps the end of its text: a long folder path loses its start.
class HeadElidedLabel : public QWidget {
public:
    HeadElidedLabel(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
        setFont(Theme::monoFont(11));
        setToolTip(text_);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QString text() const { return text_; }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text_) + 2, fm.height()};
    }
    QSize minimumSizeHint() const override { return {24, QFontMetrics(font()).height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(Theme::textSecondary());
        const QFontMetrics fm(font());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(text_, Qt::ElideLeft, width()));
    }

private:
    QString text_;
};

// A wrapping label held to two lines of its own text: measured on the text as laid out, since Chinese and Japanese
// glyphs come from a taller fallback font than the label's font metrics tell.
void holdToTwoLines(QLabel* label) {
    label->setMaximumHeight(2 * label->heightForWidth(1 << 20));
}

// The narrowest width at which the label's text still fits in two lines: the note keeps it, the folder beside it
// gives way (it shortens at its start by design).
int twoLineWidth(const QLabel* label) {
    const int twoLines = 2 * label->heightForWidth(1 << 20);
    int lo = 1, hi = label->fontMetrics().horizontalAdvance(label->text()) + 2;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (label->heightForWidth(mid) <= twoLines) hi = mid;
        else lo = mid + 1;
    }
    return hi;
}

QWidget* strip(QWidget* parent, QHBoxLayout*& row) {
    auto* w = new QWidget(parent);
    Theme::fillBackground(*w, Theme::bannerFill());
    row = new QHBoxLayout(w);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(Theme::Metric::regular);
    return w;
}
} // namespace

DarkroomBanners::DarkroomBanners(DarkroomViewModel& vm, DarkroomHost host, QWidget* parent)
    : QWidget(parent), vm_(vm), host_(host.withDesktopDefaults()) {
    setObjectName(QStringLiteral("darkroomBanners"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    connect(&vm_, &DarkroomViewModel::errorBannerChanged, this, &DarkroomBanners::rebuild);
    revealQuestion_.setOnSlow(kDriveNotAnswering, [this] { tellDriveNotAnswering(); });
    connect(&vm_, &DarkroomViewModel::memoryPausedChanged, this, &DarkroomBanners::rebuild);
    connect(&vm_.exportRuns(), &DarkroomExportRuns::exportNotesChanged, this, &DarkroomBanners::rebuild);
    connect(&vm_.exportRuns(), &DarkroomExportRuns::exportDoneChanged, this, &DarkroomBanners::rebuild);
    rebuild();
}

void DarkroomBanners::rebuild() {
    while (QLayoutItem* item = column_->takeAt(0)) {
        // Out of the tree at once, so a lookup or a repaint never meets the old strip; deleted later because
        // the click that led here may come from one of its buttons. Hidden first: a strip added to this shown
        // column has a show still queued, which would show it unparented as a window of its own.
        if (QWidget* w = item->widget()) discardLater(w);
        delete item;
    }
    if (const auto& error = vm_.errorBanner()) {
        auto* b = messageBanner(*error, [vm = &vm_] { vm->setErrorBanner(std::nullopt); });
        b->setObjectName(QStringLiteral("errorBanner"));
        column_->addWidget(b);
    }
    if (const auto notes = vm_.exportRuns().exportNotesText()) {
        auto* b = messageBanner(*notes, [vm = &vm_] { vm->exportRuns().dismissExportNotes(); });
        b->setObjectName(QStringLiteral("notesBanner"));
        column_->addWidget(b);
    }
    if (vm_.exportRuns().exportDone()) column_->addWidget(exportDoneBanner());
    if (vm_.memoryPaused()) column_->addWidget(memoryBanner());
    setVisible(column_->count() > 0);
}

QWidget* DarkroomBanners::messageBanner(const QString& message, std::function<void()> onDismiss) {
    QHBoxLayout* row = nullptr;
    QWidget* w = strip(this, row);
    row->addWidget(new Symbol(QStringLiteral("exclamationmark.triangle.fill"), Theme::danger(), w));
    auto* text = new QLabel(w);
    text->setFont(Theme::systemFont(12));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::textPrimary().name()));
    text->setWordWrap(true);
    text->setToolTip(message);
    // At most two lines, cut at the end.
    text->setText(message);
    holdToTwoLines(text);
    row->addWidget(text, 1);
    auto* dismiss = linkButton(dismissText(), w);
    connect(dismiss, &QAbstractButton::clicked, this, [onDismiss = std::move(onDismiss)] { onDismiss(); });
    row->addWidget(dismiss);
    return w;
}

QWidget* DarkroomBanners::exportDoneBanner() {
    namespace C = DarkroomScreenController;
    const DarkroomViewModel::ExportDone done = *vm_.exportRuns().exportDone();
    QHBoxLayout* row = nullptr;
    QWidget* w = strip(this, row);
    w->setObjectName(QStringLiteral("exportDoneBanner"));
    row->addWidget(new Symbol(QStringLiteral("checkmark.circle.fill"), Theme::accent(), w));
    auto* title = makeLabel(C::exportDoneTitle(done.count), Theme::systemFont(12), Theme::textPrimary(), w);
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(title);
    auto* folder = new HeadElidedLabel(C::exportDoneFolder(done.urls), w);
    folder->setObjectName(QStringLiteral("exportDoneFolder"));
    row->addWidget(folder, 1);
    if (done.note) {
        auto* note = makeLabel(*done.note, Theme::systemFont(12), Theme::textSecondary(), w);
        note->setObjectName(QStringLiteral("exportDoneNote"));
        note->setWordWrap(true);
        holdToTwoLines(note);
        note->setMinimumWidth(twoLineWidth(note));
        row->addWidget(note, 1);
    }
    row->addStretch(0);
    auto* reveal = new MorvGlassChip(Workspace::showInFilesTitle(), w);
    reveal->setObjectName(QStringLiteral("revealExportsButton"));
    connect(reveal, &QAbstractButton::clicked, this, [this, urls = done.urls] { revealExports(urls); });
    row->addWidget(reveal);
    auto* dismiss = linkButton(dismissText(), w);
    dismiss->setObjectName(QStringLiteral("dismissExportDone"));
    connect(dismiss, &QAbstractButton::clicked, this, [vm = &vm_] { vm->exportRuns().dismissExportDone(); });
    row->addWidget(dismiss);
    return w;
}

void DarkroomBanners::revealExports(const std::vector<QString>& urls) {
    if (urls.empty()) return;
    // A click while the files' drive is still asked asks nothing new; one that keeps the user waiting hears why.
    if (revealQuestion_.isOpen() && revealing_ == urls) {
        if (revealQuestion_.isSlow()) tellDriveNotAnswering();
        return;
    }
    revealing_ = urls;
    revealQuestion_.askAbout({QDir::cleanPath(urls.front())}, [this, urls]() -> DriveQuestion::Answer {
        const auto plan = DarkroomScreenController::revealPlan(urls, [](const QString& path) { return QFileInfo::exists(path); });
        // Heard on the window's thread, and only while this banner column lives.
        return [this, plan] {
            using Kind = DarkroomScreenController::RevealPlan::Kind;
            switch (plan.kind) {
            case Kind::select: host_.revealFiles(plan.paths); break;
            case Kind::openFolder: host_.openURL(QUrl::fromLocalFile(plan.paths.front())); break;
            case Kind::beep: host_.beep(); break;
            }
        };
    });
}

void DarkroomBanners::tellDriveNotAnswering() {
    if (!revealing_.empty()) host_.tellNotOpened(QFileInfo(revealing_.front()).path(), driveNotAnsweringText(revealQuestion_.drive()));
}

QWidget* DarkroomBanners::memoryBanner() {
    QHBoxLayout* row = nullptr;
    QWidget* w = strip(this, row);
    w->setObjectName(QStringLiteral("memoryBanner"));
    row->addWidget(new Symbol(QStringLiteral("memorychip"), Theme::danger(), w));
    auto* text = new QLabel(localized(QStringLiteral("内存吃紧,已暂停"), QStringLiteral("Paused: low memory"),
                                      QStringLiteral("記憶體吃緊,已暫停"), QStringLiteral("メモリ不足のため一時停止")),
                            w);
    text->setFont(Theme::systemFont(12));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::darkroomText().name()));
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

#include "moc_DarkroomBanners.cpp"
