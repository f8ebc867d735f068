// The source change: deferral of track selections, the exit back to Ready and
// the stop check the change task relies on.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>
#include <thread>

#include "platform/log_capture.h"
#include "state_test_util.h"

namespace orvex {
namespace state_test {
namespace {

using Result = DStateManager::ProcessResult;
constexpr auto kGenerous = std::chrono::seconds(10);

TEST(StateChangeSource, SelectTrackDuringChange_SucceedsButNeverRuns) {
  StateFixture f;
  f.DriveTo(Start::kPlaying);
  int select_calls = 0;
  auto select = [&] {
    ++select_calls;
    return true;
  };
  ASSERT_TRUE(f.Send(Kind::kStopSource));
  EXPECT_TRUE(f.Send(Kind::kSelectTrack, select));  // deferred in SourceStopped
  ASSERT_TRUE(f.Send(Kind::kInitializeSource));     // retried: deferred again
  EXPECT_TRUE(f.Send(Kind::kSelectTrack, select));  // deferred in SourceInitialized
  int prepare_calls = 0;
  ASSERT_TRUE(f.Send(Kind::kPrepareSource, [&] {
    ++prepare_calls;
    return true;
  }));  // retried at the exit: dropped
  EXPECT_EQ(select_calls, 0);
  EXPECT_EQ(prepare_calls, 1);
  EXPECT_EQ(f.manager.GetInternalState(), kReady);
  EXPECT_EQ(f.listener.Names(), std::vector<std::string>{"change_source_done"});

  // Nothing left over runs with the next selection, which now runs itself.
  EXPECT_TRUE(f.Send(Kind::kSelectTrack, select));
  EXPECT_EQ(select_calls, 1);
}

TEST(StateChangeSource, SecondChange_StartsFromSourceStoppedWithEmptyQueue) {
  StateFixture f;
  f.DriveTo(Start::kReady);
  int select_calls = 0;
  auto select = [&] {
    ++select_calls;
    return true;
  };
  // First change abandoned half-way by a stop-source: back to SourceStopped.
  ASSERT_TRUE(f.Send(Kind::kStopSource));
  ASSERT_TRUE(f.Send(Kind::kInitializeSource));
  EXPECT_TRUE(f.Send(Kind::kSelectTrack, select));
  int delete_calls = 0;
  ASSERT_TRUE(f.Send(Kind::kStopSource, [&] {
    ++delete_calls;
    return true;
  }));
  EXPECT_EQ(delete_calls, 1);
  EXPECT_EQ(f.manager.GetInternalState(), kSourceStopped);
  ASSERT_TRUE(f.Send(Kind::kInitializeSource));
  ASSERT_TRUE(f.Send(Kind::kPrepareSource));
  EXPECT_EQ(f.manager.GetInternalState(), kReady);
  // Entering again later starts in SourceStopped (no history).
  ASSERT_TRUE(f.Send(Kind::kStopSource));
  EXPECT_EQ(f.manager.GetInternalState(), kSourceStopped);
  EXPECT_EQ(select_calls, 0);
}

TEST(StateChangeSource, ResetDuringChange_DropsDeferredSelections) {
  StateFixture f;
  f.DriveTo(Start::kSourceInitialized);
  int select_calls = 0;
  EXPECT_TRUE(f.Send(Kind::kSelectTrack, [&] {
    ++select_calls;
    return true;
  }));
  f.manager.Reset();
  EXPECT_EQ(f.manager.GetInternalState(), kNone);
  f.DriveTo(Start::kSourceInitialized);
  ASSERT_TRUE(f.Send(Kind::kPrepareSource));
  EXPECT_EQ(f.manager.GetInternalState(), kReady);
  EXPECT_EQ(select_calls, 0);
}

struct StopCheckCase {
  const char* name;
  Start from;
  Kind event;
  bool op_result;
  bool earlier_request;  // a StopSource whose stop work failed left the request set
  bool clear_request;
  Result expected;
};

std::ostream& operator<<(std::ostream& os, const StopCheckCase& c) { return os << c.name; }

class StateStopCheckTest : public ::testing::TestWithParam<StopCheckCase> {};

TEST_P(StateStopCheckTest, ReportsWhetherAStopSourceCameIn) {
  const StopCheckCase& c = GetParam();
  StateFixture f;
  f.DriveTo(c.from);
  if (c.earlier_request) {
    platform::testing::ScopedLogCapture log;
    EXPECT_FALSE(f.manager.ProcessEventStop(devent::StopSource({}, [] { return false; })));
    EXPECT_TRUE(log.Contains("Stop Operation failed", LOG_PRIO_ERROR));
    ASSERT_EQ(f.manager.GetInternalState(), InternalOf(c.from));
  }
  const bool result = c.op_result;
  EXPECT_EQ(f.manager.ProcessEventWithStopCheck(*MakeEvent(c.event, [result] { return result; }),
                                                c.clear_request),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateStopCheckTest,
    ::testing::Values(StopCheckCase{"processed", Start::kSourceStopped, Kind::kInitializeSource,
                                    true, false, true, Result::kProcessed},
                      StopCheckCase{"guard_rejected", Start::kSourceStopped,
                                    Kind::kInitializeSource, false, false, true, Result::kFailed},
                      StopCheckCase{"no_row", Start::kSourceStopped, Kind::kPrepareSource, true,
                                    false, false, Result::kFailed},
                      StopCheckCase{"earlier_request_cleared", Start::kSourceStopped,
                                    Kind::kInitializeSource, true, true, true, Result::kProcessed},
                      StopCheckCase{"earlier_request_kept", Start::kSourceInitialized,
                                    Kind::kPrepareSource, true, true, false, Result::kStopped},
                      // A pending request wins over a rejecting guard.
                      StopCheckCase{"request_and_rejected", Start::kSourceInitialized,
                                    Kind::kPrepareSource, false, true, false, Result::kStopped}),
    [](const ::testing::TestParamInfo<StopCheckCase>& info) {
      return std::string(info.param.name);
    });

TEST(StateStopCheck, AfterStop_Fails) {
  StateFixture f;
  f.DriveTo(Start::kSourceStopped);
  ASSERT_TRUE(f.manager.ProcessEventStop(devent::Stop()));
  int calls = 0;
  EXPECT_EQ(f.manager.ProcessEventWithStopCheck(devent::InitializeSource([&] {
                                                  ++calls;
                                                  return true;
                                                }),
                                                true),
            Result::kFailed);
  EXPECT_EQ(calls, 0);
}

// The change task's prepare is interrupted by a StopSource from another
// thread: the stop work runs while the prepare holds the lock, the prepare
// learns about it, and the stop-source is processed afterwards.
TEST(StateStopCheck, StopSourceDuringPrepare_IsReportedAsStopped) {
  StateFixture f;
  f.DriveTo(Start::kSourceInitialized);
  std::promise<void> prepare_entered;
  std::promise<void> stop_work_done;
  auto stop_done = stop_work_done.get_future();
  auto prepare = std::async(std::launch::async, [&] {
    return f.manager.ProcessEventWithStopCheck(devent::PrepareSource([&] {
                                                 prepare_entered.set_value();
                                                 // Held in the source until the stop work ends it.
                                                 return stop_done.wait_for(kGenerous) ==
                                                        std::future_status::ready;
                                               }),
                                               false);
  });
  prepare_entered.get_future().wait();
  int delete_calls = 0;
  EXPECT_TRUE(f.manager.ProcessEventStop(devent::StopSource(
      [&] {
        ++delete_calls;
        return true;
      },
      [&] {
        stop_work_done.set_value();
        return true;
      })));
  ASSERT_EQ(prepare.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(prepare.get(), Result::kStopped);
  // The prepare reached Ready; the stop-source then took it back into a change.
  EXPECT_EQ(f.listener.Names(), std::vector<std::string>{"change_source_done"});
  EXPECT_EQ(delete_calls, 1);
  EXPECT_EQ(f.manager.GetInternalState(), kSourceStopped);
}

}  // namespace
}  // namespace state_test
}  // namespace orvex
