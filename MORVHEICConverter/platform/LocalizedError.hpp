#pragma once
// Base of every error that reaches the user: its text is resolved in the interface language when it is
// shown, not when it is thrown.
#include <QString>

#include <exception>
#include <string>

namespace morv {

class LocalizedError : public std::exception {
public:
    virtual QString errorDescription() const = 0;
    // The error this one reports on behalf of, when it wraps one.
    virtual std::exception_ptr cause() const { return nullptr; }

    // The description in the language current at the first call (for logs and generic handlers).
    const char* what() const noexcept override {
        if (what_.empty()) {
            try {
                what_ = errorDescription().toStdString();
            } catch (...) {
                return "error";
            }
        }
        return what_.c_str();
    }

private:
    mutable std::string what_;
};

// The error's own description when it is a LocalizedError that gives one, else `fallback`.
inline QString describeError(const std::exception_ptr& error, const QString& fallback = {}) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const LocalizedError& e) {
        QString text = e.errorDescription();
        if (!text.isEmpty()) return text;
    } catch (...) {
    }
    return fallback;
}

} // namespace morv
