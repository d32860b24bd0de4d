#pragma once
// A sign-out whose removal of the stored sign-in the keyring has not confirmed yet. A keyring that is silent,
// locked or not on the session at sign-out keeps the refresh token, and would hand it to the next start: so the
// sign-out is written to our own settings before the removal is asked for, and cleared only once the keyring
// confirms that nothing the user signed out of is left (the removal went through, or a later sign-in was stored
// over it). While it is set, no stored sign-in is restored, and each start asks for the removal again. The
// settings hold a flag, never a secret.
//
// Each sign-out starts a new round; a confirmation counts only for the round it was asked in, so that the answer
// to an older request cannot clear a newer sign-out.
#include <QtGlobal>

namespace morv {

class UserDefaults;

class PendingSignOut {
public:
    static constexpr const char* key = "morv.auth.signOutPending";

    // Without settings the record lasts for this run only.
    explicit PendingSignOut(UserDefaults* defaults);

    bool pending() const { return pending_; }
    // The round a removal or a save asked now reports back with.
    quint64 round() const { return round_; }
    // The user signed out: pending until a confirmation of the round this starts.
    void signedOut();
    // The keyring holds nothing the user signed out of, as of `round`.
    void confirm(quint64 round);

private:
    void set(bool value);
    UserDefaults* defaults_;
    bool pending_ = false;
    quint64 round_ = 0;
};

} // namespace morv
