// Track source reports, raised from the fake source's own threads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log_capture.h"
#include "player_events_fixture.h"

namespace orvex {
namespace testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using SourceListener = TrackSource::EventListener;

// Checks how the player handles reports from the fake source: errors, streaming control,
// preselection data, buffering, end of stream, track changes and seeks to the live position. A
// report may be turned into a message for the application, acted on inside the player, or both, so
// the tests compare the listener's events with the calls the fakes recorded. Errors pass a
// one-shot flag that warnings skip. A seek to live runs as separate work and holds a single slot
// until the source reports its seek done, so those tests must send that report before another
// request can succeed, and once more at the end.
class SourceEventsTest : public PlayerEventsTest {};

// Both codec warnings pass. The first network error passes and uses up the flag, so the second one
// and the renderer's unknown error are dropped: five reports, three events.
TEST_F(SourceEventsTest, Errors_TwoWarningsThenTwoErrors_ReachTheApplicationAsThree) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  for (ErrorType error : {ErrorType::kNotSupportedAudioCodec, ErrorType::kNotSupportedAudioCodec,
                          ErrorType::kNetworkError, ErrorType::kNetworkError}) {
    FromSource([error](SourceListener& l) { l.OnError(error); });
  }
  // The renderer's errors share the one-shot flag with the source's.
  FromRenderer([](TrackRendererAdapter::EventListener& l) { l.OnError(ErrorType::kUnknown); });
  ASSERT_NO_FATAL_FAILURE(DrainMessages());

  std::vector<std::string> errors;
  for (const std::string& name : listener_.Names()) {
    // The listener also records state and other events, so only names that start with the error
    // prefix are kept.
    if (name.rfind("OnError:", 0) == 0) errors.push_back(name);
  }
  EXPECT_THAT(errors, ElementsAre("OnError:-26476498", "OnError:-26476498", "OnError:-26472436"));
}

// Stopping a renderer that lost its resources doesn't depend on whether the error reaches the
// application. Two plain errors and one error message give three stops, although the second error
// is held back.
TEST_F(SourceEventsTest, Errors_RendererWithoutResources_IsStoppedOnEveryReport) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  renderer_->Configure([](FakeTrackRenderer::Script& s) {
    s.state = TrackRendererAdapter::kStateResourceConflicted;
  });
  // Taken after startup, so that earlier stops don't count towards the three expected below.
  const size_t stops = renderer_->CountOf("Stop");
  FromSource([](SourceListener& l) { l.OnError(ErrorType::kNetworkError); });
  FromSource([](SourceListener& l) { l.OnError(ErrorType::kNetworkError); });  // not reported
  FromSource([](SourceListener& l) { l.OnErrorMsg(ErrorType::kDrmInfo, "x"); });
  EXPECT_EQ(stops + 3, renderer_->CountOf("Stop"));
}

struct ErrorJsonCase {
  const char* name;
  ErrorType error;
  const char* text;    // may be null
  const char* json;    // what the application receives; URL_ stands for the URI
  const char* logged;  // a log line that must appear, or null
};

class SourceErrorJsonTest : public PlayerEventsTest,
                            public ::testing::WithParamInterface<ErrorJsonCase> {};

std::string WithUri(std::string json) {
  const std::string marker = "URL_";
  const size_t at = json.find(marker);
  // Replaces the first marker only. JSON without a marker, such as the DRM cases, comes back
  // unchanged.
  if (at != std::string::npos) json.replace(at, marker.size(), PlayerEventsTest::kUri);
  return json;
}

TEST_P(SourceErrorJsonTest, ErrorMsg_BuildsCompactSortedJson) {
  const ErrorJsonCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  platform::testing::ScopedLogCapture logs;
  FromSource([&c](SourceListener& l) { l.OnErrorMsg(c.error, c.text); });
  ASSERT_NO_FATAL_FAILURE(DrainMessages());

  const std::string name = "OnErrorMsg:" + std::to_string(static_cast<int>(c.error));
  // ElementsAre with one matcher also requires that exactly one message arrived.
  EXPECT_THAT(listener_.Payloads(name), ElementsAre(WithUri(c.json)));
  if (c.logged) {
    EXPECT_TRUE(logs.Contains(c.logged, LOG_PRIO_ERROR)) << c.logged;
  }
  // Headers may carry credentials: the log line leaves them out.
  EXPECT_TRUE(logs.Contains("error json message: {", LOG_PRIO_INFO));
  EXPECT_FALSE(logs.Contains("http_request_header"));
  EXPECT_FALSE(logs.Contains("http_response_header"));
}

