// Track renderer reports, raised from the fake renderer's own threads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log_capture.h"
#include "player_events_fixture.h"

namespace orvex {
namespace testing {
namespace {

using ::testing::ElementsAre;
using RendererListener = TrackRendererAdapter::EventListener;

// Checks what the player does with reports raised by the fake renderer while it is playing, or
// after a stop. Some reports become messages that the recording listener receives later, so those
// tests drain the message queue before looking at payloads or counts. Others make the player act
// on its components, and there the shared call log shows which component was called and in which
// order. Tests clear that log after setup so that indexes and emptiness refer to the report alone.
class RendererEventsTest : public PlayerEventsTest {};

struct RendererErrorCase {
  const char* name;
  ErrorType error;
  const char* text;  // may be null
  const char* json;
  size_t delivered;  // of two identical reports
};

class RendererErrorJsonTest : public PlayerEventsTest,
                              public ::testing::WithParamInterface<RendererErrorCase> {};

TEST_P(RendererErrorJsonTest, ErrorMsg_BuildsTheRendererJson) {
  const RendererErrorCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  for (int i = 0; i < 2; ++i) {
    FromRenderer([&c](RendererListener& l) {
      // The text is copied into a local string because the callback gets a pointer to writable
      // characters. That string is gone when the lambda returns, before the payload is checked, so
      // the player can't keep the pointer for later.
      std::string text = c.text ? c.text : "";
      l.OnErrorMsg(c.error, c.text ? &text[0] : nullptr);
    });
  }
  ASSERT_NO_FATAL_FAILURE(DrainMessages());
  const std::string name = "OnErrorMsg:" + std::to_string(static_cast<int>(c.error));
  // Comparing with a vector of repeated payloads checks number and content together: a delivered
  // value of 2 expects the same JSON twice, 1 expects it once.
  EXPECT_EQ(std::vector<std::string>(c.delivered, c.json), listener_.Payloads(name));
}

// The codec case adds stream details to the JSON, while the unknown error carries just its text
// and code. A null text leaves the detail_info key out altogether instead of sending an empty
// string.
INSTANTIATE_TEST_SUITE_P(
    Cases, RendererErrorJsonTest,
    ::testing::Values(
        // A warning: every report is sent.
        RendererErrorCase{"UnsupportedVideoCodec", ErrorType::kNotSupportedVideoCodec, "x",
                          "{\"codec\":\"video/x-h264\",\"demux\":\"video/quicktime\","
                          "\"detail_info\":\"x\",\"error_code\":-26476497,"
                          "\"fps\":\"30000/1001\",\"resolution\":\"1920*1080\"}\n",
                          2},
        RendererErrorCase{"UnsupportedVideoCodecNullText", ErrorType::kNotSupportedVideoCodec,
                          nullptr,
                          "{\"codec\":\"video/x-h264\",\"demux\":\"video/quicktime\","
                          "\"error_code\":-26476497,\"fps\":\"30000/1001\","
                          "\"resolution\":\"1920*1080\"}\n",
                          2},
        RendererErrorCase{"OtherErrorOnce", ErrorType::kUnknown, "decoder died",
                          "{\"detail_info\":\"decoder died\",\"error_code\":-26472434}\n", 1}),
    [](const ::testing::TestParamInfo<RendererErrorCase>& info) { return info.param.name; });

TEST_F(RendererEventsTest, SeekDone_AfterAnInternalSeek_IsNotReported) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  // The suppression covers a single completion: the first OnSeekDone is swallowed and the second,
  // with no new call here, reaches the application.
  DashPlayerPeer(*player_).SuppressNextSeekDone();
  FromRenderer([](RendererListener& l) { l.OnSeekDone(); });
  // Without the drain a zero count would prove little, since a report could still be waiting in
  // the queue.
  ASSERT_NO_FATAL_FAILURE(DrainMessages());
  EXPECT_EQ(0u, listener_.CountOf("OnSeekDone"));
  FromRenderer([](RendererListener& l) { l.OnSeekDone(); });
  ASSERT_NO_FATAL_FAILURE(DrainMessages());
  EXPECT_EQ(1u, listener_.CountOf("OnSeekDone"));
}

TEST_F(RendererEventsTest, DataReports_CarryCopiesOfExactlyTheReportedBytes) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  FromRenderer([](RendererListener& l) {
    const char metadata[] = "meta-xyz";
    l.OnMetadataUpdated(metadata, 4);
    // Zero-length metadata and captions produce no event at all, unlike the calls with a positive
    // length around them.
    l.OnMetadataUpdated(metadata, 0);
    l.OnClosedCaptionData("cc-data", 2);
    l.OnClosedCaptionData("cc-data", 0);
    l.OnSubtitleData("subtitle", 3, SubtitleType::kText, 1500, nullptr);
  });
  FromSource([](TrackSource::EventListener& l) {
    l.OnSubtitleData("cue text", 3, SubtitleType::kText, 2500, nullptr);
  });
  ASSERT_NO_FATAL_FAILURE(DrainMessages());
  // Four bytes are reported but the payload has five, the last a terminating zero. The explicit
  // length is needed because a string built from the literal alone would end before that zero.
  EXPECT_THAT(listener_.Payloads("OnMetadataUpdated:4"), ElementsAre(std::string("meta\0", 5)));
  EXPECT_EQ(0u, listener_.CountOf("OnMetadataUpdated:0"));
  EXPECT_THAT(listener_.Payloads("OnClosedCaptionData:2"), ElementsAre("cc"));
  EXPECT_EQ(0u, listener_.CountOf("OnClosedCaptionData:0"));
  // Renderer and source subtitles arrive under the same event, in the order they were raised. Each
  // is cut to its three bytes: "subtitle" becomes "sub" and "cue text" becomes "cue".
  EXPECT_THAT(listener_.Payloads("OnSubtitleData:3"), ElementsAre("sub|1500|0", "cue|2500|0"));
}

TEST_F(RendererEventsTest, DrmInitData_PassesThePointersOnUnchanged) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  // Static variables can be used in the lambda without a capture, and their addresses stay valid
  // for the comparison after the drain.
  static int handle = 7;
  static unsigned char pssh[4] = {1, 2, 3, 4};
  FromRenderer([](RendererListener& l) { l.OnDrmInitData(&handle, 4, pssh, kTrackTypeVideo); });
  ASSERT_NO_FATAL_FAILURE(DrainMessages());
  EXPECT_THAT(listener_.Payloads("OnDrmInitData:4"), ElementsAre("1"));
  EXPECT_EQ(&handle, listener_.DrmPointers().first);
  EXPECT_EQ(pssh, listener_.DrmPointers().second);
}

