#include "plugin/updater/UpdaterSession.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdaterSession, UnconnectedSessionShowsTheInitialStateAndRefusesChecks)
{
    auto session = qw::update::makeUpdaterSession("aloft");
    ASSERT_NE(session, nullptr);

    auto first = session->snapshot();
    EXPECT_EQ(first.sequence, 1u);
    EXPECT_EQ(first.mode, qw::spec::UpdaterMode::notify);
    EXPECT_EQ(first.state, qw::spec::updater_state::idle);
    EXPECT_EQ(first.rowCount, 0u);

    session->setMode(qw::spec::UpdaterMode::automatic);
    session->check();
    session->respond(qw::spec::UpdaterDecision::updateOnce);
    session->retry();
    EXPECT_EQ(session->snapshot().sequence, first.sequence);

    int calls = 0;
    bool result = true;
    session->check([&](bool ok) { ++calls; result = ok; });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(result);
}

}