// Network text is split at backquotes into speed, request header, response header, curl, streaming
// engine and detail. In "512`a`b`c`d`e" the speed is 512, the two headers a and b are sent
// Base64-encoded, and c, d and e are sent as they are. Missing parts, or a null text, give empty
// strings while the keys stay. A first part of NetworkFatalError reduces the message to code and
// URL. DRM text is escaped as JSON, and for an unknown code the text is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceErrorJsonTest,
    ::testing::Values(
        ErrorJsonCase{"NetworkSixParts", ErrorType::kNetworkError, "512`a`b`c`d`e",
                      "{\"connect_error\":[{\"curl\":\"c\"},{\"streaming_engine\":\"d\"}],"
                      "\"detail_info\":\"e\",\"download_speed\":\"512\","
                      "\"error_code\":-26472436,\"http_request_header\":\"YQ==\","
                      "\"http_response_header\":\"Yg==\",\"url\":\"URL_\"}\n",
                      nullptr},
        ErrorJsonCase{"NetworkFewerParts", ErrorType::kNetworkError, "64`user:pw",
                      "{\"connect_error\":[{\"curl\":\"\"},{\"streaming_engine\":\"\"}],"
                      "\"detail_info\":\"\",\"download_speed\":\"64\","
                      "\"error_code\":-26472436,\"http_request_header\":\"dXNlcjpwdw==\","
                      "\"http_response_header\":\"\",\"url\":\"URL_\"}\n",
                      nullptr},
        ErrorJsonCase{"NetworkNullText", ErrorType::kNetworkError, nullptr,
                      "{\"connect_error\":[{\"curl\":\"\"},{\"streaming_engine\":\"\"}],"
                      "\"detail_info\":\"\",\"download_speed\":\"\","
                      "\"error_code\":-26472436,\"http_request_header\":\"\","
                      "\"http_response_header\":\"\",\"url\":\"URL_\"}\n",
                      nullptr},
        ErrorJsonCase{"NetworkFatal", ErrorType::kNetworkError, "NetworkFatalError`a`b",
                      "{\"error_code\":-26472436,\"url\":\"URL_\"}\n", "NetworkFatalError"},
        ErrorJsonCase{"DrmInfo", ErrorType::kDrmInfo, "license \"denied\"",
                      "{\"error_code\":-26472443,\"error_message\":\"license \\\"denied\\\"\"}\n",
                      nullptr},
        ErrorJsonCase{"DrmInfoNullText", ErrorType::kDrmInfo, nullptr,
                      "{\"error_code\":-26472443,\"error_message\":\"\"}\n", nullptr},
        ErrorJsonCase{"UnknownCode", ErrorType::kUnknown, "whatever",
                      "{\"error_code\":-26472434}\n", "unkown error type -26472434"}),
    [](const ::testing::TestParamInfo<ErrorJsonCase>& info) { return info.param.name; });

// Each subtitle warning is delivered and neither uses up the one-shot flag, so the first DRM error
// still gets through. The second DRM error is dropped, which is why only the payload with "first"
// is expected.
TEST_F(SourceEventsTest, ErrorMsg_OneShotForErrorsButNotForWarnings) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  FromSource([](SourceListener& l) { l.OnErrorMsg(ErrorType::kNotSupportedSubtitle, "s"); });
  FromSource([](SourceListener& l) { l.OnErrorMsg(ErrorType::kNotSupportedSubtitle, "s"); });
  FromSource([](SourceListener& l) { l.OnErrorMsg(ErrorType::kDrmInfo, "first"); });
  FromSource([](SourceListener& l) { l.OnErrorMsg(ErrorType::kDrmInfo, "second"); });
  ASSERT_NO_FATAL_FAILURE(DrainMessages());
  EXPECT_EQ(2u, listener_.CountOf("OnErrorMsg:-26476496"));
  EXPECT_THAT(listener_.Payloads("OnErrorMsg:-26472443"),
              ElementsAre("{\"error_code\":-26472443,\"error_message\":\"first\"}\n"));
}

