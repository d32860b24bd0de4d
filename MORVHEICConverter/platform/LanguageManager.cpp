/*
 * Keeps the chosen interface language and picks the matching text for each lookup. The constructor
 * reads the stored locale, falling back to English, and setLocale updates the value, the store and
 * the observers in that order. localized() prefers the texts given at the call and turns to the
 * JSON table, loaded on first need, only for Traditional Chinese or Japanese without one. The
 * locale is atomic and the table is loaded under a once flag, so lookups may come from several
 * threads.
 */
#include "platform/LanguageManager.hpp"

#include "platform/DataFile.hpp"
#include "platform/JsonReader.hpp"
#include "platform/Paths.hpp"
#include "platform/UserDefaults.hpp"

#include <filesystem>
#include <utility>

namespace morv {
namespace {
const QString kLocaleKey = QStringLiteral("app_locale");
// The shipped table is a few kilobytes.
constexpr JsonLimits kTableJSON{.maxBytes = std::size_t(4) << 20, .maxValues = std::size_t(1) << 18};
}

QString LanguageManager::rawValue(AppLocale locale) {
    switch (locale) {
    case AppLocale::zh: return QStringLiteral("zh");
    case AppLocale::en: return QStringLiteral("en");
    case AppLocale::zhHant: return QStringLiteral("zh-Hant");
    case AppLocale::ja: return QStringLiteral("ja");
    }
    return QStringLiteral("en");
}

std::optional<LanguageManager::AppLocale> LanguageManager::fromRawValue(const QString& raw) {
    // Searches through rawValue, so the two mappings can't drift apart. The match is exact:
    // "zh-Hant" is found, "zh-hant" is not.
    for (AppLocale l : allCases)
        if (rawValue(l) == raw) return l;
    return std::nullopt;
}

LanguageManager& LanguageManager::shared() {
    // Never deleted, so texts can still be looked up while other static objects are being
    // destroyed.
    static LanguageManager* instance = new LanguageManager(UserDefaults::standard(), defaultLocalizationsPath(), StoreLater{});
    static std::atomic<bool> stored{false};
    // The flag is set before the write, so a shared() call made during that write gets the
    // finished instance and doesn't start a second write.
    if (!stored.exchange(true)) instance->storeDefaultLocale();
    return *instance;
}

QString LanguageManager::defaultLocalizationsPath() {
    const QString res = Paths::resourceFolder();
    return res.isEmpty() ? QString() : res + QStringLiteral("/Localizations.json");
}

LanguageManager::LanguageManager(UserDefaults& defaults, QString localizationsPath, QObject* parent)
    : LanguageManager(defaults, std::move(localizationsPath), StoreLater{}) {
    setParent(parent);
    storeDefaultLocale();
}

LanguageManager::LanguageManager(UserDefaults& defaults, QString localizationsPath, StoreLater)
    : defaults_(defaults), path_(std::move(localizationsPath)) {
    const auto stored = defaults_.stringValue(kLocaleKey);
    const auto parsed = stored ? fromRawValue(*stored) : std::nullopt;
    locale_ = parsed.value_or(AppLocale::en);
    storeDefault_ = !parsed;
}

void LanguageManager::storeDefaultLocale() {
    // Clears the flag before writing, so the default is written at most once, and not at all when
    // a usable locale was stored.
    if (!std::exchange(storeDefault_, false)) return;
    defaults_.setString(kLocaleKey, rawValue(AppLocale::en));
}

void LanguageManager::setLocale(AppLocale locale) {
    // Set before the signal, so a slot that calls localized() already gets the new language.
    // Relaxed order is enough because no other data is published through this value.
    locale_.store(locale, std::memory_order_relaxed);
    defaults_.setString(kLocaleKey, rawValue(locale));
    emit localeChanged(locale);
}

LanguageManager::Table LanguageManager::loadTable(const QString& path) {
    Table table;
    if (path.isEmpty()) return table;
    std::optional<nlohmann::json> doc;
    try {
        doc = readJsonOrNothing(readWholeFile(path, kTableJSON.maxBytes), kTableJSON);
    } catch (const std::filesystem::filesystem_error&) {
        return table;
    }
    if (!doc || !doc->is_object()) return table;
    // One member of the wrong type anywhere empties the whole table.
    for (const auto& [key, entry] : doc->items()) {
        if (!entry.is_object()) return {};
        // Checks members of any name, also those not used below, so the string conversion in
        // text() can't meet another type.
        for (const auto& member : entry)
            if (!member.is_string()) return {};
        const auto text = [&entry](const char* name) {
            const auto it = entry.find(name);
            // A missing translation becomes an empty string, which localized() takes as "none" and
            // falls back from.
            return it == entry.end() ? QString() : QString::fromStdString(it->get<std::string>());
        };
        table.emplace(QString::fromStdString(key), Translation{text("zhHant"), text("ja")});
    }
    return table;
}

const LanguageManager::Table& LanguageManager::dictionary() const {
    // Threads that arrive during the load wait for it. The table isn't changed afterwards, so the
    // returned reference can be read without a lock. A load that gave an empty table isn't
    // repeated.
    std::call_once(tableOnce_, [this] {
        table_ = loadTable(path_);
        loaded_.store(true);
    });
    return table_;
}

// The Simplified Chinese text is also the table's key, so changing it at a call site loses its
// table translations. Without one, Traditional Chinese falls back to the Simplified text and
// Japanese to the English.
QString LanguageManager::localized(const QString& zh, const QString& en, const QString& zhHant, const QString& ja) const {
    switch (locale()) {
    case AppLocale::zh: return zh;
    case AppLocale::en: return en;
    case AppLocale::zhHant: {
        if (!zhHant.isEmpty()) return zhHant;
        const auto& t = dictionary();
        const auto it = t.find(zh);
        if (it == t.end() || it->second.zhHant.isEmpty()) return zh;
        return it->second.zhHant;
    }
    case AppLocale::ja: {
        if (!ja.isEmpty()) return ja;
        const auto& t = dictionary();
        const auto it = t.find(zh);
        if (it == t.end() || it->second.ja.isEmpty()) return en;
        return it->second.ja;
    }
    }
    return en;
}

} // namespace morv

#include "moc_LanguageManager.cpp"
