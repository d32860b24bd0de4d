/*
 * Loads a user's gear from two back-end tables and keeps it on disk for reading without a request.
 * refresh asks for the equipment first, because the names found there resolve the ids in the kit
 * rows. Replies pass through decodeTable into rows of optional texts, then makeItem and makeKit
 * drop rows that can't be shown. The results are written as JSON, which cachedItems and cachedKits
 * read back through readList. The object, the user or the cache may change while a request is
 * awaited, so refresh checks them again before it writes.
 */
#include "account/EquipmentCache.hpp"

#include "account/MacAPIClient.hpp"
#include "account/UserID.hpp"
#include "platform/DataFile.hpp"
#include "platform/JsonReader.hpp"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <filesystem>

namespace morv {

QString EquipmentItem::rawValue(Kind kind) { return kind == Kind::body ? QStringLiteral("body") : QStringLiteral("lens"); }

std::optional<EquipmentItem::Kind> EquipmentItem::fromRawValue(const QString& raw) {
    if (raw == QLatin1String("body")) return Kind::body;
    if (raw == QLatin1String("lens")) return Kind::lens;
    return std::nullopt;
}

void to_json(nlohmann::json& j, const EquipmentItem& item) {
    j = {{"id", item.id.toStdString()}, {"name", item.name.toStdString()},
         {"kind", EquipmentItem::rawValue(item.kind).toStdString()}};
}

void from_json(const nlohmann::json& j, EquipmentItem& item) {
    item.id = QString::fromStdString(j.at("id").get<std::string>());
    item.name = QString::fromStdString(j.at("name").get<std::string>());
    const auto kind = EquipmentItem::fromRawValue(QString::fromStdString(j.at("kind").get<std::string>()));
    // This is one of the library's own exceptions, so readList catches it along with missing keys
    // and wrong types.
    if (!kind) throw nlohmann::json::other_error::create(501, "unknown equipment kind", &j);
    item.kind = *kind;
}

void to_json(nlohmann::json& j, const EquipmentKit& kit) {
    j = {{"id", kit.id.toStdString()}, {"name", kit.name.toStdString()}};
    // An absent name leaves its key out, and from_json reads a missing key back as no value, so a
    // kit survives the round trip unchanged.
    if (kit.bodyName) j["bodyName"] = kit.bodyName->toStdString();
    if (kit.lensName) j["lensName"] = kit.lensName->toStdString();
}

void from_json(const nlohmann::json& j, EquipmentKit& kit) {
    kit.id = QString::fromStdString(j.at("id").get<std::string>());
    kit.name = QString::fromStdString(j.at("name").get<std::string>());
    auto optional = [&](const char* key) -> std::optional<QString> {
        const auto it = j.find(key);
        if (it == j.end() || it->is_null()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    kit.bodyName = optional("bodyName");
    kit.lensName = optional("lensName");
}

QCoro::Task<std::vector<EquipmentItem>> NullEquipmentProvider::refresh() { co_return std::vector<EquipmentItem>{}; }

namespace {

// Every listed key may be absent or null; any other type fails the row, and so the whole reply.
template <typename Record, std::size_t N>
std::optional<std::vector<Record>> decodeTable(const QByteArray& data, const std::array<const char*, N>& keys,
                                               const std::array<std::optional<QString> Record::*, N>& fields,
                                               QString* error) {
    // Keys and fields are paired by index: the text under keys[k] lands in the member fields[k]
    // points to. Both lists must keep the same order and be full, as a short list would leave null
    // entries at its end.
    const std::optional<nlohmann::json> parsed = readJsonOrNothing(data, kReplyJsonLimits);
    auto fail = [&](const QString& why) -> std::optional<std::vector<Record>> {
        // The reason is optional; decodeKitRows passes null here.
        if (error) *error = why;
        return std::nullopt;
    };
    if (!parsed) return fail(QStringLiteral("reply is not JSON within the limits"));
    const nlohmann::json& j = *parsed;
    if (!j.is_array()) return fail(QStringLiteral("reply is not an array"));
    std::vector<Record> rows;
    rows.reserve(j.size());
    for (std::size_t index = 0; index < j.size(); ++index) {
        const auto& object = j[index];
        if (!object.is_object()) return fail(QStringLiteral("row %1 is not an object").arg(index));
        Record row;
        for (std::size_t k = 0; k < N; ++k) {
            const auto it = object.find(keys[k]);
            if (it == object.end() || it->is_null()) continue;
            if (!it->is_string())
                return fail(QStringLiteral("row %1: \"%2\" is not text").arg(index).arg(QLatin1String(keys[k])));
            row.*fields[k] = QString::fromStdString(it->template get<std::string>());
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

template <typename T>
std::vector<T> readList(const QString& path) {
    // A cache holds what a reply held: the same limits. One that cannot be read is fetched again.
    std::optional<nlohmann::json> j;
    try {
        // A file that can't be read throws and leaves j empty, which the test below treats like
        // broken JSON: an empty list, not an error.
        j = readJsonOrNothing(readWholeFile(path, kReplyJsonLimits.maxBytes), kReplyJsonLimits);
    } catch (const std::filesystem::filesystem_error&) {
    }
    if (!j || !j->is_array()) return {};
    try {
        // The conversion is all or nothing. One bad entry, such as an unknown kind, throws and
        // discards the whole list.
        return j->template get<std::vector<T>>();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

// QSaveFile collects the bytes in a temporary file and replaces the target only in commit. A
// failed write makes commit return false, and the previous file stays as it was.
bool writeAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // The user's own gear: no one else reads it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(bytes);
    return file.commit();
}

} // namespace

// Keys outside this list are ignored. The names are the column names that refresh puts in its
// select, so a column has to be added in both places.
std::optional<std::vector<EquipmentCache::Row>> EquipmentCache::decodeRows(const QByteArray& data, QString* error) {
    return decodeTable<Row, 5>(data, {"id", "type", "name", "brand", "catalog_id"},
                               {&Row::id, &Row::type, &Row::name, &Row::brand, &Row::catalogID}, error);
}

std::optional<std::vector<EquipmentCache::KitRow>> EquipmentCache::decodeKitRows(const QByteArray& data) {
    return decodeTable<KitRow, 4>(data, {"id", "name", "body_id", "lens_ids"},
                                  {&KitRow::id, &KitRow::name, &KitRow::bodyID, &KitRow::lensIDs}, nullptr);
}

EquipmentCache::EquipmentCache(MacAPIClient* api, QString directory, UserIDProvider userIDProvider)
    : api_(api), directory_(std::move(directory)), userIDProvider_(std::move(userIDProvider)) {}

// The namespace prefix is needed: without it the call would find this member function and recurse
// forever.
bool EquipmentCache::isValidUserID(const QString& id) { return morv::isValidUserID(id); }

QString EquipmentCache::itemsPath(const QString& userID) const {
    return QDir(directory_).filePath(QStringLiteral("equipment-") + userID + QStringLiteral(".json"));
}

QString EquipmentCache::kitsPath(const QString& userID) const {
    return QDir(directory_).filePath(QStringLiteral("kits-") + userID + QStringLiteral(".json"));
}

// The provider may be an empty function, and calling one throws; that case counts as nobody signed
// in.
std::optional<QString> EquipmentCache::currentUser() const { return userIDProvider_ ? userIDProvider_() : std::nullopt; }

bool EquipmentCache::hasUser() const { return currentUser().has_value(); }

std::vector<EquipmentItem> EquipmentCache::cachedItems() const {
    const auto user = currentUser();
    // The id becomes part of a file name, so its form is checked before a path is built from it.
    if (!user || !isValidUserID(*user)) return {};
    return readList<EquipmentItem>(itemsPath(*user));
}

std::vector<EquipmentKit> EquipmentCache::cachedKits() const {
    const auto user = currentUser();
    if (!user || !isValidUserID(*user)) return {};
    return readList<EquipmentKit>(kitsPath(*user));
}

void EquipmentCache::clearCache(const QString& userID) {
    // Counted before the files go and even for an id without files. A running refresh compares
    // this number with the one it started from and so knows not to write the files back.
    ++clears_[userID];
    if (!isValidUserID(userID)) return;
    QFile::remove(itemsPath(userID));
    QFile::remove(kitsPath(userID));
    emit changed();
}

// Joins brand and name, skipping whichever is absent or empty: "Acme" and "X1" give "Acme X1", and
// a missing brand gives "X1". A row without an id, any name or a known type yields nothing. The
// type matches in any letter case, so "Body" is a body.
std::optional<EquipmentItem> EquipmentCache::makeItem(const Row& row) {
    if (!row.id) return std::nullopt;
    QStringList parts;
    for (const auto& part : {row.brand, row.name})
        if (part && !part->isEmpty()) parts << *part;
    const QString name = parts.join(QLatin1Char(' '));
    if (name.isEmpty() || !row.type) return std::nullopt;
    const auto kind = EquipmentItem::fromRawValue(row.type->toLower());
    if (!kind) return std::nullopt;
    return EquipmentItem{*row.id, name, *kind};
}

// Resolves the kit's ids through names, which refresh keys by catalog id, not by the equipment
// row's own id. A kit with neither a known body nor a known lens is dropped.
std::optional<EquipmentKit> EquipmentCache::makeKit(const KitRow& row, const QHash<QString, QString>& names) {
    if (!row.id || !row.name || row.name->isEmpty()) return std::nullopt;
    QString lensID;
    // Only the first id that isn't blank counts. " , b2 ,c" splits into " ", " b2 " and "c"; the
    // first trims to nothing, so "b2" is taken. If names doesn't hold it, the later ids aren't
    // tried.
    for (const QString& piece : row.lensIDs.value_or(QString()).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString trimmed = piece;
        while (!trimmed.isEmpty() && (trimmed.front() == QLatin1Char(' ') || trimmed.front() == QLatin1Char('\t')))
            trimmed.remove(0, 1);
        while (!trimmed.isEmpty() && (trimmed.back() == QLatin1Char(' ') || trimmed.back() == QLatin1Char('\t')))
            trimmed.chop(1);
        if (!trimmed.isEmpty()) {
            lensID = trimmed;
            break;
        }
    }
    auto lookup = [&](const QString& key) -> std::optional<QString> {
        const auto it = names.constFind(key);
        return it == names.constEnd() ? std::nullopt : std::optional<QString>(*it);
    };
    EquipmentKit kit{*row.id, *row.name, std::nullopt, std::nullopt};
    if (row.bodyID && !row.bodyID->isEmpty()) kit.bodyName = lookup(*row.bodyID);
    if (!lensID.isEmpty()) kit.lensName = lookup(lensID);
    if (!kit.bodyName && !kit.lensName) return std::nullopt;
    return kit;
}

QCoro::Task<std::vector<EquipmentItem>> EquipmentCache::refresh() {
    // A default stop_token has no stop source behind it, so this refresh can't be stopped by its
    // caller.
    auto refreshing = refresh(std::stop_token());
    co_return co_await refreshing;
}

QCoro::Task<std::vector<EquipmentItem>> EquipmentCache::refresh(std::stop_token stop) {
    const auto user = currentUser();
    if (!user) throw APIError::notAuthenticated();
    // The id is copied once and used for the queries, the counter and the file names, so a user
    // change during a wait can't mix two accounts.
    const QString id = *user;
    if (!api_) throw APIError::notAuthenticated();
    // A user never cleared reads as 0. If clearCache runs during a wait, the value becomes 1 and
    // the comparison before the writes fails.
    const quint64 clearsAtStart = clears_.value(id);

    // The id goes into the query unescaped: anything but a UUID is refused before a request is formed.
    std::optional<QUrl> itemsURL, kitsURL;
    if (isValidUserID(id)) {
        itemsURL = api_->endpoints().auth(QStringLiteral("/rest/v1/user_equipment?user_id=eq.") + id +
                                          QStringLiteral("&select=id,type,name,brand,catalog_id&order=name.asc"));
        // Default kits sort first, then by name. is_default serves only this order: decodeKitRows
        // doesn't read it, and the cached list keeps the order of the reply.
        kitsURL = api_->endpoints().auth(QStringLiteral("/rest/v1/user_kits?user_id=eq.") + id +
                                         QStringLiteral("&select=id,name,body_id,lens_ids,is_default&order=is_default.desc,name.asc"));
    }
    // A refused id leaves both addresses empty and ends here too, before anything is sent.
    if (!itemsURL || !kitsURL) throw APIError::decoding(QStringLiteral("URL 拼不出来"));

    MacAPIClient* api = api_;
    // The cache may be destroyed while a request runs (the window closed, the account gone): nothing of it is
    // touched after a wait unless it is still there.
    const QPointer<EquipmentCache> self(this);
    // The same code a cancelled request ends with, so isCancellationError recognises a cache that
    // was destroyed mid-refresh.
    const auto gone = [] { return APIError::network(QNetworkReply::OperationCanceledError); };
    auto itemsRequest = api->request(*itemsURL, QStringLiteral("GET"), std::nullopt, MacAPIClient::AuthMode::apiKeyAndBearer,
                                     std::nullopt, QStringLiteral("application/json"), stop);
    const QByteArray itemsData = co_await itemsRequest;
    if (!self) throw gone();
    QString decodeError;
    const auto rows = decodeRows(itemsData, &decodeError);
    // Unlike the kits below, an unreadable equipment reply fails the whole refresh, and both files
    // stay as they were.
    if (!rows) throw APIError::decoding(decodeError);

    std::vector<EquipmentItem> items;
    QHash<QString, QString> names;
    for (const Row& row : *rows) {
        auto item = makeItem(row);
        if (!item) continue;
        // Items without a catalog id are still listed, but no kit can refer to them. If two rows
        // share a catalog id, the later name wins.
        if (row.catalogID) names.insert(*row.catalogID, item->name);
        items.push_back(std::move(*item));
    }

    // Kits are secondary: a failed query or reply keeps the kits cached before.
    std::optional<std::vector<EquipmentKit>> kits;
    try {
        // api_ is a QPointer and turns null if the client was destroyed during the first wait. The
        // throw lands in the handler below, so the items are still delivered. If the cache itself
        // went during the kits request, the check after the handler catches it.
        if (!api_) throw APIError::notAuthenticated();
        auto kitsRequest = api_->request(*kitsURL, QStringLiteral("GET"), std::nullopt, MacAPIClient::AuthMode::apiKeyAndBearer,
                                        std::nullopt, QStringLiteral("application/json"), stop);
        const QByteArray kitsData = co_await kitsRequest;
        if (const auto kitRows = decodeKitRows(kitsData)) {
            // Set only once the reply has decoded, which separates "no kits" from "not known": an
            // empty array overwrites the kits file with an empty list, while a bad reply leaves it
            // alone.
            kits.emplace();
            for (const KitRow& row : *kitRows)
                if (auto kit = makeKit(row, names)) kits->push_back(std::move(*kit));
        }
    } catch (const std::exception&) {
        kits.reset();
    }
    if (!self) throw gone();

    // Signed out, another user in, the cache cleared or the load stopped while the queries ran: the departed
    // user's files must stay gone.
    if (clears_.value(id) != clearsAtStart || currentUser() != id || stop.stop_requested()) co_return items;
    try {
        // Trouble with the folder doesn't fail the refresh, because the fetched items are already
        // in hand.
        ensurePrivateFolder(directory_);
    } catch (const std::exception&) {
    }
    writeAtomically(itemsPath(id), QByteArray::fromStdString(nlohmann::json(items).dump()));
    if (kits) writeAtomically(kitsPath(id), QByteArray::fromStdString(nlohmann::json(*kits).dump()));
    // Emitted after both writes, so a listener that reads the lists again finds the new files.
    emit changed();
    co_return items;
}

} // namespace morv