struct ControlCase {
  const char* name;
  StreamingMessageType type;
  const char* data;
  bool forwarded;         // reaches the application
  // The text is the joined argument list as the fake records it, with the time in front.
  const char* geometry;   // SetVideoParDar arguments, or null for no call
  const char* error_log;  // an error line that must appear, or null
};

class ControlEventTest : public PlayerEventsTest,
                         public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlEventTest, AdaptiveStreamingControl_ForwardsOrActs) {
  const ControlCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  platform::testing::ScopedLogCapture logs;
  MessageParam param;
  param.data = c.data;
  FromSource([&](SourceListener& l) { l.OnAdaptiveStreamingControlEvent(c.type, param); });

  const std::string name =
      "OnAdaptiveStreamingControlEvent:" + std::to_string(static_cast<int>(c.type));
  // There is no drain before this count, so a forwarded event has to reach the listener by the
  // time the raised report has returned.
  EXPECT_EQ(c.forwarded ? 1u : 0u, listener_.CountOf(name));
  if (c.geometry) {
    EXPECT_EQ(c.geometry, renderer_->Log().LastArgs("SetVideoParDar"));
  } else {
    // A refused geometry must not reach the renderer even in part, so no call at all is allowed.
    EXPECT_EQ(0u, renderer_->CountOf("SetVideoParDar"));
  }
  if (c.error_log) {
    EXPECT_TRUE(logs.Contains(c.error_log, LOG_PRIO_ERROR)) << c.error_log;
  }
}

// Geometry is an optional time and a bar, then five numbers separated by slashes:
// "5000|4/3/16/9/0" becomes 5000,4,3,16,9,0, and without the bar the time is 0. Non-numeric parts,
// too few parts or a negative time are refused with a log line. An unreadable bitrate is logged
// but still forwarded, whereas geometry and low latency settings stay inside the player whether or
// not they can be read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlEventTest,
    ::testing::Values(ControlCase{"GeometryWithoutTime", StreamingMessageType::kParDarChange,
                                  "16/9/16/9/1", false, "0,16,9,16,9,1", nullptr},
                      ControlCase{"GeometryWithTime", StreamingMessageType::kParDarChange,
                                  "5000|4/3/16/9/0", false, "5000,4,3,16,9,0", nullptr},
                      ControlCase{"GeometryNotNumbers", StreamingMessageType::kParDarChange,
                                  "16/9/x/9/1", false, nullptr, "ignoring picture geometry"},
                      ControlCase{"GeometryTooFewParts", StreamingMessageType::kParDarChange,
                                  "16/9", false, nullptr, "ignoring picture geometry"},
                      ControlCase{"GeometryBadTime", StreamingMessageType::kParDarChange,
                                  "-5|1/1/1/1/0", false, nullptr, "ignoring picture geometry"},
                      ControlCase{"BitrateForwarded", StreamingMessageType::kBitrateChange,
                                  "video:2500000", true, nullptr, nullptr},
                      ControlCase{"BitrateUnreadable", StreamingMessageType::kBitrateChange, "fast",
                                  true, nullptr, "ignoring bitrate change"},
                      ControlCase{"LowLatencyUnreadable", StreamingMessageType::kConfigLowLatency,
                                  "1&abc&6000&1.25", false, nullptr,
                                  "ignoring low latency configuration"},
                      ControlCase{"LowLatencyTooFewFields", StreamingMessageType::kConfigLowLatency,
                                  "1&3000", false, nullptr, "ignoring low latency configuration"},
                      ControlCase{"OtherTypeForwarded", StreamingMessageType::kDvrLiveLag, "12",
                                  true, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return info.param.name; });

TEST_F(SourceEventsTest, LowLatencyText_IsReadIntoFourSettings) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  platform::testing::ScopedLogCapture logs;
  MessageParam param;
  param.data = "1&3000&6000&1.25";
  FromSource([&](SourceListener& l) {
    l.OnAdaptiveStreamingControlEvent(StreamingMessageType::kConfigLowLatency, param);
  });
  // The parsed values are visible only in this log line. The rate 1.25 shows as 1.250000 because
  // it is printed with six decimals.
  EXPECT_TRUE(logs.Contains(
      "flag[1] ,target_latency_ms[3000],max_latency_ms[6000],max_playback_rate[1.250000]",
      LOG_PRIO_INFO));
  EXPECT_EQ(0u, listener_.CountOf("OnAdaptiveStreamingControlEvent:13"));
}

