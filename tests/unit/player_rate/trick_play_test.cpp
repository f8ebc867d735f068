// Trick play: the task of repeated seeks, its ends and who stops it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dashorvex/internal.h"
#include "rate_fixture.h"

namespace orvex {
namespace testing {
namespace {

using Strings = std::vector<std::string>;

TEST(TrickPlayTable, StepAndWaitByAbsoluteRate) {
  struct Row {
    double rate;
    int64_t step;
    int wait;
  };
  for (const Row& r : {Row{2, 5000, 2500}, Row{4, 9000, 2450}, Row{8, 10000, 300},
                       Row{16, 10000, 300}, Row{3, 10000, 300}, Row{32, 10000, 300}}) {
    EXPECT_EQ(r.step, dinternal::GetSeekPos(r.rate)) << r.rate;
    EXPECT_EQ(r.wait, dinternal::GetWaiting(r.rate)) << r.rate;
  }
  platform::testing::ScopedLogCapture logs;
  dinternal::GetSeekPos(3.0);
  dinternal::GetWaiting(3.0);
  EXPECT_TRUE(logs.Contains("Unknown playback rate, return default 10000ms"));
  EXPECT_TRUE(logs.Contains("Unknown playback rate, return default 300ms"));
}

class RewindTest : public RateTest, public ::testing::WithParamInterface<RateTest::Completion> {};

// The completion may come before the task waits for it (inline): the task
// must not miss it and hang.
TEST_P(RewindTest, ReachesTheStart_SeeksToZeroAndEndsAtNormalSpeed) {
  SeeksComplete(GetParam());
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  PlayingAt(25000);
  ErrorType error = ErrorType::kUnknown;
  ASSERT_TRUE(player_->SetPlaybackRate(-8.0, &error));
  EXPECT_EQ(ErrorType::kNone, error);
  DashPlayerPeer peer(*player_);
  peer.WaitForTrickPlayTask();
  renderer_->JoinRaised();
  EXPECT_EQ((Strings{"15000,-8,0", "5000,-8,0", "0,-8,0"}), RendererArgs("Seek"));
  // The source seeks at the trick rate itself.
  EXPECT_EQ((Strings{"15000,-8", "5000,-8", "0,-8"}), SourceArgs("Seek"));
  EXPECT_EQ(1.0, peer.rate());
  EXPECT_FALSE(peer.TrickPlayRunning());
  EXPECT_EQ("00", peer.PauseMask());
  EXPECT_EQ(State::kPlaying, player_->GetState());
  EXPECT_EQ(1u, renderer_->CountOf("Pause"));
  EXPECT_EQ(1u, renderer_->CountOf("Resume"));
  EXPECT_EQ(1u, source_->CountOf("SetSeekStartBufferingConfig"));
  EXPECT_EQ(1u, source_->CountOf("SetResumeBufferingConfig"));
  // Each trick-play seek is reported to the application.
  EXPECT_TRUE(listener_.WaitFor("OnSeekDone", 3));
}

INSTANTIATE_TEST_SUITE_P(Completions, RewindTest,
                         ::testing::Values(RateTest::Completion::kOnThread,
                                           RateTest::Completion::kInline));

TEST_F(RateTest, FastForwardNearTheEnd_StopsShortOfItUntilNormalSpeedEndsIt) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  PlayingAt(55000);
  ASSERT_TRUE(player_->SetPlaybackRateBySeek(4.0));
  DashPlayerPeer peer(*player_);
  ASSERT_TRUE(renderer_->WaitForCall("Seek"));
  // Held internally while the application still sees playing.
  EXPECT_EQ(State::kPlaying, player_->GetState());
  EXPECT_EQ("01", peer.PauseMask());
  EXPECT_TRUE(peer.TrickPlayRunning());
  // A buffering report while the task seeks reaches nobody.
  ASSERT_TRUE(source_->Raise([](TrackSource::EventListener& l) { l.OnBufferStatus(30); }));
  source_->JoinRaised();

