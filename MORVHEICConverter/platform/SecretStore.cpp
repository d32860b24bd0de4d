#include "platform/SecretStore.hpp"

#undef signals
#include <libsecret/secret.h>
#define signals Q_SIGNALS

namespace morv {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.tenvark.morv.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

GHashTable* attributes(const QByteArray& service, const QByteArray& account) {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.constData()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.constData()));
    return table;
}

// Whether a failed call found no Secret Service at all, as opposed to one that answered with an error.
bool serviceMissing(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            break;
        }
    }
    // No session bus to ask: GLib reports that only by its own connection failing.
    GError* busError = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &busError);
    if (bus) g_object_unref(bus);
    if (busError) {
        g_error_free(busError);
        return true;
    }
    return false;
}

// The status for a failed call; frees the error.
int failureStatus(GError* error) {
    const int status = serviceMissing(error) ? SecretStatus::noService : SecretStatus::notAvailable;
    g_error_free(error);
    return status;
}

} // namespace

namespace SecretStore {

int add(const QString& service, const QString& account, const QByteArray& data) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GHashTable* attrs = attributes(s, a);
    SecretValue* value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    GError* error = nullptr;
    const QByteArray label = s + " " + a;
    const gboolean ok = secret_password_storev_binary_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT, label.constData(),
                                                            value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    if (error) return failureStatus(error);
    return ok ? SecretStatus::success : SecretStatus::notAvailable;
}

int remove(const QString& service, const QString& account) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GHashTable* attrs = attributes(s, a);
    GError* error = nullptr;
    // Clears every unlocked item that matches; false when there was none.
    const gboolean removed = secret_password_clearv_sync(schema(), attrs, nullptr, &error);
    g_hash_table_unref(attrs);
    if (error) return failureStatus(error);
    return removed ? SecretStatus::success : SecretStatus::itemNotFound;
}

SecretLookup copy(const QString& service, const QString& account) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GHashTable* attrs = attributes(s, a);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), attrs, nullptr, &error);
    g_hash_table_unref(attrs);
    if (error) {
        if (value) secret_value_unref(value);
        return {failureStatus(error), {}};
    }
    if (!value) return {SecretStatus::itemNotFound, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecretLookup result{SecretStatus::success, QByteArray(bytes, static_cast<qsizetype>(length))};
    secret_value_unref(value);
    return result;
}

} // namespace SecretStore
} // namespace morv
