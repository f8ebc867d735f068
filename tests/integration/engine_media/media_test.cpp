// Streams made by outside packagers, played end to end through the player
// with the real track source and renderer: WebM with VP9 and Opus (ffmpeg),
// MPEG-TS segments (GStreamer's dashsink), one file per stream indexed by a
// sidx (ffmpeg, SegmentBase). Each starts or seeks late in the stream and
// must play on from there to one end of stream, with both tracks and no
// error. Also what a manifest adds over such media: its events reach the
// application, and absurd numbers fail prepare cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvex/orvex.h"
#include "support/http_server.h"
#include "support/playing_time.h"
#include "support/recording_listener.h"
#include "support/test_env.h"

namespace orvex {
namespace {

using testing::FixturePath;
using testing::HttpServer;
using testing::RecordingListener;

constexpr std::chrono::milliseconds kTimeout{20000};

struct Case {
  const char* folder;  // under tests/fixtures/media
  int64_t duration_ms;
  int64_t start_ms;  // a seek before prepare (-1: none)
  int64_t seek_ms;   // a seek once 300 ms have played (-1: none)
};

class MediaTest : public ::testing::TestWithParam<Case> {};

TEST_P(MediaTest, PlaysOnFromALatePositionToTheEnd) {
  const Case& c = GetParam();
  HttpServer server(FixturePath("media/" + std::string(c.folder)));
  ASSERT_TRUE(server.Start());
  RecordingListener events;
  Orvex::Ptr player = Orvex::Create(PlayerType::kDASH);
  ASSERT_TRUE(player);
  player->RegisterListener(&events, nullptr);
  ASSERT_TRUE(player->Open(server.UrlFor("/manifest.mpd")));
  if (c.start_ms >= 0) {
    ASSERT_TRUE(player->Seek(static_cast<uint64_t>(c.start_ms)));
  }
  ASSERT_TRUE(player->PrepareAsync());
  ASSERT_TRUE(events.WaitFor("OnPrepareDone:1", 1, kTimeout))
      << ::testing::PrintToString(events.Names());
  int64_t duration = 0;
  ASSERT_TRUE(player->GetDuration(&duration));
  EXPECT_NEAR(duration, c.duration_ms, 100);
  int active_audio = 0, active_video = 0;
  for (const Track& t : player->GetActiveTrackInfo()) {
    active_audio += t.type == kTrackTypeAudio;
    active_video += t.type == kTrackTypeVideo;
  }
  EXPECT_EQ(active_audio, 1);
  EXPECT_EQ(active_video, 1);

  ASSERT_TRUE(player->Start());
  int64_t from = c.start_ms >= 0 ? c.start_ms : 0;
  if (c.seek_ms >= 0) {
    ASSERT_TRUE(
        testing::WaitPlayingTimeAtLeast(*player, static_cast<uint64_t>(from + 300), kTimeout));
    ASSERT_TRUE(player->Seek(static_cast<uint64_t>(c.seek_ms)));
    ASSERT_TRUE(events.WaitFor("OnSeekDone", 1, kTimeout));
    from = c.seek_ms;
  }
  // The position moves on from where playback (re)started: not frozen there.
  EXPECT_TRUE(
      testing::WaitPlayingTimeAtLeast(*player, static_cast<uint64_t>(from + 1000), kTimeout))
      << "position stays at " << testing::PlayingTimeOf(*player);
  ASSERT_TRUE(events.WaitFor("OnEos", 1, kTimeout));
  EXPECT_GE(testing::PlayingTimeOf(*player) + 300, static_cast<uint64_t>(c.duration_ms));
  EXPECT_EQ(events.CountOf("OnEos"), 1u);
  for (const std::string& name : events.Names()) {
    EXPECT_EQ(name.rfind("OnError", 0), std::string::npos) << name;
  }
  EXPECT_TRUE(player->Stop());
  EXPECT_TRUE(player->Close());
  server.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Packagers, MediaTest,
    ::testing::Values(Case{"webm", 4000, -1, 2000},    // VP9 + Opus, ffmpeg
                      Case{"ts", 11968, 10000, -1},    // MPEG-TS, dashsink: start late
                      Case{"ts", 11968, -1, 9000},     // and seek late
                      Case{"sidx", 12000, -1, 9500}),  // SegmentBase + sidx, ffmpeg
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(info.param.folder) + (info.param.start_ms >= 0 ? "_Start" : "_Seek");
    });

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A Period's EventStream reaches the application as playback passes each
// event: its scheme and value, then its data, once, in time order.
TEST(ManifestEventsTest, DeliveredAsPlaybackPassesThem) {
  std::string manifest = ReadFile(FixturePath("media/webm/manifest.mpd"));
  const size_t period = manifest.find("<AdaptationSet");
  ASSERT_NE(period, std::string::npos);
  manifest.insert(period, R"(<EventStream schemeIdUri="urn:example:cue" value="1" timescale="1000">
      <Event presentationTime="1500" id="2" messageData="second"/>
      <Event presentationTime="500" id="1">first</Event>
    </EventStream>)");
  HttpServer server(FixturePath("media/webm"));
  server.SetContent("/events.mpd", manifest, "application/dash+xml");
  ASSERT_TRUE(server.Start());
  RecordingListener events;
  Orvex::Ptr player = Orvex::Create(PlayerType::kDASH);
  ASSERT_TRUE(player);
  player->RegisterListener(&events, nullptr);
  ASSERT_TRUE(player->Open(server.UrlFor("/events.mpd")));
  ASSERT_TRUE(player->PrepareAsync());
  ASSERT_TRUE(events.WaitFor("OnPrepareDone:1", 1, kTimeout));
  ASSERT_TRUE(player->Start());
  // Polling the position is what moves the schedule, as an application does.
  ASSERT_TRUE(testing::WaitPlayingTimeAtLeast(*player, 2000, kTimeout));
  const std::string kType =
      "OnAdaptiveStreamingControlEvent:" +
      std::to_string(static_cast<int>(StreamingMessageType::kStreamEventType));
  const std::string kData =
      "OnAdaptiveStreamingControlEvent:" +
      std::to_string(static_cast<int>(StreamingMessageType::kStreamEventData));
  ASSERT_TRUE(events.WaitFor(kData, 2, kTimeout));
  ASSERT_TRUE(events.WaitFor("OnEos", 1, kTimeout));  // nothing more comes after
  std::vector<std::string> seen;
  for (const auto& e : events.Events()) {
    if (e.name == kType || e.name == kData) seen.push_back(e.name + " " + e.payload);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{kType + " urn:example:cue 1", kData + " first",
                                            kType + " urn:example:cue 1", kData + " second"}));
  EXPECT_TRUE(player->Stop());
  EXPECT_TRUE(player->Close());
}

