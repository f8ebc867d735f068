// Component reports that start player work on their own threads while the
// application stops the player. Meant for the ThreadSanitizer build, where a
// task future touched without the task set's lock is reported.

#include <gtest/gtest.h>

#include "player_events_fixture.h"

namespace orvex {
namespace testing {
namespace {

using SourceListener = TrackSource::EventListener;
using RendererListener = TrackRendererAdapter::EventListener;

class StopRaceTest : public PlayerEventsTest {};

TEST_F(StopRaceTest, BufferingAndResourceConflictReports_RacingStop_LeaveNoTaskBehind) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A new player each round: the follow-up runs after a player's first
    // playing only.
    player_ = std::make_unique<DashPlayer>();
    player_->RegisterListener(&listener_, &listener_);
    ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
    // The first empty buffer after playing starts the buffering follow-up;
    // a resource conflict starts its own task. Both race the Stop below.
    ASSERT_TRUE(source_->Raise([](SourceListener& l) { l.OnBufferStatus(0); }));
    ASSERT_TRUE(renderer_->Raise([](RendererListener& l) { l.OnResourceConflicted(); }));
    ASSERT_TRUE(player_->Stop());
    source_->JoinRaised();
    renderer_->JoinRaised();
    ASSERT_TRUE(player_->Close());
    ASSERT_EQ(State::kNone, player_->GetState());
  }
}

}  // namespace
}  // namespace testing
}  // namespace orvex
