// A storm of 200 seeks with short random gaps, issued the way the player
// issues them (hold the source, seek, release), on the 48 s fixture: the
// process survives, no error is reported, no sample from before a seek
// follows its completion, and playback continues to the end afterwards.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "support/http_server.h"
#include "support/source_event_log.h"
#include "support/test_env.h"
#include "tracksource/tracksource.h"

namespace orvex {
namespace testing {
namespace {

using Entry = SourceEventLog::Entry;
using std::chrono::milliseconds;

constexpr int kSeeks = 200;
constexpr int kSettleEvery = 20;  // every 20th seek waits until data flows again
constexpr uint64_t kSegmentMs = 2000;

uint64_t SegmentStart(uint64_t t) { return t / kSegmentMs * kSegmentMs; }

// Markers written around each seek, in the log's own order.
enum Phase { kBegin = 0, kSeekReturned = 1 };
int64_t MarkerOf(int seek, Phase phase) { return seek * 2 + phase; }

class EngineSeekStorm : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  void TearDown() override { server_.Stop(); }
  HttpServer server_{FixturePath("dash")};
};

TEST_P(EngineSeekStorm, TwoHundredSeeks_NeverDeliverFromBeforeASeekAndPlaybackGoesOn) {
  SourceEventLog log;
  TrackSource::Ptr source = TrackSource::CreateCompositor();
  source->RegisterListener(&log);
  source->RegisterBufferListener(&log);
  ASSERT_TRUE(source->AddSource(SourceType::kDash, server_.UrlFor(GetParam()), {}, 0));
  ASSERT_TRUE(source->Prepare());
  ASSERT_TRUE(source->Start());
  ASSERT_TRUE(log.WaitUntil([&] { return log.Samples(kTrackTypeVideo) > 10; }));

  std::mt19937 random(20240613);  // fixed: a failure replays the same storm
  std::uniform_int_distribution<uint64_t> target_of(0, 44999);
  std::uniform_int_distribution<int> gap_of(0, 30);
  std::vector<uint64_t> targets;
  std::vector<size_t> returned_at;  // log position of each seek's kSeekReturned marker
  for (int i = 0; i < kSeeks; ++i) {
    const uint64_t target = target_of(random);
    targets.push_back(target);
    log.Mark(MarkerOf(i, kBegin));
    ASSERT_TRUE(source->Pause());
    ASSERT_TRUE(source->Seek(target, 1.0)) << "seek " << i << " to " << target;
    returned_at.push_back(log.Mark(MarkerOf(i, kSeekReturned)));
    ASSERT_TRUE(source->Resume());
    if (i % kSettleEvery == kSettleEvery - 1 || i == kSeeks - 1) {
      // Settled: the seek completed and video flows from the target's segment.
      Entry first;
      ASSERT_TRUE(log.WaitUntil([&] {
        return log.FirstSampleFrom(returned_at.back(), kTrackTypeVideo, &first);
      })) << "no video after seek " << i;
      EXPECT_GE(first.pts_ms, SegmentStart(target)) << "seek " << i << " to " << target;
      EXPECT_LT(first.pts_ms, SegmentStart(target) + kSegmentMs)
          << "seek " << i << " to " << target;
    } else {
      std::this_thread::sleep_for(milliseconds(gap_of(random)));
    }
  }
  // Seeks near the end reach it (an end of stream each time, as the source
  // is not paced here); after the last seek it must be reached once more.
  const size_t after_storm = returned_at.back();
  auto ends_after_storm = [&] {
    size_t n = 0;
    const std::vector<Entry> entries = log.Entries();
    for (size_t i = after_storm; i < entries.size(); ++i) n += entries[i].kind == Entry::kEos;
    return n;
  };
  ASSERT_TRUE(log.WaitUntil([&] { return ends_after_storm() > 0 || log.HasErrors(); },
                            std::chrono::seconds(60)))
      << "playback did not go on to the end after the storm";
  source.reset();
  EXPECT_FALSE(log.HasErrors()) << log.ErrorSummary();
  EXPECT_EQ(ends_after_storm(), 1u);
  Entry last;
  ASSERT_TRUE(log.LastSample(kTrackTypeVideo, &last));
  EXPECT_GT(last.pts_ms, 46000u);

  // The first video sample after every OnSeekDone belongs to a seek in
  // effect at that moment: the last one whose Seek had returned, or the one
  // being issued. Anything earlier is data from before the seek.
  const std::vector<Entry> entries = log.Entries();
  size_t checked = 0;
  for (size_t p = 0; p < entries.size(); ++p) {
    if (entries[p].kind != Entry::kSeekDone) continue;
    size_t s = p + 1;
    while (s < entries.size() &&
           !(entries[s].kind == Entry::kSample && entries[s].type == kTrackTypeVideo))
      ++s;
    if (s == entries.size()) continue;
    int in_effect = -1;  // last seek returned before the sample
    bool next_begun = false;
    for (size_t q = 0; q < s; ++q) {
      if (entries[q].kind != Entry::kMarker) continue;
      const int seek = static_cast<int>(entries[q].value / 2);
      if (entries[q].value % 2 == kSeekReturned) {
        in_effect = seek;
        next_begun = false;
      } else if (seek == in_effect + 1) {
        next_begun = true;
      }
    }
    if (in_effect < 0) continue;
    const uint64_t pts = entries[s].pts_ms;
    bool ok = pts >= SegmentStart(targets[in_effect]);
    if (!ok && next_begun && in_effect + 1 < kSeeks)
      ok = pts >= SegmentStart(targets[in_effect + 1]);
    EXPECT_TRUE(ok) << "after seek " << in_effect << " to " << targets[in_effect]
                    << " the first video sample was at " << pts;
    ++checked;
  }
  EXPECT_GE(checked, static_cast<size_t>(kSeeks / kSettleEvery))
      << "every settled seek reports OnSeekDone";
}

INSTANTIATE_TEST_SUITE_P(Addressing, EngineSeekStorm,
                         ::testing::Values("/long/manifest-number.mpd", "/long/manifest.mpd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "Number" : "Timeline");
                         });

}  // namespace
}  // namespace testing
}  // namespace orvex
