// The stop and close paths: getting through while another thread holds the
// lock, the Inactive region swallowing events, and the close from each state.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "platform/log_capture.h"
#include "state_test_util.h"

namespace orvex {
namespace state_test {
namespace {

// Bounds both the blocked operation and the waits for its result, so a stop that cannot get
// through shows up as a failed expectation after ten seconds and not as a hung test.
constexpr auto kGenerous = std::chrono::seconds(10);

// An operation that holds the state lock (it runs as a guard) until the stop
// work releases it, the way a prepare blocks in the source until it is stopped.
class BlockedOperation {
 public:
  // The returned operation captures this, so the object has to outlive the event that runs it. It
  // can run only once, since a second set_value on the same promise throws. Released in time it
  // returns false, as an interrupted operation would; left alone for kGenerous it returns true,
  // which the tests then see as a wrong result.
  devent::Operation Op() {
    return [this] {
      entered_.set_value();
      return released_future_.wait_for(kGenerous) !=
             std::future_status::ready;  // false: interrupted
    };
  }
  // Called before the stop, so that the operation is known to be running, and its lock held, when
  // the stop arrives.
  void WaitEntered() { entered_future_.wait(); }
  void Release() { released_.set_value(); }

 private:
  std::promise<void> entered_;
  std::future<void> entered_future_ = entered_.get_future();
  std::promise<void> released_;
  std::future<void> released_future_ = released_.get_future();
};

// The prepare runs on a second thread and can end early only if the stop work is run while the
// lock is still held. Were ProcessEventStop to wait for the lock first, the prepare would time out
// and return true, and the EXPECT_FALSE on its result would fail.
TEST(StateStop, StopGetsThroughWhileAnOperationHoldsTheLock) {
  StateFixture f;
  f.DriveTo(Start::kSourceReady);
  BlockedOperation prepare;
  // Declared after prepare on purpose: the future of std::async joins its thread when destroyed,
  // and locals go in reverse order, so the thread is finished before the promises it uses are
  // gone.
  auto prepare_result = std::async(std::launch::async, [&] {
    return f.manager.ProcessEvent(devent::PrepareRenderer(prepare.Op()));
  });
  prepare.WaitEntered();
  std::atomic<bool> stop_work_ran{false};
  EXPECT_TRUE(f.manager.ProcessEventStop(devent::Stop([&] {
    stop_work_ran = true;
    prepare.Release();  // stopping the components ends the operation
    return true;
  })));
  EXPECT_TRUE(stop_work_ran);
  ASSERT_EQ(prepare_result.wait_for(kGenerous), std::future_status::ready);
  EXPECT_FALSE(prepare_result.get());
  EXPECT_TRUE(f.manager.IsStopped());
  EXPECT_EQ(f.manager.GetState(), State::kIdle);  // Inactive
  // DriveTo cleared the log, so an empty list means that neither the interrupted prepare nor the
  // stop raised a callback.
  EXPECT_TRUE(f.listener.Names().empty());
}

// Same race as with Stop, but this event carries two operations. The second is the stop work,
// which frees the seek; the first is the delete step, expected exactly once. Unlike Stop, the
// manager ends in kSourceStopped and not in Inactive.
TEST(StateStop, StopSourceGetsThroughWhileAnOperationHoldsTheLock) {
  StateFixture f;
  f.DriveTo(Start::kPlaying);
  BlockedOperation seek;
  auto seek_result = std::async(std::launch::async,
                                [&] { return f.manager.ProcessEvent(devent::Seek(seek.Op())); });
  seek.WaitEntered();
  int delete_calls = 0;
  EXPECT_TRUE(f.manager.ProcessEventStop(devent::StopSource(
      [&] {
        ++delete_calls;
        return true;
      },
      [&] {
        seek.Release();
        return true;
      })));
  ASSERT_EQ(seek_result.wait_for(kGenerous), std::future_status::ready);
  EXPECT_FALSE(seek_result.get());
  // The seek was accepted for processing but its operation returned false, so no seek may be left
  // marked as running.
  EXPECT_FALSE(f.manager.IsSeeking());
  EXPECT_EQ(delete_calls, 1);
  EXPECT_EQ(f.manager.GetInternalState(), kSourceStopped);
}

// Stop work that returns false vetoes a StopSource: the call returns false, an error is logged,
// the delete step is not run and the state stays kReady. The Start sent at the end would not be
// accepted if the failure had left the manager locked or moved.
TEST(StateStop, FailingStopSourceWork_IsReportedAndLeavesTheState) {
  StateFixture f;
  f.DriveTo(Start::kReady);
  platform::testing::ScopedLogCapture log;
  int delete_calls = 0;
  EXPECT_FALSE(f.manager.ProcessEventStop(devent::StopSource(
      [&] {
        ++delete_calls;
        return true;
      },
      [] { return false; })));
  EXPECT_TRUE(log.Contains("Stop Operation failed", LOG_PRIO_ERROR));
  EXPECT_EQ(delete_calls, 0);
  EXPECT_EQ(f.manager.GetInternalState(), kReady);
  // The lock was released on the failure path.
  EXPECT_TRUE(f.Send(Kind::kStart));
}

// Here the result of the work does not decide the outcome, unlike with StopSource. The failure is
// logged, yet the call returns true and the manager leaves Playing, so a component that fails to
// stop cannot keep the player running.
TEST(StateStop, FailingStopWork_StillStops) {
  StateFixture f;
  f.DriveTo(Start::kPlaying);
  platform::testing::ScopedLogCapture log;
  EXPECT_TRUE(f.manager.ProcessEventStop(devent::Stop([] { return false; })));
  EXPECT_TRUE(log.Contains("Stop Operation failed", LOG_PRIO_ERROR));
  EXPECT_EQ(f.manager.GetState(), State::kIdle);
  EXPECT_FALSE(f.manager.IsPlaying());
}

// An exception from the work is caught by the manager and handled like a false return. StopSource
// is therefore refused and stays in kPlaying, while Stop with the same throwing work still goes
// through.
TEST(StateStop, ThrowingStopWork_CountsAsFailed) {
  StateFixture f;
  f.DriveTo(Start::kPlaying);
  platform::testing::ScopedLogCapture log;
  auto throwing = []() -> bool { throw std::runtime_error("source gone"); };
  // The empty first argument is the delete step; it is not needed, because the work throws before
  // that step's turn.
  EXPECT_FALSE(f.manager.ProcessEventStop(devent::StopSource({}, throwing)));
  EXPECT_EQ(f.manager.GetInternalState(), kPlaying);
  EXPECT_TRUE(f.manager.ProcessEventStop(devent::Stop(throwing)));
  // One error for each of the two events, and the text of the exception is in the log as well.
  EXPECT_EQ(log.Count("Stop Operation failed", LOG_PRIO_ERROR), 2u);
  EXPECT_TRUE(log.Contains("source gone", LOG_PRIO_ERROR));
  EXPECT_EQ(f.manager.GetState(), State::kIdle);
}

TEST(StateStop, AfterStop_EveryEventIsRefusedWithoutRunningOrLogging) {
  StateFixture f;
  f.DriveTo(Start::kPlaying);
  // A seek is accepted first so that the stop happens with one under way, and the IsSeeking check
  // below shows that it does not survive the stop.
  ASSERT_TRUE(f.Send(Kind::kSeek));
  ASSERT_TRUE(f.manager.ProcessEventStop(devent::Stop()));
  // StopCompleted.
  EXPECT_FALSE(f.manager.IsPlaying());
  EXPECT_FALSE(f.manager.IsSeeking());
  // Capturing starts only after the stop, so the log check covers nothing but the refused events.
  platform::testing::ScopedLogCapture log;
  int calls = 0;
  auto op = [&] {
    ++calls;
    return true;
  };
  // kClose is in the list too: sent through ProcessEvent it is refused like the others. A close
  // after a stop has to go through DStateManager::Stop, as the next test does.
  for (Kind kind : {Kind::kOpen, Kind::kStart, Kind::kPause, Kind::kResume, Kind::kSeek,
                    Kind::kRestore, Kind::kSelectTrack, Kind::kStopSource, Kind::kPrepareSource,
                    Kind::kOpenNextURL, Kind::kClose}) {
    EXPECT_FALSE(f.Send(kind, op)) << static_cast<int>(kind);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(log.Contains("ProcessEventInternal_"));
  EXPECT_EQ(f.manager.GetState(), State::kIdle);
}

// Only the stop paths still reach the machine after a stop; Inactive answers
// "handled" to them without running anything.
TEST(StateStop, Inactive_SwallowsEverythingButClose) {
  StateFixture f;
  f.DriveTo(Start::kPlaying);
  ASSERT_TRUE(f.manager.ProcessEventStop(devent::Stop()));
  int delete_calls = 0;
  int stop_work_calls = 0;
  // The event is reported as handled although Inactive makes no transition for it, hence true here
  // with a delete step that was not called.
  EXPECT_TRUE(f.manager.ProcessEventStop(devent::StopSource(
      [&] {
        ++delete_calls;
        return true;
      },
      [&] {
        ++stop_work_calls;
        return true;
      })));
  EXPECT_EQ(delete_calls, 0);
  EXPECT_EQ(stop_work_calls, 1);  // the stop work itself runs before the machine
  EXPECT_TRUE(f.manager.ProcessEventStop(devent::Stop()));
  EXPECT_EQ(f.manager.GetState(), State::kIdle);
  EXPECT_TRUE(f.listener.Names().empty());

  int close_calls = 0;
  // Close is the one event that leads out of Inactive. Its operation runs once, and afterwards the
  // machine is no longer activated and the state is kNone.
  f.manager.Stop(devent::Close([&] {
    ++close_calls;
    return true;
  }));
  EXPECT_EQ(close_calls, 1);
  EXPECT_EQ(f.manager.GetState(), State::kNone);
  EXPECT_FALSE(f.manager.IsActivated());
}

// One row of the close table: where the manager is driven, whether a Stop precedes the close, and
// how often the close operation is expected to run. From SourceReady, for example, it runs once
// without a stop and twice after one.
struct CloseCase {
  const char* name;
  Start from;
  bool stop_first;
  int close_calls;  // the close operation may run twice
};

// Lets gtest print a failing parameter by its name and not as raw bytes.
std::ostream& operator<<(std::ostream& os, const CloseCase& c) { return os << c.name; }

class StateCloseTest : public ::testing::TestWithParam<CloseCase> {};

// Whatever the starting row, the manager must end in kNone, stopped and not playing. Only the
// number of close operation calls differs between rows.
TEST_P(StateCloseTest, Close_ReachesNone) {
  const CloseCase& c = GetParam();
  StateFixture f;
  f.DriveTo(c.from);
  if (c.stop_first) {
    ASSERT_TRUE(f.manager.ProcessEventStop(devent::Stop()));
  }
  platform::testing::ScopedLogCapture log;
  int calls = 0;
  f.manager.Stop(devent::Close([&] {
    ++calls;
    return true;
  }));
  EXPECT_EQ(calls, c.close_calls);
  EXPECT_EQ(f.manager.GetState(), State::kNone);
  EXPECT_TRUE(f.manager.IsStopped());
  EXPECT_FALSE(f.manager.IsPlaying());
  // That message belongs to a close that gave up, so its absence shows that kNone was really
  // reached and not merely reported after a timeout.
  EXPECT_FALSE(log.Contains("waiting the state to none"));
  // A closed manager refuses even Open; StateReset shows that Reset is what makes it accept events
  // again.
  EXPECT_FALSE(f.Send(Kind::kOpen));
}

// Ready and the later states appear only with stop_first set, because a close alone does not leave
// Ready, as CloseWithoutStopFromReady_GivesUpWaiting checks. The names become part of the test
// names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    FromEachState, StateCloseTest,
    ::testing::Values(CloseCase{"None", Start::kNone, false, 0},
                      CloseCase{"Idle", Start::kIdle, false, 0},
                      CloseCase{"SourceReady", Start::kSourceReady, false, 1},
                      CloseCase{"StoppedIdle", Start::kIdle, true, 1},
                      CloseCase{"StoppedSourceReady", Start::kSourceReady, true, 2},
                      CloseCase{"StoppedReady", Start::kReady, true, 1},
                      CloseCase{"StoppedPlaying", Start::kPlaying, true, 1},
                      CloseCase{"StoppedPaused", Start::kPaused, true, 1},
                      CloseCase{"StoppedSourceInitialized", Start::kSourceInitialized, true, 1},
                      CloseCase{"StoppedNextSourceReady", Start::kNextSourceReady, true, 1}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// A close without the stop first cannot leave Ready; it must not hang.
TEST(StateClose, CloseWithoutStopFromReady_GivesUpWaiting) {
  StateFixture f;
  f.DriveTo(Start::kReady);
  platform::testing::ScopedLogCapture log;
  int calls = 0;
  f.manager.Stop(devent::Close([&] {
    ++calls;
    return true;
  }));
  // Ready does not take the close, so its operation is never run. The manager logs that it gave up
  // waiting and still ends up stopped.
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(
      log.Contains("waiting the state to none before stopping state-machine", LOG_PRIO_ERROR));
  EXPECT_TRUE(f.manager.IsStopped());
}

// Closing drops part of the listener binding, and Reset does not bring it back. The test closes,
// reopens without registering, and then registers again to show which callbacks arrive in each
// phase.
TEST(StateClose, AfterClose_OnlyOnActiveStaysBoundUntilTheNextRegistration) {
  StateFixture f;
  f.DriveTo(Start::kPlaying);
  ASSERT_TRUE(f.manager.ProcessEventStop(devent::Stop()));
  f.manager.Stop(devent::Close());
  // A second close finds the machine already left and does nothing.
  platform::testing::ScopedLogCapture log;
  int calls = 0;
  f.manager.Stop(devent::Close([&] {
    ++calls;
    return true;
  }));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(log.Contains("no transition"));

  // Reset alone makes the manager usable again; RegisterListener is left out here so that the
  // remaining binding can be observed.
  f.manager.Reset();
  ASSERT_TRUE(f.Send(Kind::kOpen));
  ASSERT_TRUE(f.Send(Kind::kPrepareSource));
  ASSERT_TRUE(f.Send(Kind::kPrepareRenderer));
  ASSERT_TRUE(f.Send(Kind::kStart));
  // A Start with a registered listener raises "playing", as StateReset shows. Here four accepted
  // events up to Start leave just "active".
  EXPECT_EQ(f.listener.Names(), std::vector<std::string>{"active"});

  // Registering does not clear the log, so "active" stays in front. Pause and Resume together add
  // a single "playing", which shows that this callback is bound again.
  f.manager.RegisterListener(&f.listener);
  ASSERT_TRUE(f.Send(Kind::kPause));
  ASSERT_TRUE(f.Send(Kind::kResume));
  EXPECT_EQ(f.listener.Names(), (std::vector<std::string>{"active", "playing"}));
}

TEST(StateReset, OpenAfterClose_StartsOver) {
  StateFixture f;
  f.DriveTo(Start::kSourceInitialized);
  ASSERT_TRUE(f.manager.ProcessEventStop(devent::Stop()));
  f.manager.Stop(devent::Close());
  // Needed for the "playing" at the end, since the close before it unbound that callback.
  f.manager.RegisterListener(&f.listener);
  f.manager.Reset();
  EXPECT_FALSE(f.manager.IsStopped());
  EXPECT_EQ(f.manager.GetInternalState(), kNone);
  // DriveTo begins with Open and so needs a manager in kNone, which the two checks above have just
  // confirmed. It also clears the log, leaving only what the Start below raises.
  f.DriveTo(Start::kReady);  // throws if any step is refused
  ASSERT_TRUE(f.Send(Kind::kStart));
  EXPECT_EQ(f.listener.Names(), std::vector<std::string>{"playing"});
}

}  // namespace
}  // namespace state_test
}  // namespace orvex
