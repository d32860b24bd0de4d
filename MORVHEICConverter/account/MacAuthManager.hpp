#pragma once
// The sign-in state of the application: who is signed in, the running sign-in request, its error text, an
// expired session and a pending e-mail code step. Owns nothing but the handler lists; the client carries the
// session, the keychain keeps the refresh token.
#include "account/MacAPIClient.hpp"
#include "account/PendingSignOut.hpp"
#include "platform/LocalizedError.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace morv {

class HttpTransport;
class UserDefaults;

class MacAuthManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool sessionExpired READ sessionExpired WRITE setSessionExpired NOTIFY sessionExpiredChanged)
    Q_PROPERTY(bool keyringAvailable READ keyringAvailable NOTIFY keyringAvailableChanged)
    Q_PROPERTY(bool signInNotKept READ signInNotKept NOTIFY signInNotKeptChanged)

public:
    struct MFAChallenge {
        QString id;
        QString maskedEmail;
        bool operator==(const MFAChallenge&) const = default;
    };

    // A refused sign-in, with what the service said about it.
    class AuthFailure : public LocalizedError {
    public:
        std::optional<QString> code;
        std::optional<QString> detail;
        std::optional<QString> appealEmail;
        int status = 0;
        QString body;
        // The fallback appeal address when the reply names none.
        QString supportEmail;
        QString errorDescription() const override;
    };

    using Handler = std::function<void(const QString& userID)>;

    // `network` carries the sign-in requests and the launch refresh (not through `api`). `defaults` keep a sign-out
    // the keyring did not confirm (PendingSignOut); without them it is remembered for this run only.
    MacAuthManager(MacAPIClient* api, QNetworkAccessManager* network, UserDefaults* defaults = nullptr, QObject* parent = nullptr);

    bool isLoggedIn() const { return isLoggedIn_; }
    const std::optional<QString>& userID() const { return userID_; }
    const std::optional<QString>& email() const { return email_; }
    bool isBusy() const { return isBusy_; }
    // In the current interface language, however long ago it was set.
    std::optional<QString> errorMessage() const;
    bool sessionExpired() const { return sessionExpired_; }
    // The main window resets the flag when its banner is dismissed.
    void setSessionExpired(bool value) { publish(sessionExpired_, value, &MacAuthManager::sessionExpiredChanged); }
    const std::optional<MFAChallenge>& mfaChallenge() const { return mfaChallenge_; }
    MacAPIClient* api() const { return api_; }
    // Whether the last call of the token store, whoever made it (a read, a save, a removal, the client's refresh, or
    // the question asked of a keyring that came on the bus), found a keyring that answered. False: a sign-in now
    // lasts only for this run.
    bool keyringAvailable() const { return keyring_ == KeyringFinding::answered; }
    // Of a keyring that isn't available: true when a Secret Service is there but stopped answering, false when
    // the session has none. Changes with keyringAvailable.
    bool keyringNotAnswering() const { return keyring_ == KeyringFinding::silent; }
    // The sign-in's token, from the sign-in, the launch's refresh or a later one, could not be kept because the user
    // dismissed the keyring's prompt (to create a keyring, or to unlock it), or its save found the keyring not
    // answering; the main window says so, in signInNotKeptNotice(), until its notice is dismissed, the session ends,
    // or a keyring created, unlocked or answering again later in the run (or a later save) keeps the sign-in after
    // all. A session without any keyring says nothing here: the sign-in sheet said so before the sign-in.
    enum class NotKept { no, noKeyringSetUp, keyringLocked, keyringSilent };
    // What a save of the session's token tells the window, once followKeyring() took what the save found.
    NotKept notKeptAfter(RefreshTokenSave saved) const;
    bool signInNotKept() const { return notKept_ != NotKept::no; }
    QString signInNotKeptNotice() const;
    void setNotKept(NotKept value) {
        if (notKept_ != value) publish(notKept_, value, &MacAuthManager::signInNotKeptChanged);
    }
    void dismissSignInNotKept() { setNotKept(NotKept::no); }
    // Whether the web service's addresses and key are set; without them no sign-in can succeed.
    bool serviceConfigured() const;
    static QString serviceNotSetUpText();
    static QString keyringMissingText();
    static QString signInNotKeptText();
    static QString keyringNotUnlockedText();
    static QString keyringNotAnsweringText();
    // Drops the text a sign-in attempt left; what the launch found out about a stored sign-in stays.
    void clearSignInError();

    std::vector<Handler> onSignOut;
    std::vector<Handler> onSessionExpire;

    QCoro::Task<void> restoreSession();
    void signOut();
    // `keyringBy`: when the save of its token gives up at the latest, as one the keyring didn't answer.
    QCoro::Task<void> adoptSession(MacAPIClient::TokenResponse response,
                                   std::optional<std::chrono::steady_clock::time_point> keyringBy = std::nullopt);
    void expireSession();
    // The launch's refresh of a stored sign-in that is `user`'s; fails with RefreshFailure.
    struct RefreshFailure {
        MacAPIClient::RefreshVerdict::Kind kind;
    };
    QCoro::Task<void> refresh(QString refreshToken, QString user);
    // Where the account's caches are kept: an install that never kept whose the stored sign-in is learns it there.
    void setAccountCacheFolder(QString folder) { accountCacheFolder_ = std::move(folder); }
    // What a refresh, at launch or in the session, left for the window to say (the service not answering, another
    // account's session not taken), in the current language; nothing once the session expired, which says more.
    std::optional<QString> refreshNotice() const;
    void dismissRefreshNotice();

    // How long the sheet's spinner turns for a sign-in or a code from the press while the keyring doesn't answer: its
    // save of the session the service granted gives up in time for it, and the window says that the keyring didn't
    // answer. A service that answered late leaves the keyring a second still (README says so): a keyring that answers
    // is not called silent for the service's slowness.
    static constexpr std::chrono::milliseconds kBusyBound{5000};
    // Each ignores a new start while its own request is running.
    QCoro::Task<void> signIn(QString email, QString password);
    QCoro::Task<void> verifyCode(QString code);
    // Leaves the code step: the pending challenge, then the error text, are cleared.
    void clearChallenge() {
        setMfaChallenge(std::nullopt);
        setErrorMessage(std::nullopt);
    }

    struct AuthEnvelope {
        std::optional<MacAPIClient::TokenResponse> session;
        std::optional<bool> mfaRequired;
        std::optional<QString> challengeID, maskedEmail, suspendReason, appealEmail, error, errorCode, msg,
            errorDescription;
        static std::optional<AuthEnvelope> decode(const QByteArray& data);
    };
    struct AuthResponse {
        std::optional<AuthEnvelope> envelope;
        std::optional<bool> mfaRequired;
        std::optional<QString> challengeID;
        std::optional<QString> maskedEmail;
    };
    QCoro::Task<AuthResponse> postAuth(QString endpoint, nlohmann::json body);
    static QString failureMessage(std::exception_ptr error);

