#pragma once
// The one holder of the interface language and the one text lookup. Every user-visible text is written at
// its call site in Simplified Chinese and English (optionally also Traditional Chinese and Japanese) and
// resolved here in the chosen language.
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace morv {

class UserDefaults;

class LanguageManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppLocale locale READ locale WRITE setLocale NOTIFY localeChanged)

public:
    enum class AppLocale { zh, en, zhHant, ja };
    Q_ENUM(AppLocale)

    static constexpr std::array<AppLocale, 4> allCases{AppLocale::zh, AppLocale::en, AppLocale::zhHant, AppLocale::ja};
    static QString rawValue(AppLocale locale);
    static std::optional<AppLocale> fromRawValue(const QString& raw);

    struct Translation {
        QString zhHant;
        QString ja;
    };
    using Table = std::unordered_map<QString, Translation>;

    // The process-wide instance over the standard user defaults and the resource folder's table.
    static LanguageManager& shared();

    // A manager over the given store; the table is read from `localizationsPath` on first need. A stored
    // locale that is missing or unknown is replaced by "en" in the store.
    LanguageManager(UserDefaults& defaults, QString localizationsPath, QObject* parent = nullptr);

    // Safe to read on any thread (the sample reporter's worker describes its failures); written on the GUI thread.
    AppLocale locale() const { return locale_.load(std::memory_order_relaxed); }
    // Every write, also of the current value, stores it under "app_locale" and notifies observers.
    void setLocale(AppLocale locale);

    QString localized(const QString& zh, const QString& en, const QString& zhHant = {}, const QString& ja = {}) const;

    const Table& dictionary() const;
    bool isTableLoaded() const { return loaded_.load(); }

    // Reads a table file; anything unreadable or of the wrong shape gives an empty table.
    static Table loadTable(const QString& path);
    static QString defaultLocalizationsPath();

signals:
    void localeChanged(morv::LanguageManager::AppLocale locale);

private:
    struct StoreLater {};
    LanguageManager(UserDefaults& defaults, QString localizationsPath, StoreLater);
    // Writes "en" when the store held no usable locale. Kept out of the shared instance's making: a failed
    // write is told in the interface language, which asks that very instance.
    void storeDefaultLocale();

    UserDefaults& defaults_;
    bool storeDefault_ = false;
    QString path_;
    std::atomic<AppLocale> locale_{AppLocale::en};
    // The table is read once, by whichever thread needs it first.
    mutable std::once_flag tableOnce_;
    mutable std::atomic<bool> loaded_{false};
    mutable Table table_;
};

// Shorthand for LanguageManager::shared().localized(...), for call sites.
inline QString localized(const QString& zh, const QString& en, const QString& zhHant = {}, const QString& ja = {}) {
    return LanguageManager::shared().localized(zh, en, zhHant, ja);
}

} // namespace morv
