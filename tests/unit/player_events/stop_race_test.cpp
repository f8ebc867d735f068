// Component reports that start player work on their own threads while the
// application stops the player. Meant for the ThreadSanitizer build, where a
// task future touched without the task set's lock is reported.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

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

// A Close while another thread's Stop still runs used to find the machine
// not yet stopped, skip the teardown and report success: the components
// stayed and every later Open was refused. Here a Prepare on a third thread
// holds the machine while the Stop is held inside the renderer, so the Close
// reaches the machine before the Stop does.
TEST_F(StopRaceTest, CloseWhileAStopRunsOnAnotherThread_WaitsForItAndTearsDown) {
  ASSERT_TRUE(player_->Open(kUri));
  source_->Gate().Block("Prepare");
  renderer_->Gate().Block("Stop");
  std::future<bool> prepare = std::async(std::launch::async, [this] { return player_->Prepare(); });
  ASSERT_TRUE(source_->Gate().WaitForWaiting(1, std::chrono::seconds(10)));
  std::future<bool> stop = std::async(std::launch::async, [this] { return player_->Stop(); });
  ASSERT_TRUE(renderer_->Gate().WaitForWaiting(1, std::chrono::seconds(10)));
  std::future<bool> close = std::async(std::launch::async, [this] { return player_->Close(); });
  source_->Gate().Release("Prepare");
  prepare.get();
  // Nothing can let the Close finish while the Stop is held.
  EXPECT_EQ(std::future_status::timeout, close.wait_for(std::chrono::milliseconds(200)));
  renderer_->Gate().Release("Stop");
  EXPECT_TRUE(stop.get());
  EXPECT_TRUE(close.get());
  EXPECT_EQ(State::kNone, player_->GetState());
  ASSERT_TRUE(player_->Open(kUri));
  EXPECT_EQ(State::kIdle, player_->GetState());
}

}  // namespace
}  // namespace testing
}  // namespace orvex
