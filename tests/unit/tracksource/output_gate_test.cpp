/*
 * Checks when the gate lets a sample through, keeps its thread waiting, or turns it into a drop.
 * WaitAsync runs a blocking Wait on another thread, with a predicate that compares the sample's
 * epoch with epoch_ and a reporter that fills reports_. The tests change the gate from the main
 * thread and follow the effect through the future, with Held for a waiter that is still blocked
 * and Get for its verdict.
 */
#include "stream/output_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace orvex {
namespace stream {
namespace {

class OutputGateTest : public ::testing::Test {
 protected:
  // Opens the gate, so a sample is held only for the reason a test sets up.
  void SetUp() override { gate_.SetHeld(false); }
  // Runs one Wait() on its own thread, as a demuxer output thread would.
  std::future<OutputGate::Verdict> WaitAsync(uint64_t pts_ms, uint64_t epoch = 0) {
    return std::async(std::launch::async, [this, pts_ms, epoch] {
      return gate_.Wait(
          pts_ms, [this, epoch] { return epoch_.load() == epoch; },
          [this](uint64_t at) {
            std::lock_guard<std::mutex> lock(mutex_);
            reports_.push_back(at);
          });
    });
  }
  // A waiter that has not returned after a short while is held (a returned
  // one is a failure whatever the machine's speed).
  static bool Held(std::future<OutputGate::Verdict>& f) {
    return f.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
  }
  static OutputGate::Verdict Get(std::future<OutputGate::Verdict>& f) {
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
  }
  std::vector<uint64_t> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

  OutputGate gate_;
  std::atomic<uint64_t> epoch_{0};
  std::mutex mutex_;  // protects reports_
  std::vector<uint64_t> reports_;
};

TEST_F(OutputGateTest, HoldAndPauseKeepSamplesUntilReleased) {
  // Holding and pausing are separate switches; each is set and cleared by itself to show that
  // either one is enough to block.
  for (bool hold : {true, false}) {
    SCOPED_TRACE(hold ? "held before start" : "paused");
    if (hold) gate_.SetHeld(true); else gate_.SetPaused(true);
    auto waiting = WaitAsync(100);
    EXPECT_TRUE(Held(waiting));
    if (hold) gate_.SetHeld(false); else gate_.SetPaused(false);
    EXPECT_EQ(Get(waiting), OutputGate::Verdict::kDeliver);
  }
}

TEST_F(OutputGateTest, StopPositionHoldsLaterSamplesAndReportsOnceUntilRearmed) {
  gate_.SetStopPosition(2000);
  // The stop position itself is already held: 1999 passes, 2000 does not.
  auto before = WaitAsync(1999);
  EXPECT_EQ(Get(before), OutputGate::Verdict::kDeliver);
  auto first = WaitAsync(2000);
  auto second = WaitAsync(2040);
  EXPECT_TRUE(Held(first));
  EXPECT_TRUE(Held(second));
  // Two samples wait beyond the position, yet there is a single report.
  EXPECT_EQ(Reports(), std::vector<uint64_t>{2000});
  gate_.SetStopPosition(OutputGate::kNoStopPosition);
  EXPECT_EQ(Get(first), OutputGate::Verdict::kDeliver);
  EXPECT_EQ(Get(second), OutputGate::Verdict::kDeliver);

  // After a seek the same position is reported again.
  gate_.SetStopPosition(2000);
  // Allows a second report for a position that was already reported; the new entry is again the
  // position 2000, not the waiting sample's 2500.
  gate_.RearmStopReport();
  auto again = WaitAsync(2500);
  EXPECT_TRUE(Held(again));
  EXPECT_EQ(Reports(), (std::vector<uint64_t>{2000, 2000}));
  gate_.Stop();
  EXPECT_EQ(Get(again), OutputGate::Verdict::kDrop);
}

TEST_F(OutputGateTest, StaleEpochAndStopReleaseHeldSamplesAsDrops) {
  gate_.SetPaused(true);
  auto flushed = WaitAsync(0, 0);
  EXPECT_TRUE(Held(flushed));
  epoch_.fetch_add(1);
  // Comes after the epoch change, so that the woken waiter tests its predicate against the new
  // value. Changing the atomic alone would not wake a blocked thread.
  gate_.Wake();
  EXPECT_EQ(Get(flushed), OutputGate::Verdict::kDrop);

  // This sample has the current epoch 1 and the gate is still paused, so only Stop can turn it
  // into a drop.
  auto stopped = WaitAsync(0, 1);
  EXPECT_TRUE(Held(stopped));
  gate_.Stop();
  EXPECT_EQ(Get(stopped), OutputGate::Verdict::kDrop);
  EXPECT_TRUE(gate_.IsStopped());
  auto late = WaitAsync(0, 1);
  EXPECT_EQ(Get(late), OutputGate::Verdict::kDrop) << "nothing passes a stopped gate";
}

}  // namespace
}  // namespace stream
}  // namespace orvex
