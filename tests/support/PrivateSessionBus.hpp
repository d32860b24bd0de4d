#pragma once
// A test case run again in a child process on a D-Bus session bus of its own (dbus-run-session over a
// configuration without service folders, so that nothing can be started on demand): with no Secret Service at
// all, with one that answers every call with an error, with one that holds the name but never answers, with
// one that has no keyring and whose prompt to create one the user dismisses, with one whose keyring is locked,
// holds an item matching every search, and whose prompt to unlock it the user dismisses, or with one that has no
// keyring until its prompt to create one goes through: the user dismisses the first and accepts every later one.
// Each answers a call to dismiss a prompt as gnome-keyring does (the prompt completes as dismissed). The case body
// checks `privateBusProvider()`: nothing means it is the parent, which runs the child and reports its outcome.
#include <QStringList>
#include <gtest/gtest.h>

#include <optional>

namespace morv::test {

enum class SecretProvider { none, failing, silent, dismissing, locked, dismissingOnce };

// The provider this process runs over, in the child; nothing in the parent.
std::optional<SecretProvider> privateBusProvider();

// Runs the current test case in a child on a private bus with `provider`; the child's output on failure. In
// the child, the provider is started first and serves until the process ends.
::testing::AssertionResult runCurrentTestOnPrivateBus(SecretProvider provider);

// In the child: the methods the provider was asked for so far, as "Interface.Member", oldest first.
QStringList secretServiceCalls();

// In the child, over the locked provider: the user unlocks the keyring elsewhere (another program). From then on its
// item, still matching every search, is unlocked and holds `secret`, and new items go in without a prompt.
void unlockTheKeyring(const QByteArray& secret);

} // namespace morv::test