signals:
    void isLoggedInChanged();
    void userIDChanged();
    void emailChanged();
    void isBusyChanged();
    void errorMessageChanged();
    void sessionExpiredChanged();
    void mfaChallengeChanged();
    void keyringAvailableChanged();
    void signInNotKeptChanged();

private:
    // The session a successful sign-in or code reply grants; a reply without one did not complete.
    QCoro::Task<void> adoptGrantedSession(AuthResponse response, std::chrono::steady_clock::time_point busySince);
    // Every write notifies, also of an unchanged value.
    template <typename T, typename V>
    void publish(T& field, V&& value, void (MacAuthManager::*changed)()) {
        field = std::forward<V>(value);
        emit(this->*changed)();
    }
    void setLoggedIn(bool value) { publish(isLoggedIn_, value, &MacAuthManager::isLoggedInChanged); }
    void setUserID(std::optional<QString> value) { publish(userID_, std::move(value), &MacAuthManager::userIDChanged); }
    void setEmail(std::optional<QString> value) { publish(email_, std::move(value), &MacAuthManager::emailChanged); }
    void setBusy(bool value) { publish(isBusy_, value, &MacAuthManager::isBusyChanged); }
    // The text is made again at every read, so that it follows the interface language.
    using Text = std::function<QString()>;
    void setErrorMessage(Text text, bool fromRefresh = false) {
        errorFromRefresh_ = text && fromRefresh;
        publish(errorMessage_, std::move(text), &MacAuthManager::errorMessageChanged);
    }
    void setErrorMessage(std::nullopt_t) { setErrorMessage(Text()); }
    // The keyring texts say what the token store's last call found.
    void followKeyring();
    // Removes the stored sign-in for the sign-out on record; the record ends when the keyring confirms it.
    void removeSignedOutSignIn();
    // Hands the keyring what it missed (the current token, or the removal of one signed out of) now that it came
    // back on the bus, or was created or unlocked; the texts follow what it answers.
    void catchUpWithKeyring();
    // The keyring now holds the signed-in user's token: the settings say whose it is.
    void keepStoredUser();
    // The session's own refresh ended so: the window is told what kept the sign-in as it was.
    void followSessionRefresh(MacAPIClient::RefreshVerdict::Kind kind);
    // The client's refresh saved the session's new token so.
    void followRefreshSave(RefreshTokenSave saved);
    // A keyring came on the bus: the stored sign-in the launch couldn't read for want of one is read now.
    void keyringArrived();
    void setMfaChallenge(std::optional<MFAChallenge> value) {
        publish(mfaChallenge_, std::move(value), &MacAuthManager::mfaChallengeChanged);
    }

    QPointer<MacAPIClient> api_;
    HttpTransport* transport_;
    bool isLoggedIn_ = false;
    std::optional<QString> userID_;
    std::optional<QString> email_;
    bool isBusy_ = false;
    Text errorMessage_;
    // The text is what a refresh found, not a sign-in attempt's: the window says it too.
    bool errorFromRefresh_ = false;
    QString accountCacheFolder_;
    bool sessionExpired_ = false;
    KeyringFinding keyring_ = KeyringFinding::answered;
    // The session generation at which the launch's read found no keyring, while nothing since replaced it.
    std::optional<quint64> restoreAwaitsKeyring_;
    NotKept notKept_ = NotKept::no;
    // The window was told that the session's latest token isn't kept, and nothing kept one since.
    bool notKeptTold_ = false;
    PendingSignOut signOutRecord_;
    // Whose sign-in the keyring was last given (a user id, never a secret): a refresh that answers with another
    // user's session is refused. Cleared when the user leaves.
    static constexpr const char* kStoredUserKey = "morv.auth.storedUser";
    UserDefaults* defaults_ = nullptr;
    std::optional<MFAChallenge> mfaChallenge_;
    class RunningRequest;
    bool signInRunning_ = false;
    bool verifyRunning_ = false;
    // Bumped whenever a session is adopted or ended: a launch refresh that finishes later is dropped.
    quint64 sessionGeneration_ = 0;
};

} // namespace morv
