#pragma once
// The keys this layer owns; "solo_key" is quoted here in a comment only.
#include <QString>

struct Store {
    static constexpr const char* kFlagKey = "morv.test.flag";
    static inline const QString kPlainKey = QStringLiteral("plain_key");
    static inline const QString kSoloKey = QStringLiteral("solo_key");
};