// The position has to be read before the renderer is deactivated, then kept until the video starts
// again. Here 42000 is read on stop and used for both seeks on start.
TEST_F(RendererEventsTest, Multiview_StopThenStart_ResumesWhereTheVideoLeft) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  renderer_->Configure([](FakeTrackRenderer::Script& s) { s.playing_time_ms = 42000; });
  calls_->Clear();
  FromRenderer([](RendererListener& l) { l.OnMultiviewStopVideo(); });
  // Index 0 means the time query is the first call after the log was cleared.
  EXPECT_EQ(0, calls_->IndexOf("renderer.GetPlayingTime"));
  EXPECT_LT(calls_->IndexOf("source.Pause"), calls_->IndexOf("renderer.Deactivate"));
  EXPECT_EQ("1", renderer_->Log().LastArgs("Deactivate"));

  // The renderer now answers 0, so a seek to 42000 can only come from the position saved at the
  // stop.
  renderer_->Configure([](FakeTrackRenderer::Script& s) { s.playing_time_ms = 0; });
  calls_->Clear();
  FromRenderer([](RendererListener& l) { l.OnMultiviewStartVideo(); });
  const int activate = calls_->IndexOf("renderer.Activate");
  const int renderer_seek = calls_->IndexOf("renderer.Seek");
  const int source_seek = calls_->IndexOf("source.Seek");
  const int resume = calls_->IndexOf("source.Resume");
  // Checked on its own because a negative index for a missing call would also pass the less-than
  // check that follows.
  EXPECT_GE(activate, 0);
  EXPECT_LT(activate, renderer_seek);
  EXPECT_LT(renderer_seek, source_seek);
  EXPECT_LT(source_seek, resume);
  EXPECT_EQ("42000,1,0", renderer_->Log().LastArgs("Seek"));
  EXPECT_EQ("42000,1", source_->Log().LastArgs("Seek"));
}

TEST_F(RendererEventsTest, Multiview_StartWithoutActiveVideo_OnlyLogs) {
  source_->Configure([](FakeTrackSource::Script& s) {
    // Only the video track is made inactive; the others stay active, so the lookup fails for video
    // alone.
    for (Track& t : s.tracks) t.active = t.type != kTrackTypeVideo;
  });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  platform::testing::ScopedLogCapture logs;
  FromRenderer([](RendererListener& l) { l.OnMultiviewStartVideo(); });
  EXPECT_TRUE(logs.Contains("Can not find active track", LOG_PRIO_ERROR));
  EXPECT_EQ(0u, renderer_->CountOf("Activate"));
  EXPECT_EQ(0u, source_->CountOf("Seek"));
}

TEST_F(RendererEventsTest, ResourceConflict_AfterStop_OnlyLogs) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  ASSERT_TRUE(player_->Stop());
  platform::testing::ScopedLogCapture logs;
  // Stop makes component calls of its own. Clearing the log after it lets the empty list below
  // show that the conflict report touched neither component.
  calls_->Clear();
  FromRenderer([](RendererListener& l) { l.OnResourceConflicted(); });
  EXPECT_TRUE(logs.Contains("LEAVE ~ Stop is called already"));
  EXPECT_TRUE(calls_->Names().empty());
}

}  // namespace
}  // namespace testing
}  // namespace orvex
