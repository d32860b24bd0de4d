/*
 * Defines the signature errors as a kind plus an optional detail, built through one named factory
 * per kind and turned into text by errorDescription.
 */
#pragma once
// The user's one handwritten signature mark.
#include "platform/LocalizedError.hpp"

#include <QString>

namespace morv {

class SignatureStore {
public:
    class StoreError : public LocalizedError {
    public:
        // A new kind needs a factory below and a case in errorDescription, or its message comes
        // out empty.
        enum class Kind { writeFailed, missing, unreadable, importTooLarge, importUnreadable, importBlank };

        static StoreError writeFailed(QString detail) { return StoreError(Kind::writeFailed, std::move(detail)); }
        static StoreError missing() { return StoreError(Kind::missing); }
        static StoreError unreadable() { return StoreError(Kind::unreadable); }
        static StoreError importTooLarge() { return StoreError(Kind::importTooLarge); }
        static StoreError importUnreadable() { return StoreError(Kind::importUnreadable); }
        static StoreError importBlank() { return StoreError(Kind::importBlank); }

        Kind kind() const { return kind_; }
        QString detail() const { return detail_; }
        QString errorDescription() const override;

    private:
        // Private, so the factories decide which kinds carry a detail: writeFailed does, the
        // others leave it empty.
        explicit StoreError(Kind kind, QString detail = {}) : kind_(kind), detail_(std::move(detail)) {}
        Kind kind_;
        QString detail_;
    };
};

} // namespace morv
