// The application's rate above normal on live: once the position reaches
// the live edge, playback returns to 1.0x as any rate change does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "latency_fixture.h"

namespace orvex {
namespace testing {
namespace {

constexpr uint64_t kEdgeMs = 60000;
const char* const kWatching = "on live: watching for the live edge";
const char* const kStatus = "[LLTASK] state[";

class LiveEdgeTest : public LatencyTest {
 protected:
  LiveEdgeTest() {
    source_->Configure([](FakeTrackSource::Script& s) {
      s.streaming_properties["GET_LIVE_DURATION"] = "50000|" + std::to_string(kEdgeMs);
    });
  }
  size_t WindowQueries() const {
    size_t n = 0;
    for (const std::string& key : SourceArgs("GetStreamingProperty")) n += key == "GET_LIVE_DURATION";
    return n;
  }
  // Several checks of the edge have passed.
  void WaitForChecks(size_t more) {
    const size_t target = WindowQueries() + more;
    while (WindowQueries() < target) {
      ASSERT_TRUE(source_->Log().WaitForCount("GetStreamingProperty",
                                              source_->CountOf("GetStreamingProperty") + 1));
    }
  }
};

struct EdgeCase {
  const char* name;
  bool capable;
  double rate;
  const char* call;  // renderer call that sets a rate
  std::vector<std::string> expected;
};

class FastOnLive : public LiveEdgeTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(FastOnLive, ReturnsToNormalSpeedAtTheLiveEdgeOnly) {
  const EdgeCase& c = GetParam();
  renderer_->Configure([&c](FakeTrackRenderer::Script& s) { s.rate_change_capable = c.capable; });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  const size_t seek_done_before = listener_.CountOf("OnSeekDone");
  ASSERT_TRUE(player_->SetPlaybackRate(c.rate));
  EXPECT_TRUE(logs_.Contains(kWatching));
  // Behind the edge the rate holds.
  ASSERT_NO_FATAL_FAILURE(WaitForChecks(3));
  PlayingAt(kEdgeMs - 1);
  ASSERT_NO_FATAL_FAILURE(WaitForChecks(3));
  EXPECT_EQ(1u, RendererArgs(c.call).size());
  PlayingAt(kEdgeMs);
  ASSERT_TRUE(WaitForLog("live edge 60000 ms reached at rate"));
  ASSERT_TRUE(renderer_->Log().WaitForCount(c.call, 2));
  // The watch is over with the fast rate: the monitor ends.
  DashPlayerPeer(*player_).WaitForTask(DTaskSet::TaskId::kLatencyMonitor);
  EXPECT_EQ(c.expected, RendererArgs(c.call));
  PlayerMemento memento;
  ASSERT_TRUE(player_->GetMemento(&memento));
  EXPECT_EQ(1.0, memento.current_playback_rate);
  player_->Stop();
  // A rate change is no seek the application asked for.
  EXPECT_EQ(seek_done_before, listener_.CountOf("OnSeekDone"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Renderers, FastOnLive,
    ::testing::Values(
        EdgeCase{"RendererRate", true, 2.0, "SetPlaybackRate", {"2,0", "1,0"}},
        EdgeCase{"SeekAtTheRate", false, 1.5, "Seek", {"50000,1.5,0", "60000,1,0"}}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });
// clang-format on

TEST_F(LiveEdgeTest, NormalOrSlowerRatesAndOnDemandAreNotWatched) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  ASSERT_TRUE(player_->SetPlaybackRate(0.5));
  ASSERT_TRUE(player_->SetPlaybackRate(1.0));
  EXPECT_FALSE(logs_.Contains(kWatching));
  ASSERT_TRUE(player_->Stop());
  source_->Configure([](FakeTrackSource::Script& s) { s.live = false; });
  ASSERT_TRUE(player_->Close());
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  ASSERT_TRUE(player_->SetPlaybackRate(2.0));
  EXPECT_FALSE(logs_.Contains(kWatching));
  EXPECT_EQ("2,0", RendererArgs("SetPlaybackRate").back());
}

TEST_F(LiveEdgeTest, DurationOnLiveIsWhereTheWindowEnds) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1:1/manifest.mpd"));
  ASSERT_TRUE(player_->Prepare());
  int64_t duration = 0;
  ASSERT_TRUE(player_->GetDuration(&duration));
  EXPECT_EQ(static_cast<int64_t>(kEdgeMs), duration);
  // The source's own answer (no duration on live) is not asked for.
  EXPECT_EQ(0u, source_->CountOf("GetDuration"));
  for (const char* window : {"", "junk", "70000|60000", "-1|60000", "50000|"}) {
    source_->Configure([window](FakeTrackSource::Script& s) {
      s.streaming_properties["GET_LIVE_DURATION"] = window;
    });
    duration = -1;
    EXPECT_FALSE(player_->GetDuration(&duration)) << window;
    EXPECT_EQ(-1, duration) << window;
  }
  // On demand: the source's duration.
  ASSERT_TRUE(player_->Stop());
  ASSERT_TRUE(player_->Close());
  source_->Configure([](FakeTrackSource::Script& s) {
    s.live = false;
    s.duration_ms = 45000;
  });
  ASSERT_TRUE(player_->Open("http://127.0.0.1:1/manifest.mpd"));
  ASSERT_TRUE(player_->Prepare());
  ASSERT_TRUE(player_->GetDuration(&duration));
  EXPECT_EQ(45000, duration);
}

TEST_F(LiveEdgeTest, ApplicationSeekBackHoldsTheCatchUpUntilASeekToLive) {
  // Playing at 50000, 2000 behind the clock, the edge at 60000 (10000
  // behind the clock: a time-shift window of 10 s before it).
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  LatencyIs(2000);
  SwitchOn();
  // Catching from 4000 behind: 1.5x, undone by the seek back.
  LatencyIs(4000);
  ASSERT_TRUE(WaitForRendererRate("1.5,1"));
  ASSERT_TRUE(player_->Seek(45000));  // 9000 behind the clock: 2.0x by the rules
  EXPECT_TRUE(logs_.Contains("catch-up held until a seek to live"));
  ASSERT_TRUE(WaitForRendererRate("1,0"));
  const size_t status = logs_.Count(kStatus);
  ASSERT_TRUE(WaitForLog(kStatus, status + 4));
  EXPECT_EQ((std::vector<std::string>{"1.5", "1"}), SourceArgs("SetCatchUpRate"));
  EXPECT_EQ("9000", player_->GetStreamingProperty("CUR_LATENCY"));
  // A second step, still behind the edge: held.
  ASSERT_TRUE(player_->Seek(48000));
  ASSERT_TRUE(WaitForLog(kStatus, logs_.Count(kStatus) + 3));
  EXPECT_EQ(2u, source_->CountOf("SetCatchUpRate"));
  // Back to live (within a second of the edge): the rules apply again.
  ASSERT_TRUE(player_->Seek(59500));
  EXPECT_TRUE(logs_.Contains("at the live edge: catch-up resumes"));
  LatencyIs(4000 + 59500 - 50000);  // 4000 behind at the new position
  ASSERT_TRUE(WaitForRendererRate("1.5,1"));
}

DecoderInputBuffer::Ptr VideoAt(uint64_t pts_ms, uint64_t duration_ms) {
  GstBuffer* media = gst_buffer_new();
  GST_BUFFER_PTS(media) = pts_ms * GST_MSECOND;
  GST_BUFFER_DURATION(media) = duration_ms * GST_MSECOND;
  return DecoderInputBuffer::Create(kTrackTypeVideo, media);
}

TEST_F(LiveEdgeTest, PlayingTimeNeverPassesTheMediaGivenToTheRenderer) {
  // Rate changes by seeking, as on a renderer without instant rate change.
  renderer_->Configure([](FakeTrackRenderer::Script& s) { s.rate_change_capable = false; });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  uint64_t time_ms = 0;
  ASSERT_TRUE(source_->Deliver(VideoAt(51960, 40)));
  PlayingAt(51000);
  ASSERT_TRUE(player_->GetPlayingTime(&time_ms));
  EXPECT_EQ(51000u, time_ms);
  // A stall: the renderer's clock runs on without data.
  PlayingAt(90000);
  ASSERT_TRUE(player_->GetPlayingTime(&time_ms));
  EXPECT_EQ(52000u, time_ms);
  // A catch-up rate change during the stall seeks from what was shown, not
  // from where the clock ran to; after its flush nothing counts as given.
  ASSERT_TRUE(player_->SetPlaybackRate(1.5));
  EXPECT_EQ("52000,1.5,0", RendererArgs("Seek").back());
  renderer_->JoinRaised();  // the seek has completed: the renderer's time counts
  PlayingAt(70000);
  ASSERT_TRUE(player_->GetPlayingTime(&time_ms));
  EXPECT_EQ(52000u, time_ms);
  // Data again: the position follows the renderer up to it.
  ASSERT_TRUE(source_->Deliver(VideoAt(52000, 40)));
  PlayingAt(52030);
  ASSERT_TRUE(player_->GetPlayingTime(&time_ms));
  EXPECT_EQ(52030u, time_ms);
}

}  // namespace
}  // namespace testing
}  // namespace orvex
