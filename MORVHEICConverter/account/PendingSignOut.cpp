/*
 * Keeps the pending flag in memory and mirrors it in the settings, where a later start finds it.
 */
#include "account/PendingSignOut.hpp"

#include "platform/UserDefaults.hpp"

namespace morv {

PendingSignOut::PendingSignOut(UserDefaults* defaults) : defaults_(defaults) {
    pending_ = defaults_ && defaults_->boolValue(QString::fromLatin1(key)).value_or(false);
}

void PendingSignOut::signedOut() {
    ++round_;
    set(true);
}

void PendingSignOut::confirm(quint64 round) {
    // After two sign-outs the round is 2, so an answer carrying 1 changes nothing.
    if (round == round_ && pending_) set(false);
}

void PendingSignOut::set(bool value) {
    pending_ = value;
    if (!defaults_) return;
    if (value) defaults_->setBool(QString::fromLatin1(key), true);
    else defaults_->remove(QString::fromLatin1(key));
}

} // namespace morv