// One 44-byte record as the source lays it out.
void WriteRecord(unsigned char* record, const char* id, uint32_t tag, const char* components,
                 const char* language, const char* role, int32_t accessibility, bool selected) {
  // Zeroing the whole record first ends each shorter text with a zero and leaves the unused bytes
  // defined.
  std::memset(record, 0, 44);
  // The id has eight bytes and is cut to fit, so an id of eight characters fills the field with no
  // terminating zero. A reader must stop at the field's end, or it would run into the tag at
  // offset 8.
  std::memcpy(record, id, std::min<size_t>(std::strlen(id), 8));
  std::memcpy(record + 8, &tag, 4);
  // These three texts are copied without a length limit, so callers must keep them within the gaps
  // between offsets: 5 bytes for components, 8 for language and 11 for role.
  std::memcpy(record + 12, components, std::strlen(components));
  std::memcpy(record + 17, language, std::strlen(language));
  std::memcpy(record + 25, role, std::strlen(role));
  // Copied byte by byte with memcpy, like the tag, so the write doesn't depend on how the buffer
  // is aligned or typed.
  std::memcpy(record + 36, &accessibility, 4);
  record[40] = selected ? 1 : 0;
}

TEST_F(SourceEventsTest, AudioPreselection_RecordsBecomeJsonAndTheArrayIsFreed) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  // Freed by the player (a leak or double free shows under the sanitizers).
  auto* records = static_cast<unsigned char*>(std::malloc(2 * 44));
  WriteRecord(records, "pre1", 7, "ab", "eng", "main", -1, true);
  // The second record starts 44 bytes on and tests the limits. Its id uses all eight bytes, and
  // its tag of 4000000000 is above the signed 32-bit maximum of 2147483647, so reading it as
  // signed would print a negative number.
  WriteRecord(records + 44, "12345678", 4000000000u, "c", "deu", "commentary", 2, false);
  FromSource([records](SourceListener& l) { l.OnDashAudioPreselectionInfo(records, 2); });
  // A null array with a count of 0 is a valid empty report. It still reaches the application, as a
  // JSON object with num 0 and no preselection_info key.
  FromSource([](SourceListener& l) { l.OnDashAudioPreselectionInfo(nullptr, 0); });

  EXPECT_THAT(listener_.Payloads("OnAudioPreselectionInfoFromDash"),
              ElementsAre("{\"num\":2,\"preselection_info\":["
                          "{\"accessibility\":-1,\"components\":\"ab\",\"id\":\"pre1\","
                          "\"language\":\"eng\",\"role\":\"main\",\"selected\":true,\"tag\":7},"
                          "{\"accessibility\":2,\"components\":\"c\",\"id\":\"12345678\","
                          "\"language\":\"deu\",\"role\":\"commentary\",\"selected\":false,"
                          "\"tag\":4000000000}]}\n",
                          "{\"num\":0}\n"));
}

// Null is refused only when the count promises records: 3 with null logs an error and sends
// nothing, while 0 with null is accepted in the test above.
TEST_F(SourceEventsTest, AudioPreselection_NullRecordsAreRefusedWithoutACrash) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  platform::testing::ScopedLogCapture logs;
  FromSource([](SourceListener& l) { l.OnDashAudioPreselectionInfo(nullptr, 3); });
  EXPECT_TRUE(logs.Contains("preselection_data", LOG_PRIO_ERROR));
  EXPECT_EQ(0u, listener_.CountOf("OnAudioPreselectionInfoFromDash"));
}

TEST_F(SourceEventsTest, SeekDone_FromSourceOutsidePrebuffer_IsNotReported) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  FromSource([](SourceListener& l) { l.OnSeekDone(); });
  // The drain gives a wrongly forwarded report time to arrive, so the zero below is meaningful.
  ASSERT_NO_FATAL_FAILURE(DrainMessages());
  EXPECT_EQ(0u, listener_.CountOf("OnSeekDone"));
  // The renderer's completion is the one the application hears of.
  FromRenderer([](TrackRendererAdapter::EventListener& l) { l.OnSeekDone(); });
  EXPECT_TRUE(listener_.WaitFor("OnSeekDone", 1));
}

