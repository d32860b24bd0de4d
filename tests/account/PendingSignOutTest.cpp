/*
 * Replays short scripts of sign-outs, confirmations and restarts against a PendingSignOut, then
 * checks the outcome both in memory and in the settings file. A script asks for the current round,
 * keeps the number, and later confirms with it. The record writes through the UserDefaults it is
 * given, and a restart rebuilds both on the same file.
 */
#include "account/PendingSignOut.hpp"
#include "platform/UserDefaults.hpp"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace morv;

// Each sign-out opens a round; the keyring's confirmation (a removal that went through, a sign-in stored over it)
// ends the record only for the round it was asked in. The record lives in the settings, across starts.
TEST(PendingSignOut, EndsOnlyWithAConfirmationAskedAfterTheLastSignOut) {
    enum class Step { signOut, ask, confirmOldest, confirmNewest, restart };
    using enum Step;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool pending;
    };
    // A confirm step needs an ask before it in the same run, since it takes its round from the
    // asked list. In the fourth row the round is taken first and the sign-out then opens a later
    // one, so the confirmation is out of date and the record stays.
    const Case cases[] = {
        {"nothing happened", {}, false},
        {"a sign-out waits for its removal", {signOut, ask}, true},
        {"the removal ends it", {signOut, ask, confirmNewest}, false},
        {"a save asked before the sign-out does not", {ask, signOut, confirmNewest}, true},
        {"the first sign-out's removal does not end the second", {signOut, ask, signOut, ask, confirmOldest}, true},
        {"the second's does", {signOut, ask, signOut, ask, confirmOldest, confirmNewest}, false},
        {"it outlasts the run", {signOut, ask, restart}, true},
        {"and ends with the next run's removal", {signOut, ask, restart, ask, confirmNewest}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("defaults.conf"));
        auto settings = std::make_unique<UserDefaults>(file);
        auto record = std::make_unique<PendingSignOut>(settings.get());
        std::vector<quint64> asked;
        for (const Step step : c.steps) {
            switch (step) {
            case signOut:
                record->signedOut();
                break;
            case ask:
                asked.push_back(record->round());
                break;
            case confirmOldest:
                record->confirm(asked.front());
                break;
            case confirmNewest:
                record->confirm(asked.back());
                break;
            case restart:
                // The record goes before the settings it points to. Rounds asked in the ended run
                // are forgotten with it.
                record.reset();
                settings.reset();
                settings = std::make_unique<UserDefaults>(file);
                record = std::make_unique<PendingSignOut>(settings.get());
                asked.clear();
                break;
            }
        }
        EXPECT_EQ(record->pending(), c.pending);
        // Written out first, because the next line reads the file through a second UserDefaults.
        // An ended record leaves no key at all, not a stored false.
        settings->sync();
        EXPECT_EQ(UserDefaults(file).boolValue(QString::fromLatin1(PendingSignOut::key)), c.pending ? std::optional(true) : std::nullopt);
    }

    // Without settings it lasts for the run.
    PendingSignOut unsaved(nullptr);
    unsaved.signedOut();
    EXPECT_TRUE(unsaved.pending());
    unsaved.confirm(unsaved.round());
    EXPECT_FALSE(unsaved.pending());
}
