#include "platform/QtTranslations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace morv {
namespace {

// Qt's own texts that its shipped translations lack: the file dialog's type of a folder.
class MissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") == 0 && qstrcmp(source, "Folder") == 0)
            return localized(QStringLiteral("文件夹"), QStringLiteral("Folder"), QStringLiteral("資料夾"), QStringLiteral("フォルダ"));
        return {};
    }
};

} // namespace

QtTranslations::QtTranslations(LanguageManager& languages, QObject* parent)
    : QObject(parent), missing_(new MissingQtTexts(this)), before_(QLocale()) {
    // Installed first, so that Qt's own translation, installed later, is asked before it.
    QCoreApplication::installTranslator(missing_);
    connect(&languages, &LanguageManager::localeChanged, this, &QtTranslations::apply);
    apply(languages.locale());
}

QtTranslations::~QtTranslations() {
    if (translator_) QCoreApplication::removeTranslator(translator_);
    QCoreApplication::removeTranslator(missing_);
    QLocale::setDefault(before_);
}

QLocale QtTranslations::qtLocale(LanguageManager::AppLocale locale) {
    using L = LanguageManager::AppLocale;
    QLocale wanted;
    switch (locale) {
    case L::zh: wanted = QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China); break;
    case L::zhHant: wanted = QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan); break;
    case L::ja: wanted = QLocale(QLocale::Japanese, QLocale::Japan); break;
    case L::en: wanted = QLocale(QLocale::English, QLocale::UnitedStates); break;
    }
    // The system's own region where it speaks the same language (British English keeps its day-first dates).
    const QLocale system = QLocale::system();
    if (system.language() == wanted.language() && system.script() == wanted.script()) return system;
    return wanted;
}

QString QtTranslations::fileName(LanguageManager::AppLocale locale) {
    using L = LanguageManager::AppLocale;
    switch (locale) {
    case L::zh: return QStringLiteral("qtbase_zh_CN");
    case L::zhHant: return QStringLiteral("qtbase_zh_TW");
    case L::ja: return QStringLiteral("qtbase_ja");
    case L::en: return {};
    }
    return {};
}

QString QtTranslations::folder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

void QtTranslations::apply(LanguageManager::AppLocale locale) {
    // Qt's dialogs take their dates, numbers and file type names from the default locale. Qt wants it set before
    // other threads start; it changes here while workers run, which holds only because no worker reads it: they
    // format with the C locale (QString::number, arg without %L) or are handed texts made on this thread.
    QLocale::setDefault(qtLocale(locale));
    if (translator_) {
        QCoreApplication::removeTranslator(translator_);
        delete translator_;
        translator_ = nullptr;
    }
    const QString name = fileName(locale);
    if (name.isEmpty()) return;
    auto* translator = new QTranslator(this);
    // Without the files (the translations package is missing) Qt's texts stay English.
    if (!translator->load(name, folder())) {
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    translator_ = translator;
}

} // namespace morv

#include "moc_QtTranslations.cpp"