TEST_F(SourceEventsTest, SeekDone_FromSourceInPrebufferMode_IsReported) {
  // Set before Open, so the player is already in this mode when it prepares. Start is never
  // called, so no renderer completion is expected and the source's own report is the one passed
  // on.
  player_->SetPrebufferMode(true);
  ASSERT_TRUE(player_->Open(kUri));
  ASSERT_TRUE(player_->Prepare());
  ASSERT_EQ(State::kTrackSourceReady, player_->GetState());  // the renderer waits for Start
  FromSource([](SourceListener& l) { l.OnSeekDone(); });
  EXPECT_TRUE(listener_.WaitFor("OnSeekDone", 1));
}

// A level of 40 pauses the renderer and 100 resumes it. Both happen behind the public state, so an
// application that polls GetState doesn't see a pause it never asked for.
TEST_F(SourceEventsTest, Buffering_ReachesTheApplicationThenPausesAndResumesInternally) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  FromSource([](SourceListener& l) { l.OnBufferStatus(40); });
  ASSERT_NO_FATAL_FAILURE(DrainMessages());
  EXPECT_EQ(1u, listener_.CountOf("OnBufferStatus:40"));
  EXPECT_EQ(1u, renderer_->CountOf("Pause"));
  EXPECT_EQ(State::kPlaying, player_->GetState());  // the application keeps seeing playing
  // One bit of the mask is set for the internal pause. It returns to "00" after the resume, so no
  // pause reason is left over.
  EXPECT_EQ("01", DashPlayerPeer(*player_).PauseMask());

  FromSource([](SourceListener& l) { l.OnBufferStatus(100); });
  ASSERT_NO_FATAL_FAILURE(DrainMessages());
  EXPECT_EQ(1u, renderer_->CountOf("Resume"));
  EXPECT_EQ(State::kPlaying, player_->GetState());
  EXPECT_EQ("00", DashPlayerPeer(*player_).PauseMask());
}

TEST_F(SourceEventsTest, Eos_GoesToTheFeederNotTheApplication) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  FromSource([](SourceListener& l) { l.OnEos(); });
  // The feeder hands end of stream to the renderer for every track.
  EXPECT_TRUE(renderer_->WaitForEos(kTrackTypeVideo));
  // Both track types are waited for because end of stream is handed over per track, and one
  // arriving says nothing about the other.
  EXPECT_TRUE(renderer_->WaitForEos(kTrackTypeAudio));
  ASSERT_NO_FATAL_FAILURE(DrainMessages());
  EXPECT_EQ(1u, listener_.CountOf("OnEos"));  // only the drain's own, from the renderer
}

TEST_F(SourceEventsTest, TrackChange_DeactivatesFlushesAndActivatesTheRenderer) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  // The second entry of the fixture's track list serves as the audio track, with its index set to
  // match its place there.
  Track audio = FullHdTracks()[1];
  audio.index = 1;
  calls_->Clear();
  FromSource([audio](SourceListener& l) { l.OnChangeAudioTrack(audio); });
  // The exact list also rules out further recorded calls, such as a seek or a source pause during
  // the switch.
  EXPECT_THAT(calls_->Names(), ElementsAre("renderer.Deactivate", "renderer.Activate"));
  // The argument is 0 for a track change, whereas the multiview stop in the renderer tests passes
  // 1.
  EXPECT_EQ("0", renderer_->Log().LastArgs("Deactivate"));
}

