// A start reduced to its settings step: the interface language's first use over the standard store
// (MORV_SETTINGS_FILE), with a listener for lost writes in place from the beginning. Prints the language,
// where an unreadable settings file went, what the listener was told and what the window would say of the file.
#include "platform/LanguageManager.hpp"
#include "platform/UserDefaults.hpp"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString told = QStringLiteral("-");
    morv::UserDefaults::standard().setWriteFailureReporter([&told](const QString& message) { told = message; });
    const morv::LanguageManager::AppLocale locale = morv::LanguageManager::shared().locale();
    // The store saves on its own thread: its saves are waited for before what they found is printed.
    morv::UserDefaults::standard().sync();
    const auto aside = morv::UserDefaults::standard().setAsidePath();
    const QString said = morv::UserDefaults::standard().setAsideMessage();
    std::printf("locale: %s\naside: %s\ntold: %s\nsaid: %s\n", qPrintable(morv::LanguageManager::rawValue(locale)),
                qPrintable(aside.value_or(QStringLiteral("-"))), qPrintable(told), qPrintable(said.isEmpty() ? QStringLiteral("-") : said));
    return 0;
}