  // 4 s past the end is still near it: the seek lands 2 s before the end.
  EXPECT_EQ(Strings{"58000,4,0"}, RendererArgs("Seek"));
  // Normal speed ends the task at once, not after the step's 2450 ms.
  ASSERT_TRUE(player_->SetPlaybackRate(1.0));
  EXPECT_FALSE(peer.TrickPlayRunning());
  EXPECT_EQ(1.0, peer.rate());
  EXPECT_EQ("00", peer.PauseMask());
  EXPECT_EQ(State::kPlaying, player_->GetState());
  EXPECT_EQ(Strings{"1,0"}, RendererArgs("SetPlaybackRate"));
  EXPECT_EQ(0u, listener_.CountOf("OnBufferStatus"));
}

TEST_F(RateTest, StepWait_LogsEachStepUntilTheNextSeek) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  PlayingAt(20000);
  ASSERT_TRUE(player_->SetPlaybackRateBySeek(8.0));  // 300 ms a step
  ASSERT_TRUE(renderer_->Log().WaitForCount("Seek", 2));
  ASSERT_TRUE(player_->SetPlaybackRate(1.0));
  EXPECT_GE(logs_.Count("##waiting_ms is [300 ms]   elapsed_ms is ["), 1u);
  EXPECT_GE(logs_.Count("##Go to next seek, wait done"), 1u);
}

TEST_F(RateTest, AnotherTrickRate_ChangesTheRunningTaskOnly) {
  SeeksComplete(Completion::kNever);
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  PlayingAt(20000);
  ASSERT_TRUE(player_->SetPlaybackRateBySeek(8.0));
  ASSERT_TRUE(renderer_->WaitForCall("Seek"));
  ASSERT_TRUE(player_->SetPlaybackRateBySeek(-16.0));
  DashPlayerPeer peer(*player_);
  EXPECT_EQ(-16.0, peer.rate());
  EXPECT_EQ(1u, source_->CountOf("SetSeekStartBufferingConfig"));
  EXPECT_EQ(1u, renderer_->CountOf("Pause"));
  EXPECT_TRUE(peer.TrickPlayRunning());
}

TEST_F(RateTest, ApplicationPause_EndsTrickPlayAndPauses) {
  SeeksComplete(Completion::kNever);  // the task is left waiting for its seek
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  PlayingAt(20000);
  ASSERT_TRUE(player_->SetPlaybackRateBySeek(16.0));
  ASSERT_TRUE(renderer_->WaitForCall("Seek"));
  ASSERT_TRUE(player_->Pause());
  DashPlayerPeer peer(*player_);
  EXPECT_FALSE(peer.TrickPlayRunning());
  EXPECT_EQ(1.0, peer.rate());
  EXPECT_EQ("10", peer.PauseMask());
  EXPECT_EQ(State::kPaused, player_->GetState());
  EXPECT_EQ(1u, source_->CountOf("SetResumeBufferingConfig"));
  // The late completion of the last trick-play seek is not the application's.
  ASSERT_TRUE(renderer_->Raise([](TrackRendererAdapter::EventListener& l) { l.OnSeekDone(); }));
  renderer_->JoinRaised();
  ASSERT_TRUE(player_->Resume());
  ASSERT_TRUE(player_->Seek(1000));
  ASSERT_TRUE(renderer_->Raise([](TrackRendererAdapter::EventListener& l) { l.OnSeekDone(); }));
  ASSERT_TRUE(listener_.WaitFor("OnSeekDone", 1));
  renderer_->JoinRaised();
  EXPECT_EQ(1u, listener_.CountOf("OnSeekDone"));
}

TEST_F(RateTest, StopWhileTheTaskWaitsForItsSeek_EndsIt) {
  SeeksComplete(Completion::kNever);
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  PlayingAt(20000);
  const size_t resumes = source_->CountOf("Resume");
  ASSERT_TRUE(player_->SetPlaybackRateBySeek(-2.0));
  // The seek operation is over (the source resumed): the task waits, or is
  // about to, for a completion that never comes; only the stop can end it.
  ASSERT_TRUE(source_->Log().WaitForCount("Resume", resumes + 1));
  EXPECT_EQ(Strings{"15000,-2,0"}, RendererArgs("Seek"));
  EXPECT_TRUE(player_->Stop());
  EXPECT_FALSE(DashPlayerPeer(*player_).TrickPlayRunning());
  EXPECT_TRUE(player_->Close());
}

TEST_F(RateTest, TrickSeekFailing_EndsTrickPlay) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  renderer_->Configure([](FakeTrackRenderer::Script& s) { s.results["Seek"] = false; });
  PlayingAt(20000);
  ASSERT_TRUE(player_->SetPlaybackRateBySeek(4.0));
  DashPlayerPeer peer(*player_);
  peer.WaitForTrickPlayTask();
  EXPECT_TRUE(logs_.Contains("seek Failed, quit trickplay"));
  EXPECT_EQ(1.0, peer.rate());
  EXPECT_EQ("00", peer.PauseMask());
  EXPECT_EQ(State::kPlaying, player_->GetState());
  // A new trick play can start after one that ended by itself.
  renderer_->Configure([](FakeTrackRenderer::Script& s) { s.results.erase("Seek"); });
  SeeksComplete(Completion::kNever);
  ASSERT_TRUE(player_->SetPlaybackRateBySeek(4.0));
  EXPECT_TRUE(peer.TrickPlayRunning());
}

}  // namespace
}  // namespace testing
}  // namespace orvex
