#pragma once
// The signed-in user's cameras, lenses and kits, as the inspector offers them.
#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <array>
#include <optional>
#include <vector>

namespace morv {

struct EquipmentItem {
    enum class Kind { body, lens };
    static constexpr std::array<Kind, 2> allCases{Kind::body, Kind::lens};
    static QString rawValue(Kind kind);
    static std::optional<Kind> fromRawValue(const QString& raw);

    QString id;
    QString name;
    Kind kind = Kind::body;
    bool operator==(const EquipmentItem&) const = default;
};

struct EquipmentKit {
    QString id;
    QString name;
    std::optional<QString> bodyName;
    std::optional<QString> lensName;
    bool operator==(const EquipmentKit&) const = default;
};

void to_json(nlohmann::json& j, const EquipmentItem& item);
void from_json(const nlohmann::json& j, EquipmentItem& item);
void to_json(nlohmann::json& j, const EquipmentKit& kit);
void from_json(const nlohmann::json& j, EquipmentKit& kit);

class EquipmentProvider : public QObject {
    Q_OBJECT
public:
    ~EquipmentProvider() override = default;
    virtual bool hasUser() const = 0;
    virtual std::vector<EquipmentItem> cachedItems() const = 0;
    virtual QCoro::Task<std::vector<EquipmentItem>> refresh() = 0;
    virtual std::vector<EquipmentKit> cachedKits() const = 0;

signals:
    // The user or the cached lists may have changed (a sign-in or sign-out, lists fetched or cleared): whoever
    // shows them reads them again.
    void changed();
};

class NullEquipmentProvider : public EquipmentProvider {
public:
    bool hasUser() const override { return false; }
    std::vector<EquipmentItem> cachedItems() const override { return {}; }
    // Nothing to fetch without a user.
    QCoro::Task<std::vector<EquipmentItem>> refresh() override;
    std::vector<EquipmentKit> cachedKits() const override { return {}; }
};

} // namespace morv
