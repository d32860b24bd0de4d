#pragma once
// Fetches the user's equipment and kits from the back end's tables and keeps them as two JSON files per user.
#include "account/EquipmentProvider.hpp"

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <stop_token>

namespace morv {

class MacAPIClient;

class EquipmentCache : public EquipmentProvider {
public:
    struct Row {
        std::optional<QString> id, type, name, brand, catalogID;
    };
    struct KitRow {
        std::optional<QString> id, name, bodyID, lensIDs;
    };
    using UserIDProvider = std::function<std::optional<QString>()>;

    EquipmentCache(MacAPIClient* api, QString directory, UserIDProvider userIDProvider);

    bool hasUser() const override;
    std::vector<EquipmentItem> cachedItems() const override;
    QCoro::Task<std::vector<EquipmentItem>> refresh() override;
    // A stop cancels the requests; a stopped refresh writes nothing.
    QCoro::Task<std::vector<EquipmentItem>> refresh(std::stop_token stop);
    std::vector<EquipmentKit> cachedKits() const override;
    void clearCache(const QString& userID);
    // The id provider names another user now (a sign-in or sign-out).
    void userChanged() { emit changed(); }

    static std::optional<EquipmentItem> makeItem(const Row& row);
    static std::optional<EquipmentKit> makeKit(const KitRow& row, const QHash<QString, QString>& names);

    // Rows of a table reply; nothing when the reply is not an array of such objects (a key of another type
    // than text, "lens_ids" as an array).
    static std::optional<std::vector<Row>> decodeRows(const QByteArray& data, QString* error = nullptr);
    static std::optional<std::vector<KitRow>> decodeKitRows(const QByteArray& data);

    // User ids go into queries and file names: only the back end's UUID form is accepted.
    static bool isValidUserID(const QString& id);

    QString itemsPath(const QString& userID) const;
    QString kitsPath(const QString& userID) const;

private:
    std::optional<QString> currentUser() const;

    QPointer<MacAPIClient> api_;
    QString directory_;
    UserIDProvider userIDProvider_;
    // Bumped by clearCache per user: a refresh that started before writes nothing.
    QHash<QString, quint64> clears_;
};

} // namespace morv
