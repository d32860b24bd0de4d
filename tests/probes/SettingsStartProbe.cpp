// A start reduced to its settings step: the interface language's first use over the standard store
// (MORV_SETTINGS_FILE), with a listener for lost writes in place from the beginning. Prints the language,
// where an unreadable settings file went and what the listener was told.
#include "platform/LanguageManager.hpp"
#include "platform/UserDefaults.hpp"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString told = QStringLiteral("-");
    morv::UserDefaults::standard().setWriteFailureReporter([&told](const QString& message) { told = message; });
    const morv::LanguageManager::AppLocale locale = morv::LanguageManager::shared().locale();
    const auto aside = morv::UserDefaults::standard().setAsidePath();
    std::printf("locale: %s\naside: %s\ntold: %s\n", qPrintable(morv::LanguageManager::rawValue(locale)),
                qPrintable(aside.value_or(QStringLiteral("-"))), qPrintable(told));
    return 0;
}
