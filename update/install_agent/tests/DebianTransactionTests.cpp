// The transaction's order of steps over a recording adapter: every step
// failing in turn, with the result and the calls made.

#include "update/install_agent/DebianRecovery.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace qw::update;

namespace {

// Stands in for the recovery adapter: every step override records its name in calls and succeeds
// unless that name is in failing, so one set of names picks which steps of the transaction fail.
struct RecordingRecovery final : LinuxDebianRecoveryAdapter
{
    explicit RecordingRecovery(std::set<std::string> failingSteps) : failing(std::move(failingSteps)) {}

    // The name is recorded before the answer is decided, so a failing step still shows up in
    // calls; only listed names return false.
    bool step(std::string name)
    {
        calls.push_back(name);
        return ! failing.contains(name);
    }
    bool prepareCandidate() override { return step("prepare"); }
    bool installCandidate() override { return step("install"); }
    bool candidateHealthy() override { return step("healthy"); }
    bool commitCandidate() override { return step("commit"); }
    bool restorePreceding() override { return step("restore"); }
    bool restoredHealthy() override { return step("restoredHealthy"); }
    // Its answer is dropped, so listing "discard" would still record it but change nothing.
    void discardCandidate() override { step("discard"); }
    // Answers true (a stopped first install was removed) only when listed.
    bool abandonFirstInstall() override { return ! step("abandon"); }

    std::set<std::string> failing;
    std::vector<std::string> calls;
};

}

// Any failure after prepare leads to discard, abandon, restore and restoredHealthy. A prepare
// failure only discards and never restores, even with restore listed. An abandon that answers true
// ends as failed, with no restore.
TEST(DebianTransaction, RunsItsStepsInOrderAndRollsBackOnAnyFailure)
{
    using S = LinuxProcessStatus;
    using Calls = std::vector<std::string>;
    struct Case
    {
        std::set<std::string> failing;
        S expected;
        Calls calls;
    } const cases[] = {
        {{}, S::installed, {"prepare", "install", "healthy", "commit"}},
        {{"prepare"}, S::failed, {"prepare", "discard"}},
        {{"install"}, S::rolledBack, {"prepare", "install", "discard", "abandon", "restore", "restoredHealthy"}},
        {{"healthy"}, S::rolledBack, {"prepare", "install", "healthy", "discard", "abandon", "restore", "restoredHealthy"}},
        {{"commit"}, S::rolledBack,
         {"prepare", "install", "healthy", "commit", "discard", "abandon", "restore", "restoredHealthy"}},
        {{"install", "restore"}, S::rollbackFailed, {"prepare", "install", "discard", "abandon", "restore"}},
        {{"healthy", "restoredHealthy"}, S::rollbackFailed,
         {"prepare", "install", "healthy", "discard", "abandon", "restore", "restoredHealthy"}},
        {{"commit", "restore"}, S::rollbackFailed, {"prepare", "install", "healthy", "commit", "discard", "abandon", "restore"}},
        {{"prepare", "restore"}, S::failed, {"prepare", "discard"}},
        {{"install", "abandon"}, S::failed, {"prepare", "install", "discard", "abandon"}},
    };
    // A fresh recorder for each case, so calls holds only that case's sequence.
    for (auto const& c : cases)
    {
        RecordingRecovery recovery(c.failing);
        // The label joins the failing names in set order, for example "install restore ", to tell
        // the cases apart in a failure message.
        std::string label;
        for (auto const& f : c.failing)
            label += f + " ";
        EXPECT_EQ(applyVerifiedDebianUpdate(recovery), c.expected) << label;
        EXPECT_EQ(recovery.calls, c.calls) << label;
    }
}
