#pragma once
// A test case run again in a child process on a D-Bus session bus of its own (dbus-run-session over a
// configuration without service folders, so that nothing can be started on demand): either with no Secret
// Service at all, or with one that answers every call with an error. The case body checks
// `privateBusProvider()`: nothing means it is the parent, which runs the child and reports its outcome.
#include <gtest/gtest.h>

#include <optional>

namespace morv::test {

enum class SecretProvider { none, failing };

// The provider this process runs over, in the child; nothing in the parent.
std::optional<SecretProvider> privateBusProvider();

// Runs the current test case in a child on a private bus with `provider`; the child's output on failure. In
// the child, a failing provider is started first and serves until the process ends.
::testing::AssertionResult runCurrentTestOnPrivateBus(SecretProvider provider);

} // namespace morv::test
