#pragma once
// Shared pieces of the account tests: an in-memory token store, a settable clock and a client wired to the
// fake web service.
#include "account/MacAPIClient.hpp"
#include "account/RefreshTokenStore.hpp"
#include "platform/LanguageManager.hpp"
#include "support/FakeWebService.hpp"
#include "support/TestSupport.hpp"

#include <QMutex>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <memory>

namespace morv::test {

class MemoryTokenStore : public RefreshTokenStore {
public:
    RefreshTokenSave saveRefreshToken(const QString& token) override {
        QMutexLocker lock(&mutex_);
        ++saves;
        if (noKeyring) return RefreshTokenSave::noKeyring;
        if (declined) return RefreshTokenSave::declined;
        if (notUnlocked) return RefreshTokenSave::notUnlocked;
        token_ = token;
        return RefreshTokenSave::saved;
    }
    bool deleteRefreshToken() override {
        QMutexLocker lock(&mutex_);
        ++deletes;
        if (deleteFails) return false;
        token_.reset();
        return true;
    }
    RefreshTokenRead loadRefreshToken() override {
        QMutexLocker lock(&mutex_);
        if (failStatus) return RefreshTokenRead::failure(*failStatus);
        if (noKeyring) return RefreshTokenRead::nothingWithoutKeyring();
        return token_ ? RefreshTokenRead::value(*token_) : RefreshTokenRead::notFound();
    }
    std::optional<QString> token() {
        QMutexLocker lock(&mutex_);
        return token_;
    }
    std::atomic<int> saves{0};
    std::atomic<int> deletes{0};
    std::optional<int> failStatus;
    // As a session without a Secret Service: nothing is read and nothing can be kept.
    std::atomic<bool> noKeyring{false};
    // With noKeyring: a keyring is there but does not answer.
    std::atomic<bool> unanswering{false};
    KeyringFinding keyringFinding() const override {
        return !noKeyring ? KeyringFinding::answered : unanswering ? KeyringFinding::silent : KeyringFinding::none;
    }
    // As a user who dismisses the keyring's prompt to create it, or to unlock it: nothing is kept.
    std::atomic<bool> declined{false};
    std::atomic<bool> notUnlocked{false};
    // As a keyring that does not answer the removal: the token stays.
    std::atomic<bool> deleteFails{false};

private:
    QMutex mutex_;
    std::optional<QString> token_;
};

// Waits until every keychain call queued so far has run. (QFuture::waitForFinished would run a still-queued
// task on this thread, ahead of the calls queued before it.)
inline void drainKeychain() {
    const QFuture<bool> marker = RefreshTokenStore::call<bool>([] { return true; });
    if (!waitUntil([&] { return marker.isFinished(); }, 30000)) throw std::runtime_error("keychain worker stuck");
}

// A base-64url JWT-shaped anonymous key; the value only has to travel unchanged.
inline const QString anonKey = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.dGVzdC1zaWduYXR1cmU");

struct FakeClock {
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    Clock clock() {
        return [this] { return now; };
    }
};

struct ClientRig {
    FakeWebService service;
    std::unique_ptr<QNetworkAccessManager> network = service.makeClientManager();
    FakeClock time;
    std::shared_ptr<RefreshTokenStore> store;
    std::unique_ptr<MacAPIClient> client;

    explicit ClientRig(std::shared_ptr<RefreshTokenStore> tokens = std::make_shared<MemoryTokenStore>())
        : store(std::move(tokens)) {
        client = std::make_unique<MacAPIClient>(network.get(), endpoints(), store, time.clock());
    }
    ServiceEndpoints endpoints() const {
        return {service.baseURL(), service.baseURL() + QStringLiteral("/sb"), anonKey, QStringLiteral("help@quorine.example")};
    }
    QUrl url(const QString& path) const { return QUrl(service.baseURL() + path); }
    MemoryTokenStore& memory() { return static_cast<MemoryTokenStore&>(*store); }
    void signIn(qint64 secondsLeft, const QString& access = QStringLiteral("access-1"),
                const QString& refresh = QStringLiteral("refresh-1")) {
        client->setSession(MacAPIClient::Session{access, refresh, QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"),
                                                 time.now.addSecs(secondsLeft)});
    }
    static constexpr const char* tokenPath = "/sb/auth/v1/token";
};

// Runs a task to completion on the event loop; its exception, if any, is rethrown. (QCoro::waitFor never
// returns when the task throws.)
template <typename T>
T await(QCoro::Task<T>&& task) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                result = true;
            } else {
                result = co_await task;
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = runner();
    if (!waitUntil([&] { return done; }, 90000)) throw std::runtime_error("task did not finish");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The APIError a task ends with; fails the test when it ends otherwise.
template <typename T>
std::optional<APIError> apiErrorOf(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (const APIError& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no error";
    return std::nullopt;
}

// The text `describe` gives in each interface language, read again after every switch.
inline void expectInEveryLanguage(const std::function<QString()>& describe, const char* en, const char* zh,
                                  const char* zhHant, const char* ja) {
    using Locale = LanguageManager::AppLocale;
    auto& language = LanguageManager::shared();
    for (const auto& [locale, text] : {std::pair{Locale::en, en}, std::pair{Locale::zh, zh},
                                       std::pair{Locale::zhHant, zhHant}, std::pair{Locale::ja, ja}}) {
        language.setLocale(locale);
        EXPECT_EQ(describe(), QString::fromUtf8(text)) << en;
    }
    language.setLocale(Locale::en);
}

inline bool keyringAvailable() { return qEnvironmentVariableIsSet("MORV_TEST_KEYRING"); }

} // namespace morv::test

#define MORV_REQUIRE_KEYRING()                                                                                \
    if (!morv::test::keyringAvailable())                                                                       \
    GTEST_SKIP() << "no keyring on this D-Bus session; run through tests/support/keyring-session (scripts/test)"