// The request for 30000 takes the slot, so 31000 is refused while it is held. After the source's
// OnSeekDone the slot is free and 32000 is accepted.
TEST_F(SourceEventsTest, SeekToLive_OneAtATimeUntilTheSourceReportsTheSeekDone) {
  source_->Configure([](FakeTrackSource::Script& s) { s.live = true; });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  // The renderer completes each seek on a thread of its own.
  renderer_->OnCall("Seek", [this] {
    // Raised on another thread because this hook runs inside the player's own call to Seek; the
    // completion then arrives as a separate report.
    renderer_->Raise([](TrackRendererAdapter::EventListener& l) { l.OnSeekDone(); });
  });
  platform::testing::ScopedLogCapture logs;
  FromSource([](SourceListener& l) { l.OnDelayedLivePlayback(30000); });
  FromSource([](SourceListener& l) { l.OnDelayedLivePlayback(31000); });
  EXPECT_TRUE(logs.Contains("Seek to Live already in progress, return", LOG_PRIO_ERROR));
  // The seek runs apart from the report that asked for it, so the test waits for the call before
  // reading its arguments.
  ASSERT_TRUE(source_->Log().WaitForCount("Seek", 1));
  EXPECT_EQ("30000,1", source_->Log().LastArgs("Seek"));

  FromSource([](SourceListener& l) { l.OnSeekDone(); });  // waits for the seek, frees the slot
  ASSERT_TRUE(listener_.WaitFor("OnSeekDone", 1));   // the renderer's completion
  FromSource([](SourceListener& l) { l.OnDelayedLivePlayback(32000); });
  ASSERT_TRUE(source_->Log().WaitForCount("Seek", 2));
  EXPECT_EQ("32000,1", source_->Log().LastArgs("Seek"));
  // Three requests were made but the one for 31000 was refused, which leaves two. The message is
  // logged with error priority although it reports success.
  EXPECT_EQ(2u, logs.Count("Seek to Live Request Successful", LOG_PRIO_ERROR));
  // Ends the second seek too, so that its work is finished before the fixture is torn down.
  FromSource([](SourceListener& l) { l.OnSeekDone(); });
}

TEST_F(SourceEventsTest, SeekToLive_FailedSeekIsLoggedInsteadOfTerminating) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  // The exception is thrown inside the seek's own work. If it escaped there instead of being
  // caught and logged, the process could end.
  source_->OnCall("GetLiveStatus", [] { throw std::runtime_error("source gone"); });
  platform::testing::ScopedLogCapture logs;
  FromSource([](SourceListener& l) { l.OnDelayedLivePlayback(30000); });
  // This report waits for the failed seek to finish, so the hook can then be removed and the log
  // read without racing it.
  FromSource([](SourceListener& l) { l.OnSeekDone(); });
  // Removing the hook lets the next request run without the exception.
  source_->OnCall("GetLiveStatus", nullptr);
  EXPECT_TRUE(logs.Contains("seek to live failed: source gone", LOG_PRIO_ERROR));
  // The slot is free again.
  FromSource([](SourceListener& l) { l.OnDelayedLivePlayback(20000); });
  // The count includes the first request, which failed later: the message says that a request was
  // accepted, not that its seek worked.
  EXPECT_EQ(2u, logs.Count("Seek to Live Request Successful", LOG_PRIO_ERROR));
  FromSource([](SourceListener& l) { l.OnSeekDone(); });
}

// Paused past the time-shift window: the source moved on, the renderer
// follows it, and the pause holds.
TEST_F(SourceEventsTest, SeekToLive_WhilePaused_SeeksThereAndStaysPaused) {
  source_->Configure([](FakeTrackSource::Script& s) { s.live = true; });
  // The hook is in place before startup, and it completes the renderer's seek from another thread,
  // as a real one would finish some time after the call.
  renderer_->OnCall("Seek", [this] {
    renderer_->Raise([](TrackRendererAdapter::EventListener& l) { l.OnSeekDone(); });
  });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  ASSERT_TRUE(player_->Pause());
  FromSource([](SourceListener& l) { l.OnDelayedLivePlayback(46005); });
  ASSERT_TRUE(source_->Log().WaitForCount("Seek", 1));
  EXPECT_EQ("46005,1", source_->Log().LastArgs("Seek"));
  // The renderer gets the same position as the source, 46005, so both continue from one place.
  EXPECT_EQ("46005,1,0", renderer_->Log().LastArgs("Seek"));
  FromSource([](SourceListener& l) { l.OnSeekDone(); });
  ASSERT_TRUE(listener_.WaitFor("OnSeekDone", 1));  // the application hears of the jump
  EXPECT_EQ(State::kPaused, player_->GetState());
  // The state alone could hide a short resume followed by a new pause, so the renderer's resume
  // count is checked as well.
  EXPECT_EQ(0u, renderer_->CountOf("Resume"));
}

// After Prepare alone there is no playback to move, so the report is ignored and the source sees
// no seek.
TEST_F(SourceEventsTest, SeekToLive_BeforeStart_DoesNothing) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1:1/manifest.mpd"));
  ASSERT_TRUE(player_->Prepare());
  FromSource([](SourceListener& l) { l.OnDelayedLivePlayback(30000); });
  EXPECT_EQ(0u, source_->CountOf("Seek"));
}

}  // namespace
}  // namespace testing
}  // namespace orvex
