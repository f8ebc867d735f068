// The public state as the player reports it, from each machine state and
// playing_ flag, read without the lock while transitions run.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <ostream>

#include "platform/log_capture.h"
#include "state_test_util.h"

namespace orvex {
namespace state_test {
namespace {

struct PublicCase {
  const char* name;
  Start at;
  bool stopped;     // ProcessEventStop(Stop) first: region two Inactive
  int set_playing;  // -1 leave, 0/1 set playing_ directly as the player does
  State expected;
};

std::ostream& operator<<(std::ostream& os, const PublicCase& c) { return os << c.name; }

class StatePublicTest : public ::testing::TestWithParam<PublicCase> {};

TEST_P(StatePublicTest, MapsInternalStateToPublicState) {
  const PublicCase& c = GetParam();
  StateFixture f;
  f.DriveTo(c.at);
  if (c.stopped) {
    ASSERT_TRUE(f.manager.ProcessEventStop(devent::Stop()));
  }
  if (c.set_playing >= 0) f.manager.SetPlaying(c.set_playing == 1);
  platform::testing::ScopedLogCapture log;
  EXPECT_EQ(f.manager.GetState(), c.expected);
  EXPECT_FALSE(log.Contains("Something went wrong"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatePublicTest,
    ::testing::Values(
        PublicCase{"NotActivated", Start::kNone, false, 1, State::kNone},
        PublicCase{"Idle", Start::kIdle, false, -1, State::kIdle},
        PublicCase{"SourceReady", Start::kSourceReady, false, -1, State::kTrackSourceReady},
        PublicCase{"Ready", Start::kReady, false, -1, State::kReady},
        PublicCase{"ReadyMarkedPlaying", Start::kReady, false, 1, State::kPlaying},
        PublicCase{"Playing", Start::kPlaying, false, -1, State::kPlaying},
        PublicCase{"PlayingFlagCleared", Start::kPlaying, false, 0, State::kPlaying},
        PublicCase{"Paused", Start::kPaused, false, -1, State::kPaused},
        PublicCase{"PausedMarkedPlaying", Start::kPaused, false, 1, State::kPlaying},
        PublicCase{"SourceStopped", Start::kSourceStopped, false, -1, State::kIdle},
        PublicCase{"SourceInitialized", Start::kSourceInitialized, false, -1, State::kIdle},
        // Still playing the current source; kNone would make Close skip Stop.
        PublicCase{"NextSourceStart", Start::kNextSourceStart, false, -1, State::kPlaying},
        PublicCase{"NextSourceReady", Start::kNextSourceReady, false, -1, State::kPlaying},
        PublicCase{"NextSourceExit", Start::kNextSourceExit, false, -1, State::kReady},
        PublicCase{"StoppedFromPlaying", Start::kPlaying, true, -1, State::kIdle},
        PublicCase{"StoppedFromSourceReady", Start::kSourceReady, true, -1, State::kIdle},
        PublicCase{"StoppedFromReadyMarkedPlaying", Start::kReady, true, 1, State::kIdle},
        PublicCase{"StoppedFromNextSource", Start::kNextSourceStart, true, -1, State::kIdle}),
    [](const ::testing::TestParamInfo<PublicCase>& info) { return std::string(info.param.name); });

// The player's Close calls Stop only when the state is not kNone; a player
// preparing its next source must therefore still be seen as running.
TEST(StatePublic, OpenNextThenClose_GoesThroughStop) {
  StateFixture f;
  f.DriveTo(Start::kNextSourceStart);
  ASSERT_NE(f.manager.GetState(), State::kNone);
  ASSERT_TRUE(f.manager.ProcessEventStop(devent::Stop()));
  f.manager.Stop(devent::Close());
  EXPECT_EQ(f.manager.GetState(), State::kNone);
}

// The operation runs first (as the guard), then the action's callback, which
// still sees the state the transition started from.
TEST(StatePublic, OperationThenCallbackWhileTheSourceStateIsVisible) {
  StateFixture f;
  f.DriveTo(Start::kSourceReady);
  ASSERT_TRUE(f.Send(Kind::kPrepareRenderer, [&] {
    f.listener.Mark("prepare_op");
    return true;
  }));
  ASSERT_TRUE(f.Send(Kind::kStart, [&] {
    f.listener.Mark("start_op");
    return true;
  }));
  EXPECT_EQ(f.listener.Names(),
            (std::vector<std::string>{"prepare_op", "prepare_done", "start_op", "playing"}));
  const auto calls = f.listener.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].internal, kSourceReady);
  EXPECT_EQ(calls[1].state, State::kTrackSourceReady);
  // playing_ is already set when the playing callback runs.
  EXPECT_EQ(calls[3].internal, kReady);
  EXPECT_EQ(calls[3].state, State::kPlaying);
}

// GetState takes no lock; readers on another thread must see consistent
// values while events are processed (meaningful under ThreadSanitizer).
TEST(StatePublic, GetStateFromAnotherThreadDuringTransitions) {
  StateFixture f;
  std::atomic<bool> done{false};
  auto reader = std::async(std::launch::async, [&] {
    int reads = 0;
    while (!done) {
      const State s = f.manager.GetState();
      if (s < State::kNone || s > State::kPaused) return -1;
      f.manager.IsPlaying();
      f.manager.GetInternalState();
      ++reads;
    }
    return reads;
  });
  for (int i = 0; i < 50; ++i) {
    f.manager.Reset();
    f.DriveTo(Start::kPaused);
    ASSERT_TRUE(f.Send(Kind::kSeek));
    f.manager.SetSeeking(false);
    ASSERT_TRUE(f.manager.ProcessEventStop(devent::Stop()));
    f.manager.Stop(devent::Close());
  }
  done = true;
  EXPECT_GE(reader.get(), 0);
}

}  // namespace
}  // namespace state_test
}  // namespace orvex

namespace orvex {
namespace state_test {
namespace {

TEST(StateListener, NullListener_IsRefusedAndKeepsTheRegisteredOne) {
  StateFixture f;
  platform::testing::ScopedLogCapture log;
  f.manager.RegisterListener(nullptr);
  EXPECT_TRUE(log.Contains("listener is null", LOG_PRIO_ERROR));
  f.DriveTo(Start::kReady);
  ASSERT_TRUE(f.Send(Kind::kStart));
  EXPECT_EQ(f.listener.Names(), std::vector<std::string>{"playing"});
}

}  // namespace
}  // namespace state_test
}  // namespace orvex
