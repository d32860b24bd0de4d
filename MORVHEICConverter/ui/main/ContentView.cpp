#include "ui/main/ContentView.hpp"

#include "account/MacUpdateConfig.hpp"
#include "app/ControlStyles.hpp"
#include "app/Notifications.hpp"
#include "app/LanguagePickerSheet.hpp"
#include "app/Theme.hpp"
#include "converter/ConverterViewModel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

namespace morv {
namespace {

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    return l;
}

QString localeBadge() {
    switch (LanguageManager::shared().locale()) {
    case LanguageManager::AppLocale::zh: return QStringLiteral("中");
    case LanguageManager::AppLocale::en: return QStringLiteral("EN");
    case LanguageManager::AppLocale::zhHant: return QStringLiteral("繁");
    case LanguageManager::AppLocale::ja: return QStringLiteral("日");
    }
    return {};
}

} // namespace

ContentView::ContentView(QWidget* parent) : QWidget(parent), converter_(std::make_unique<ConverterViewModel>()) {
    // A forced update stops the watched folder; it resumes once the block ends.
    connect(&MacUpdateGate::shared(), &MacUpdateGate::blockedChanged, this, [this] {
        if (MacUpdateGate::shared().isBlocked())
            converter_->stopWatching();
        else
            converter_->restoreWatchFolder();
    });
    Theme::fillBackground(*this, Theme::windowBackground());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, &ContentView::rebuild);
    rebuild();
}

ContentView::~ContentView() = default;

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    auto& center = NotificationCenter::current();
    center.getNotificationSettings([&center](NotificationSettings s) { requestNotificationAuthorizationIfNeeded(s, center); });
    // No darkroom yet: without an intake hook the darkroom watch mode converts and says so.
    converter_->restoreWatchFolder();
}

void ContentView::rebuild() {
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("content-") + LanguageManager::rawValue(LanguageManager::shared().locale()));
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header bar: brand line on the left, language chip on the right, a 1-point separator below.
    auto* header = new QWidget(content_);
    Theme::fillBackground(*header, Theme::barFill());
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 10, 16, 10);
    row->addWidget(label(QStringLiteral("MORV"), Theme::displayFont(16), Theme::textPrimary(), header));
    row->addWidget(label(localized("照片转换器", "Photo Converter"), Theme::monoFont(11), Theme::textTertiary(), header));
    row->addStretch(1);
    auto* language = new MorvGlassChip(localeBadge(), header);
    language->setObjectName(QStringLiteral("languageButton"));
    language->setToolTip(localized("选择语言", "Select Language", "選擇語言", "言語を選択"));
    connect(language, &QAbstractButton::clicked, this, &ContentView::openLanguagePicker);
    row->addWidget(language);
    column->addWidget(header);
    auto* separator = new QWidget(content_);
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::charcoalColor().name()));
    column->addWidget(separator);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(32, 32, 32, 32);
    body->setSpacing(10);
    body->addStretch(1);
    auto* title = label(localized("把照片拖到这里", "Drop photos here"), Theme::displayFont(20, Theme::Weight::bold),
                        Theme::textPrimary(), content_);
    title->setAlignment(Qt::AlignCenter);
    body->addWidget(title);
    auto* hint = label(localized("转换器即将在此出现", "The converter will appear here"), Theme::monoFont(12),
                       Theme::textTertiary(), content_);
    hint->setAlignment(Qt::AlignCenter);
    body->addWidget(hint);
    body->addStretch(1);
    column->addLayout(body, 1);

    layout()->addWidget(content_);
}

void ContentView::openLanguagePicker() {
    auto* sheet = new LanguagePickerSheet(LanguageManager::shared(), window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

SettingsPlaceholderView::SettingsPlaceholderView(QWidget* parent) : QWidget(parent) {
    Theme::fillBackground(*this, Theme::windowBackground());
    setMinimumSize(420, 240);
    new QVBoxLayout(this);
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, &SettingsPlaceholderView::rebuild);
    rebuild();
}

void SettingsPlaceholderView::rebuild() {
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = label(localized("帮助改进暗房的设置即将在此出现", "Settings for helping improve the darkroom will appear here"),
                     Theme::systemFont(13), Theme::textSecondary(), this);
    static_cast<QLabel*>(content_)->setAlignment(Qt::AlignCenter);
    static_cast<QLabel*>(content_)->setWordWrap(true);
    layout()->addWidget(content_);
}

} // namespace morv
