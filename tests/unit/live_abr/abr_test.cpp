/*
 * Tests the two halves of bitrate adaptation: an estimator that turns download sizes and times
 * into bits per second, and a function that picks a ladder entry from such an estimate. The
 * estimator is fed samples and read back, including from two threads at once. The choice is
 * checked as a table of inputs, where estimate, buffer level, caps and the entry now playing
 * decide the index returned. An estimate of 0 stands for "nothing measured yet" in both halves.
 */
#include "abr/abr.h"

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvex {
namespace abr {
namespace {

constexpr uint64_t kMB = 1000 * 1000;

TEST(ThroughputEstimator, IgnoresLatencyDominatedSamples) {
  ThroughputEstimator e;
  EXPECT_EQ(e.EstimateBps(), 0.0);
  e.AddSample(10 * 1024, 0.5);    // under 16 KiB
  e.AddSample(kMB, 0.001);        // under 5 ms
  e.AddSample(kMB, -1.0);         // nonsense
  EXPECT_EQ(e.EstimateBps(), 0.0);
  // 1,000,000 bytes in one second are 8,000,000 bits per second.
  e.AddSample(kMB, 1.0);
  // One sample is the estimate: the zero start does not pull it down.
  EXPECT_NEAR(e.EstimateBps(), 8e6, 1.0);
  e.Reset();
  EXPECT_EQ(e.EstimateBps(), 0.0);
}

// After a steady 8 Mbit/s, a slow download lowers the estimate at once (the
// fast average) while a burst raises it only a little (the slow one).
TEST(ThroughputEstimator, FallsFastAndRisesSlowly) {
  struct Case {
    const char* name;
    uint64_t bytes;
    // Open bounds instead of exact figures, so the averages' weights can be tuned. The slow
    // download must pull 8e6 below 6.8e6 without dropping to the sample's own 2e6.
    double low, high;
  } cases[] = {
      {"one download at 2 Mbit/s", kMB / 4, 2e6, 6.8e6},
      {"one download at 32 Mbit/s", 4 * kMB, 8e6, 13e6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThroughputEstimator e;
    // Ten equal samples settle the averages at 8e6, so the next sample's effect is measured from a
    // known level.
    for (int i = 0; i < 10; ++i) e.AddSample(kMB, 1.0);
    EXPECT_NEAR(e.EstimateBps(), 8e6, 1.0);
    e.AddSample(c.bytes, 1.0);
    EXPECT_GT(e.EstimateBps(), c.low);
    EXPECT_LT(e.EstimateBps(), c.high);
  }
}

TEST(ThroughputEstimator, TakesSamplesFromAnyThread) {
  ThroughputEstimator e;
  auto writer = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200; ++i) e.AddSample(kMB, 0.5);
  });
  double seen = 0;
  // Every sample is worth 16e6, so a read during the writes should give 0 or about 16e6; a larger
  // value would point to a torn or half-updated state.
  for (int i = 0; i < 200; ++i) seen = std::max(seen, e.EstimateBps());
  // Waits for the writer, so the final estimate below includes its samples. The reader may have
  // finished before the first one, which is why seen has just an upper limit.
  writer.get();
  EXPECT_NEAR(e.EstimateBps(), 16e6, 1.0);
  EXPECT_LE(seen, 16e6 + 1.0);
}

TEST(ChooseRepresentation, PicksByEstimateBufferAndCaps) {
  // Deliberately not sorted: indices 0..3 are 2.5M/720p, 400k/360p, 5M/1080p, 1.2M/540p.
  const std::vector<Candidate> ladder = {
      {2500000, 1280, 720}, {400000, 640, 360}, {5000000, 1920, 1080}, {1200000, 960, 540}};
  // A cap of 0 means no limit in that dimension.
  const Caps none;
  struct Case {
    const char* name;
    Caps caps;
    double estimate;
    int64_t buffer, target;
    int current;
    // An index into the unsorted ladder, so 1 is the lowest entry and 2 the highest. With an
    // estimate of 3.4M, an empty buffer allows 0.7 of it, 2.38M, which gives index 3 (1.2M); a
    // full one allows 0.9, 3.06M, which gives index 0 (2.5M).
    int expected;
  } cases[] = {
      {"startup without estimate: lowest", none, 0, 0, 20000, -1, 1},
      {"no estimate keeps the current one", none, 0, 0, 20000, 0, 0},
      {"empty buffer: 0.7 of 10M fits 5M", none, 10e6, 0, 20000, -1, 2},
      {"empty buffer: 0.7 of 4M fits 2.5M", none, 4e6, 0, 20000, -1, 0},
      {"empty buffer: 0.7 of 3.4M is below 2.5M", none, 3.4e6, 0, 20000, -1, 3},
      {"full buffer: 0.9 of 3.4M fits 2.5M", none, 3.4e6, 20000, 20000, -1, 0},
      {"up-switch waits for buffer", none, 10e6, 4000, 20000, 3, 3},
      {"up-switch at half the target", none, 10e6, 10000, 20000, 3, 2},
      {"up-switch at 8 s whatever the target", none, 10e6, 8000, 60000, 3, 2},
      {"down-switch at once", none, 1e6, 2000, 20000, 2, 1},
      {"estimate under the lowest: lowest", none, 1e5, 0, 20000, 2, 1},
      {"bandwidth cap", {3000000, 0, 0}, 10e6, 20000, 20000, -1, 0},
      {"height cap", {0, 0, 540}, 10e6, 20000, 20000, -1, 3},
      {"width cap", {0, 640, 0}, 10e6, 20000, 20000, -1, 1},
      {"nothing fits the cap: lowest", {100000, 0, 0}, 10e6, 20000, 20000, 2, 1},
      {"current above a new cap, no estimate", {0, 0, 540}, 0, 0, 20000, 2, 1},
      {"current above a new cap, thin buffer", {0, 0, 720}, 10e6, 0, 20000, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A current of -1 means nothing has been chosen yet, so the wait for buffer before an
    // up-switch does not apply.
    EXPECT_EQ(ChooseRepresentation(ladder, c.caps, c.estimate, c.buffer, c.target, c.current),
              c.expected);
  }
}

TEST(ChooseRepresentation, ResolutionCapsLeaveAudioAlone) {
  const std::vector<Candidate> audio = {{64000, 0, 0}, {128000, 0, 0}};
  EXPECT_EQ(ChooseRepresentation(audio, {0, 640, 360}, 1e6, 10000, 20000, -1), 1);
  // With no candidates there is no index to give, and the result is -1.
  EXPECT_EQ(ChooseRepresentation({}, Caps{}, 1e6, 10000, 20000, -1), -1);
}

}  // namespace
}  // namespace abr
}  // namespace orvex
