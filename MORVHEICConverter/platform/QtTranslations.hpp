#pragma once
// Qt's own texts (the file dialog's "Look in", the message boxes' standard buttons) in the interface
// language: the translations Qt ships are loaded for the chosen language and swapped whenever it changes
// (with the few texts they lack), and the application's default locale follows it.
#include "platform/LanguageManager.hpp"

#include <QLocale>
#include <QObject>
#include <QString>

class QTranslator;

namespace morv {

class QtTranslations : public QObject {
    Q_OBJECT
public:
    // Follows `languages` from now on, starting with its current language.
    explicit QtTranslations(LanguageManager& languages, QObject* parent = nullptr);
    ~QtTranslations() override;

    // The base name of Qt's translation file for a language ("qtbase_ja"); empty for English, Qt's own.
    static QString fileName(LanguageManager::AppLocale locale);
    // The default locale for a language: the system's when it speaks that language, else the language's own.
    static QLocale qtLocale(LanguageManager::AppLocale locale);
    // The folder Qt's translations are read from.
    static QString folder();

    // True while a translation for the current language is installed.
    bool isLoaded() const { return translator_ != nullptr; }

private:
    void apply(LanguageManager::AppLocale locale);
    QTranslator* translator_ = nullptr;
    QTranslator* missing_ = nullptr;
    QLocale before_;
};

} // namespace morv
