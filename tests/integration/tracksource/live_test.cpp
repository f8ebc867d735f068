/*
 * Builds a dynamic DASH manifest around the current time, serves it next to the subtitle fixture's
 * segments and checks that the source treats it as live. The manifest is generated for each run
 * because its availability is relative to now. Properties that depend on playback are read only
 * after video samples have arrived.
 */
#include <ctime>

#include "source_fixture.h"

namespace orvex {
namespace testing {
namespace {

// Formats a time as UTC, which the trailing Z promises: 0 gives 1970-01-01T00:00:00Z, 20
// characters that fit the buffer with room to spare.
std::string IsoTime(std::time_t t) {
  char text[32];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A dynamic manifest over the committed 2 s segments of the subtitle
// fixture, whose availability started 7 s ago: segments 1 to 3 are out.
std::string LiveManifest() {
  std::time_t now = std::time(nullptr);
  // 2000000 ticks at 1000000 per second make 2 s segments. Number 1 of representation 0 expands to
  // chunk-stream0-00001.m4s. After 7 s three segments are complete, and the fourth would be at 8
  // s.
  const std::string templ =
      "<SegmentTemplate timescale=\"1000000\" duration=\"2000000\" "
      "initialization=\"init-stream$RepresentationID$.m4s\" "
      "media=\"chunk-stream$RepresentationID$-$Number%05d$.m4s\" startNumber=\"1\"/>";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
         "profiles=\"urn:mpeg:dash:profile:isoff-live:2011,urn:dvb:dash:profile:dvb-dash:2014\" "
         "type=\"dynamic\" availabilityStartTime=\"" + IsoTime(now - 7) +
         "\" publishTime=\"" + IsoTime(now) +
         "\" minimumUpdatePeriod=\"PT30S\" timeShiftBufferDepth=\"PT6S\" "
         "suggestedPresentationDelay=\"PT2S\" maxSegmentDuration=\"PT2S\" minBufferTime=\"PT2S\">\n"
         "<Period id=\"0\" start=\"PT0S\">\n"
         "<AdaptationSet id=\"0\" contentType=\"video\" mimeType=\"video/mp4\" segmentAlignment=\"true\">"
         "<Representation id=\"0\" codecs=\"avc1.4d400c\" bandwidth=\"150000\" width=\"320\" "
         "height=\"180\" frameRate=\"25\">" + templ + "</Representation></AdaptationSet>\n"
         "<AdaptationSet id=\"1\" contentType=\"audio\" mimeType=\"audio/mp4\" lang=\"eng\" "
         "segmentAlignment=\"true\"><Representation id=\"1\" codecs=\"mp4a.40.2\" "
         "bandwidth=\"64000\" audioSamplingRate=\"48000\">" + templ +
         "</Representation></AdaptationSet>\n</Period>\n</MPD>\n";
}

using SourceLive = SourceTest;

TEST_F(SourceLive, DynamicManifest_IsPreparedAndAnswersAsLive) {
  // The manifest sits in the fixture's directory because its segment names are relative and
  // resolve against its own URL.
  server_->SetContent("/subtitle/live.mpd", LiveManifest(), "application/dash+xml");
  ASSERT_TRUE(AddDash("/subtitle/live.mpd"));
  ASSERT_TRUE(source_->Prepare());
  EXPECT_TRUE(source_->GetLiveStatus());
  EXPECT_EQ(source_->GetStreamingProperty("IS_LIVE"), "1");
  EXPECT_EQ(source_->GetStreamingProperty("IS_DVB_DASH"), "1");
  int64_t duration = 0;
  // The manifest states no total duration, so the call must fail rather than return a number.
  EXPECT_FALSE(source_->GetDuration(&duration));
  EXPECT_EQ(source_->GetTrackInfo().size(), 2u);

  ASSERT_TRUE(source_->Start());
  ASSERT_TRUE(recorder_.WaitUntil([&] { return recorder_.CountOf(kTrackTypeVideo) > 10; }));
  std::string window = source_->GetStreamingProperty("GET_LIVE_DURATION");
  // The window is two numbers joined by a bar, and the first must not exceed the second.
  size_t bar = window.find('|');
  ASSERT_NE(bar, std::string::npos) << window;
  EXPECT_LE(std::stoll(window.substr(0, bar)), std::stoll(window.substr(bar + 1))) << window;
  std::string start = source_->GetStreamingProperty("INTERNAL_START_TIME");
  ASSERT_FALSE(start.empty());
  EXPECT_NE(start, "-1");
  uint64_t server_time = 0, start_time = 0;
  source_->GetServerTime(&server_time, &start_time);
  // Both values start at 0, so a call that leaves them untouched fails here.
  EXPECT_GT(server_time, start_time);
  EXPECT_GT(start_time, 0u);
}

}  // namespace
}  // namespace testing
}  // namespace orvex