// Numbers no stream can have: refused at prepare as an unsupported file,
// once, and nothing plays.
TEST(AbsurdManifestTest, FailsPrepareAsNotSupported) {
  const auto manifest = [](const std::string& mpd_duration, const std::string& templ) {
    return R"(<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration=")" +
           mpd_duration + R"("><Period><AdaptationSet mimeType="video/webm">)" +
           R"(<Representation id="0" bandwidth="40000" codecs="vp09.00.10.08">)" + templ +
           "</Representation></AdaptationSet></Period></MPD>";
  };
  constexpr char kGood[] =
      R"(<SegmentTemplate timescale="1000000" duration="2000000" initialization="init-stream0.webm" media="chunk-stream0-$Number%05d$.webm"/>)";
  const struct {
    const char* name;
    std::string text;
  } kCases[] = {
      {"timeline start near 2^63",
       manifest(
           "PT4S",
           R"(<SegmentTemplate timescale="90000" initialization="init-stream0.webm" media="x-$Time$.webm"><SegmentTimeline><S t="9223372036854000000" d="180000" r="1"/></SegmentTimeline></SegmentTemplate>)")},
      {"duration of 2^64-1 at timescale 2^32-1",
       manifest(
           "PT4S",
           R"(<SegmentTemplate timescale="4294967295" duration="18446744073709551615" initialization="init-stream0.webm" media="chunk-stream0-$Number%05d$.webm"/>)")},
      {"NaN mediaPresentationDuration", manifest("PTNaNS", kGood)},
      {"infinite mediaPresentationDuration", manifest("PTINFS", kGood)},
  };
  HttpServer server(FixturePath("media/webm"));
  ASSERT_TRUE(server.Start());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server.SetContent("/absurd.mpd", c.text, "application/dash+xml");
    RecordingListener events;
    Orvex::Ptr player = Orvex::Create(PlayerType::kDASH);
    ASSERT_TRUE(player);
    player->RegisterListener(&events, nullptr);
    ASSERT_TRUE(player->Open(server.UrlFor("/absurd.mpd")));
    ASSERT_TRUE(player->PrepareAsync());
    ASSERT_TRUE(events.WaitFor("OnPrepareDone:0", 1, kTimeout))
        << ::testing::PrintToString(events.Names());
    const std::string not_supported =
        "OnError:" + std::to_string(static_cast<int>(ErrorType::kNotSupportedFile));
    EXPECT_TRUE(events.WaitFor(not_supported, 1, kTimeout));
    EXPECT_TRUE(player->Stop());
    EXPECT_TRUE(player->Close());
    size_t errors = 0;
    for (const std::string& name : events.Names()) errors += name.rfind("OnError:", 0) == 0;
    EXPECT_EQ(errors, 1u) << ::testing::PrintToString(events.Names());
    EXPECT_EQ(events.CountOf("OnStateChangedToPlaying"), 0u);
    EXPECT_EQ(server.RequestCount("/init-stream0.webm"), 0u);  // nothing was fetched
  }
}

}  // namespace
}  // namespace orvex
