// Multi-period presentations (fixtures/dash/periods: short ffmpeg outputs,
// one Period each with its own BaseURL) through the track source and once
// through the player: the position runs on across every boundary, the end
// of stream comes once. Waits are bounded only to turn a hang into a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "orvex/orvex.h"
#include "support/http_server.h"
#include "support/live_simulator.h"
#include "support/playing_time.h"
#include "support/recording_listener.h"
#include "support/source_event_log.h"
#include "support/test_env.h"
#include "tracksource/tracksource.h"

namespace orvex {
namespace testing {
namespace {

using Entry = SourceEventLog::Entry;

struct PeriodsCase {
  const char* name;
  const char* manifest;
  int64_t duration_ms;
  // The mime type the video track changes to at a boundary; null: none.
  const char* video_change;
};

void PrintTo(const PeriodsCase& c, std::ostream* os) { *os << c.name; }

// Sample times of `type` in delivery order.
std::vector<int64_t> Times(const std::vector<Entry>& entries, TrackType type) {
  std::vector<int64_t> times;
  for (const auto& e : entries)
    if (e.kind == Entry::kSample && e.type == type) times.push_back(static_cast<int64_t>(e.pts_ms));
  return times;
}

// The largest step between consecutive times (they are in decode order,
// which for these streams without B-frames is presentation order).
int64_t LargestGap(const std::vector<int64_t>& times) {
  int64_t gap = 0;
  for (size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
  return gap;
}

class MultiPeriod : public ::testing::TestWithParam<PeriodsCase> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HttpServer>(FixturePath("dash/periods"));
    ASSERT_TRUE(server_->Start());
    source_ = TrackSource::CreateCompositor();
    source_->RegisterListener(&log_);
    source_->RegisterBufferListener(&log_);
  }
  void TearDown() override {
    source_.reset();
    server_->Stop();
  }
  SourceEventLog log_;
  std::unique_ptr<HttpServer> server_;
  TrackSource::Ptr source_;
};

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MultiPeriod,
    ::testing::Values(PeriodsCase{"TwoPeriods", "/two.mpd", 8000, nullptr},
                      PeriodsCase{"ThreeWithACodecChange", "/three.mpd", 12000, "video/x-h265"},
                      PeriodsCase{"SetsInAnotherOrder", "/reordered.mpd", 8000, nullptr}),
    [](const ::testing::TestParamInfo<PeriodsCase>& info) { return std::string(info.param.name); });

TEST_P(MultiPeriod, PlaysEveryPeriodInTimeAndEndsOnce) {
  const PeriodsCase& c = GetParam();
  ASSERT_TRUE(source_->AddSource(SourceType::kDash, server_->UrlFor(c.manifest), {}, 0));
  ASSERT_TRUE(source_->Prepare()) << log_.ErrorSummary();
  int64_t duration = 0;
  ASSERT_TRUE(source_->GetDuration(&duration));
  EXPECT_EQ(duration, c.duration_ms);
  ASSERT_TRUE(source_->Start());
  ASSERT_TRUE(log_.WaitUntil([&] { return log_.Count(Entry::kEos) > 0 || log_.HasErrors(); }))
      << "stuck at video " << Times(log_.Entries(), kTrackTypeVideo).back() << " ms";
  EXPECT_FALSE(log_.HasErrors()) << log_.ErrorSummary();
  const std::vector<Entry> entries = log_.Entries();
  for (TrackType type : {kTrackTypeVideo, kTrackTypeAudio}) {
    const std::vector<int64_t> times = Times(entries, type);
    ASSERT_FALSE(times.empty()) << "type " << type;
    // 10 fps video, ~21 ms AAC frames: a boundary adds no hole and no jump
    // back; the last sample is within a frame or two of the end.
    EXPECT_LE(times.front(), 100) << "type " << type;
    EXPECT_LE(LargestGap(times), 200) << "type " << type;
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << "type " << type;
    EXPECT_GE(times.back(), c.duration_ms - 250) << "type " << type;
    EXPECT_LT(times.back(), c.duration_ms + 100) << "type " << type;
  }
  if (c.video_change) {
    // Announced before the first sample of the new codec, on its own.
    size_t changes = 0;
    for (const auto& e : entries)
      if (e.kind == Entry::kTrackChange) {
        ++changes;
        EXPECT_EQ(e.type, kTrackTypeVideo);
        EXPECT_EQ(e.text, c.video_change);
      }
    EXPECT_EQ(changes, 1u);
  }
  EXPECT_EQ(log_.Count(Entry::kEos), 1u);
}

TEST_F(MultiPeriod, SeekIntoALaterPeriodPlaysFromThereToTheEnd) {
  ASSERT_TRUE(source_->AddSource(SourceType::kDash, server_->UrlFor("/three.mpd"), {}, 0));
  ASSERT_TRUE(source_->Prepare()) << log_.ErrorSummary();
  ASSERT_TRUE(source_->Start());
  ASSERT_TRUE(log_.WaitUntil([&] { return log_.Samples(kTrackTypeVideo) > 5; }));
  ASSERT_TRUE(source_->Seek(6000, 1.0));
  const size_t mark = log_.Mark(1);
  ASSERT_TRUE(log_.WaitUntil([&] { return log_.Count(Entry::kEos) > 0 || log_.HasErrors(); }));
  EXPECT_FALSE(log_.HasErrors()) << log_.ErrorSummary();
  std::vector<Entry> entries = log_.Entries();
  entries.erase(entries.begin(), entries.begin() + static_cast<long>(mark));
  const std::vector<int64_t> video = Times(entries, kTrackTypeVideo);
  ASSERT_FALSE(video.empty());
  EXPECT_GE(video.front(), 4000) << "from the segment holding 6 s";
  EXPECT_LE(video.front(), 6000);
  EXPECT_LE(LargestGap(video), 200);
  EXPECT_GE(video.back(), 11750);
  EXPECT_EQ(log_.Count(Entry::kEos), 1u);
}

// A live stream whose manifest adds a period while it plays: the streams
// move into it at its start, without a hole, and go on (no end of stream).
TEST(MultiPeriodLive, APeriodAddedByARefreshIsPlayedOnIntoWithoutAHole) {
  LiveSimulator::Options o;
  o.new_period_at = std::chrono::milliseconds(16000);
  o.minimum_update_period = std::chrono::milliseconds(1000);
  LiveSimulator sim(o);
  ASSERT_TRUE(sim.Start());
  SourceEventLog log;
  TrackSource::Ptr source = TrackSource::CreateCompositor();
  source->RegisterListener(&log);
  source->RegisterBufferListener(&log);
  ASSERT_TRUE(source->AddSource(SourceType::kDash, sim.ManifestUrl(), {}, 0));
  ASSERT_TRUE(source->Prepare()) << log.ErrorSummary();
  ASSERT_TRUE(source->Start());
  const int64_t split = o.new_period_at.count();
  auto past = [&](TrackType type) {
    const std::vector<int64_t> times = Times(log.Entries(), type);
    return !times.empty() && times.back() >= split + 2 * LiveSimulator::kSegmentMs;
  };
  ASSERT_TRUE(log.WaitUntil([&] { return (past(kTrackTypeVideo) && past(kTrackTypeAudio)) ||
                                         log.HasErrors(); }))
      << "stuck at video " << Times(log.Entries(), kTrackTypeVideo).back() << " ms";
  EXPECT_FALSE(log.HasErrors()) << log.ErrorSummary();
  const std::vector<Entry> entries = log.Entries();
  for (TrackType type : {kTrackTypeVideo, kTrackTypeAudio}) {
    const std::vector<int64_t> times = Times(entries, type);
    ASSERT_LT(times.front(), split) << "started in the first period";
    EXPECT_LE(LargestGap(times), 200) << "type " << type;
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << "type " << type;
  }
  EXPECT_EQ(log.Count(Entry::kEos), 0u);
  source.reset();
  sim.Stop();
}

// Through the player, with the headless renderer: the renderer's position
// crosses each boundary and the application hears of the end once.
class MultiPeriodPlayer : public ::testing::TestWithParam<PeriodsCase> {};

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MultiPeriodPlayer,
    ::testing::Values(PeriodsCase{"TwoPeriods", "/two.mpd", 8000, nullptr},
                      PeriodsCase{"SetsInAnotherOrder", "/reordered.mpd", 8000, nullptr},
                      PeriodsCase{"ThreeWithACodecChange", "/three.mpd", 12000, "video/x-h265"}),
    [](const ::testing::TestParamInfo<PeriodsCase>& info) { return std::string(info.param.name); });

