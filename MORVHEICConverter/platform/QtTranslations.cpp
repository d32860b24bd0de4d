#include "platform/QtTranslations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace morv {

QtTranslations::QtTranslations(LanguageManager& languages, QObject* parent) : QObject(parent) {
    connect(&languages, &LanguageManager::localeChanged, this, &QtTranslations::apply);
    apply(languages.locale());
}

QtTranslations::~QtTranslations() {
    if (translator_) QCoreApplication::removeTranslator(translator_);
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
