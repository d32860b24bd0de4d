#include "low/Store.hpp"

/* A block comment that quotes "solo_key" and "morv.test.flag" again,
   over two lines. */
void read(UserDefaults& defaults) {
    const char* home = "https://example.org/"; const QString kOnceKey = QStringLiteral("once_key"); // "once_key"
    const char quote = '"'; const char* escaped = "say \"solo_key\" // not a comment";
    defaults.boolValue(QStringLiteral("morv.test.flag"));  // retyped instead of Store::kFlagKey
    defaults.setInteger(QString::fromLatin1("plain_key"), 1);
    defaults.remove(QStringLiteral("once_key_too"));
}
