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
    if (error) g_error_free(error);
    return ok ? SecretStatus::success : SecretStatus::notAvailable;
}

int remove(const QString& service, const QString& account) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GHashTable* attrs = attributes(s, a);
    GError* error = nullptr;
    // Clears every unlocked item that matches; false when there was none.
    const gboolean removed = secret_password_clearv_sync(schema(), attrs, nullptr, &error);
    g_hash_table_unref(attrs);
    if (error) {
        g_error_free(error);
        return SecretStatus::notAvailable;
    }
    return removed ? SecretStatus::success : SecretStatus::itemNotFound;
}

SecretLookup copy(const QString& service, const QString& account) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GHashTable* attrs = attributes(s, a);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), attrs, nullptr, &error);
    g_hash_table_unref(attrs);
    if (error) {
        g_error_free(error);
        if (value) secret_value_unref(value);
        return {SecretStatus::notAvailable, {}};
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