TEST_P(MultiPeriodPlayer, PositionCrossesEveryBoundaryAndTheEndComesOnce) {
  const PeriodsCase& c = GetParam();
  setenv("ORVEX_HEADLESS", "1", 1);
  HttpServer server(FixturePath("dash/periods"));
  ASSERT_TRUE(server.Start());
  RecordingListener listener;
  Orvex::Ptr player = Orvex::Create(PlayerType::kDASH);
  ASSERT_TRUE(player);
  player->RegisterListener(&listener, nullptr);
  ASSERT_TRUE(player->Open(server.UrlFor(c.manifest)));
  ASSERT_TRUE(player->PrepareAsync());
  ASSERT_TRUE(listener.WaitFor("OnPrepareDone:1", 1, std::chrono::seconds(20)));
  ASSERT_TRUE(player->Start());
  for (int64_t boundary = 4000; boundary < c.duration_ms; boundary += 4000)
    ASSERT_TRUE(WaitPlayingTimeAtLeast(*player, static_cast<uint64_t>(boundary) + 500,
                                       std::chrono::seconds(20)))
        << "stuck at " << PlayingTimeOf(*player) << " ms before the boundary at " << boundary;
  ASSERT_TRUE(listener.WaitFor("OnEos", 1, std::chrono::seconds(20)))
      << "no end at " << PlayingTimeOf(*player) << " ms";
  EXPECT_GE(PlayingTimeOf(*player), static_cast<uint64_t>(c.duration_ms) - 1000);
  player->Stop();
  EXPECT_EQ(listener.CountOf("OnEos"), 1u);
  for (const auto& name : listener.Names()) {
    EXPECT_EQ(name.rfind("OnError", 0), std::string::npos) << name;
  }
  player->Close();
}

}  // namespace
}  // namespace testing
}  // namespace orvex
