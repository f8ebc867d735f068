// Manifests in the shapes packagers and the test vectors produce, each with
// the segments it must address: URLs, byte ranges, numbers and presentation
// times, the first few and (for on-demand content) the last.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "mpd/mpd_parser.h"
#include "mpd/segment_index.h"

namespace orvex {
namespace mpd {
namespace {

// The parser is given this URL and resolves relative references from its folder. kDir must stay
// that same folder, because Abs builds the expected URLs from it.
constexpr char kBase[] = "http://127.0.0.1:1/dash/manifest.mpd";
constexpr char kDir[] = "http://127.0.0.1:1/dash/";
// As the end of a window this means open-ended, so the Period's own end is the limit.
constexpr int64_t kAll = std::numeric_limits<int64_t>::max();

// A file that cannot be opened yields an empty string and no error here. The table test checks for
// that, and Parse notices it as a failed parse.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(ORVEX_FIXTURES_DIR) + "/mpd/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Expected {
  std::string url;  // relative to kDir unless absolute
  int64_t start_ms;
  int64_t duration_ms;
  // Both ends are inclusive: the list fixture's 900-50999 is followed directly by 51000-99999. An
  // empty initializer leaves the default range, which is what segments with a URL of their own
  // should have.
  ByteRange range;
};

std::string Abs(const std::string& url) {
  return url.rfind("http://", 0) == 0 ? url : std::string(kDir) + url;
}

// One Representation of one fixture, picked by its indices, with the window to ask for and the
// segments that must come back.
struct Row {
  const char* fixture;
  size_t period, adaptation_set, representation;
  // A segment that overlaps from_ms is included: asking from 5000 returns the one that starts at
  // 4000. In an on-demand Period to_ms is exclusive, so the window 4004 to 8008 returns just the
  // segment between them. A live window also needs the segment to be complete: up to 1006500 the
  // last one is 1004000 to 1006000, because the next would end at 1008000.
  int64_t from_ms, to_ms;  // window asked
  std::string init;        // expected initialization URL ("" none)
  // Compared from the front of the result, so it may hold fewer entries than count but never more.
  std::vector<Expected> first;
  Expected last;  // url empty: not checked (live)
  // This is the exact size of the result, so an extra segment at either end fails the row.
  size_t count;   // segments in the window (static: all of them)
};

const std::vector<Row>& Rows() {
  // Start times are media times less the presentation time offset, plus the Period start. For
  // v720/369360.m4s that is (369360 - 9000) / 90000 = 4.004 s, and the second Period of the
  // multi-period fixture begins at 6000. Boundaries are rounded first and durations are their
  // differences: audio edges at 2005.33 and 4010.67 ms become 2005 and 4011, so the second segment
  // lasts 2006 ms and no gap builds up.
  static const std::vector<Row> rows = {
      {"ffmpeg_static_number.mpd",
       0,
       0,
       0,
       0,
       kAll,
       "init-stream0.m4s",
       {{"chunk-stream0-00001.m4s", 0, 4000, {}}, {"chunk-stream0-00002.m4s", 4000, 4000, {}}},
       {"chunk-stream0-00003.m4s", 8000, 4000, {}},
       3},
      {"ffmpeg_static_number.mpd",
       0,
       1,
       0,
       5000,
       kAll,
       "init-stream1.m4s",
       {{"chunk-stream1-00002.m4s", 4000, 4000, {}}},  // the one playing at 5 s first
       {"chunk-stream1-00003.m4s", 8000, 4000, {}},
       2},
      {"ffmpeg_timeline.mpd",
       0,
       0,
       0,
       0,
       kAll,
       "init-stream0.m4s",
       {{"chunk-stream0-00001.m4s", 0, 2000, {}}, {"chunk-stream0-00002.m4s", 2000, 2000, {}}},
       {"chunk-stream0-00003.m4s", 4000, 1500, {}},
       3},
      {"ffmpeg_timeline.mpd",
       0,
       1,
       0,
       0,
       kAll,
       "init-stream1.m4s",
       // 96256 / 48 kHz = 2005.33 ms: boundaries round, durations follow them
       {{"chunk-stream1-00001.m4s", 0, 2005, {}}, {"chunk-stream1-00002.m4s", 2005, 2006, {}}},
       {"chunk-stream1-00003.m4s", 4011, 1504, {}},
       3},
      {"gst_dashsink_list.mpd",
       0,
       0,
       0,
       0,
       kAll,
       "",
       {{"dashsink/segment_00000.ts", 0, 2000, {}}, {"dashsink/segment_00001.ts", 2000, 2000, {}}},
       {"dashsink/segment_00002.ts", 4000, 2000, {}},
       3},
      {"shaka_live_profile.mpd",
       0,
       0,
       0,
       0,
       kAll,
       "v720/init.mp4",
       {{"v720/9000.m4s", 0, 4004, {}}, {"v720/369360.m4s", 4004, 4004, {}}},
       {"v720/729720.m4s", 8008, 2002, {}},
       3},
      {"shaka_live_profile.mpd",
       0,
       0,
       1,
       4004,
       8008,
       "v360/init.mp4",  // inherited template
       {{"v360/369360.m4s", 4004, 4004, {}}},
       {"v360/369360.m4s", 4004, 4004, {}},
       1},
      {"shaka_live_profile.mpd",
       0,
       1,
       0,
       0,
       kAll,
       "a128/init.mp4",
       {{"a128/0.m4s", 0, 3994, {}}, {"a128/176128.m4s", 3994, 3994, {}}},
       {"a128/352256.m4s", 7988, 1997, {}},
       3},
      {"gpac_list_ranges.mpd",
       0,
       0,
       0,
       0,
       kAll,
       "video_dash.mp4",
       {{"video_dash.mp4", 0, 2000, {900, 50999}}, {"video_dash.mp4", 2000, 2000, {51000, 99999}}},
       {"video_dash.mp4", 4000, 2000, {100000, 150000}},
       3},
      {"multi_period_baseurl.mpd",
       0,
       0,
       0,
       0,
       kAll,
       "content/p0/hd/v1/init.mp4",
       {{"content/p0/hd/v1/seg-1.m4s", 0, 2000, {}}},
       {"content/p0/hd/v1/seg-3.m4s", 4000, 2000, {}},
       3},
      {"multi_period_baseurl.mpd",
       1,
       0,
       0,
       0,
       kAll,
       "http://127.0.0.1:1/other/init-v1.mp4",
       {{"http://127.0.0.1:1/other/seg-4.m4s", 6000, 2000, {}}},
       {"http://127.0.0.1:1/other/seg-5.m4s", 8000, 2000, {}},
       2},
      // Live: the caller's window; only segments complete by its end.
      {"dashif_live_number.mpd",
       0,
       0,
       0,
       1000000,
       1006500,
       "V300/init.mp4",
       {{"V300/500.m4s", 1000000, 2000, {}},
        {"V300/501.m4s", 1002000, 2000, {}},
        {"V300/502.m4s", 1004000, 2000, {}}},
       {},
       3},
      {"dashif_low_latency.mpd",
       0,
       0,
       0,
       104000,
       109000,
       "chunks/v0_init.mp4",
       {{"chunks/v0_104000.m4s", 104000, 2000, {}}, {"chunks/v0_106000.m4s", 106000, 2000, {}}},
       {},
       2},
      {"tracks_roles_xlink.mpd",
       0,
       1,
       0,
       0,
       kAll,
       "fr/init.mp4",
       {{"fr/001.m4s", 0, 2000, {}}},
       {"fr/002.m4s", 2000, 2000, {}},
       2},
      {"tracks_roles_xlink.mpd",
       0,
       3,
       0,
       0,
       kAll,
       "",  // a plain file: one segment
       {{"subs_fr.vtt", 0, 4000, {}}},
       {"subs_fr.vtt", 0, 4000, {}},
       1},
  };
  return rows;
}

// Non-fatal checks, so one mismatch still shows the other fields of the same segment. The label
// tells which segment it was.
void ExpectSegment(const SegmentRef& got, const Expected& want, const std::string& what) {
  EXPECT_EQ(got.url, Abs(want.url)) << what;
  EXPECT_EQ(got.start_ms, want.start_ms) << what;
  EXPECT_EQ(got.duration_ms, want.duration_ms) << what;
  EXPECT_EQ(got.range.begin, want.range.begin) << what;
  EXPECT_EQ(got.range.end, want.range.end) << what;
}

TEST(ManifestTableTest, EachManifestAddressesItsSegments) {
  for (const Row& row : Rows()) {
    const std::string what = std::string(row.fixture) + " period " + std::to_string(row.period) +
                             " set " + std::to_string(row.adaptation_set) + " rep " +
                             std::to_string(row.representation);
    SCOPED_TRACE(what);
    const std::string text = ReadFixture(row.fixture);
    // Separates a missing or empty fixture from one that the parser refuses.
    ASSERT_FALSE(text.empty());
    Mpd mpd;
    std::string error;
    ASSERT_TRUE(ParseMpd(text, kBase, &mpd, &error)) << error;
    // The bounds checks before each lookup stop the test when the parser dropped a part, since the
    // indices would then point past the end.
    ASSERT_LT(row.period, mpd.periods.size());
    const Period& period = mpd.periods[row.period];
    ASSERT_LT(row.adaptation_set, period.adaptation_sets.size());
    const AdaptationSet& as = period.adaptation_sets[row.adaptation_set];
    ASSERT_LT(row.representation, as.representations.size());
    const Representation& rep = as.representations[row.representation];

    SegmentRef init;
    // Having no initialization segment is not a failure: the call returns true and leaves the URL
    // empty.
    ASSERT_TRUE(InitializationSegment(rep, &init));
    EXPECT_EQ(init.url, row.init.empty() ? "" : Abs(row.init));

    std::vector<SegmentRef> segments;
    // The cap of 1000 is far above any count in the table, so it never cuts a result short.
    ASSERT_TRUE(SegmentsInRange(period, rep, row.from_ms, row.to_ms, 1000, &segments));
    // This has to be fatal, because the indexing and back() below depend on the size.
    ASSERT_EQ(segments.size(), row.count);
    for (size_t i = 0; i < row.first.size(); ++i) {
      ExpectSegment(segments[i], row.first[i], "segment " + std::to_string(i));
    }
    // Live rows leave the last segment blank, as their window ends at the caller's time and not at
    // the end of the content.
    if (!row.last.url.empty()) ExpectSegment(segments.back(), row.last, "last segment");
    // Whatever the kind of addressing, neighbours must touch exactly in time and their numbers
    // rise by one. This also covers the middle segments that a row does not spell out.
    for (size_t i = 1; i < segments.size(); ++i) {
      EXPECT_EQ(segments[i].start_ms, segments[i - 1].start_ms + segments[i - 1].duration_ms)
          << "gap before segment " << i;
      EXPECT_EQ(segments[i].number, segments[i - 1].number + 1);
    }
  }
}

// gtest's ASSERT macros need a function returning void, so a failed parse is recorded here and the
// caller still receives an Mpd, possibly an empty one.
Mpd Parse(const char* fixture) {
  Mpd mpd;
  std::string error;
  EXPECT_TRUE(ParseMpd(ReadFixture(fixture), kBase, &mpd, &error)) << fixture << ": " << error;
  return mpd;
}

// Three fixtures cover plain attributes, values passed down from AdaptationSet to Representation,
// and Period times worked out from their neighbours.
TEST(ManifestModelTest, StaticAttributesAndInheritance) {
  const Mpd ff = Parse("ffmpeg_static_number.mpd");
  EXPECT_FALSE(ff.dynamic);
  EXPECT_EQ(ff.media_presentation_duration_ms, 10500);
  EXPECT_EQ(ff.min_buffer_time_ms, 8000);
  ASSERT_EQ(ff.periods.size(), 1u);
  // The table expects this fixture's last segment to run from 8000 to 12000, beyond these 10500
  // ms. Segment durations are therefore nominal and not clipped to the Period.
  EXPECT_EQ(ff.periods[0].duration_ms, 10500);
  const AdaptationSet& audio = ff.periods[0].adaptation_sets[1];
  EXPECT_EQ(audio.content_type, ContentType::kAudio);
  EXPECT_EQ(audio.lang, "eng");
  EXPECT_EQ(audio.representations[0].audio_channels, 2);
  EXPECT_EQ(audio.representations[0].audio_sampling_rate, 48000);

  const Mpd shaka = Parse("shaka_live_profile.mpd");
  const AdaptationSet& video = shaka.periods[0].adaptation_sets[0];
  ASSERT_EQ(video.representations.size(), 2u);
  const Representation& v720 = video.representations[0];
  const Representation& v360 = video.representations[1];
  // From the AdaptationSet unless the Representation says otherwise.
  EXPECT_EQ(v720.width, 1280);
  EXPECT_EQ(v360.width, 640);
  // The frame rate stays an exact fraction, 30000/1001, and is not rounded to 29.97.
  EXPECT_EQ(v720.frame_rate_num, 30000);
  EXPECT_EQ(v720.frame_rate_den, 1001);
  // The smaller Representation has the set's template with its timescale, offset and timeline,
  // which lets it be addressed just as the larger one is.
  EXPECT_EQ(v360.segments.kind, SegmentInfo::Kind::kTemplate);
  EXPECT_EQ(v360.segments.timescale, 90000u);
  EXPECT_EQ(v360.segments.presentation_time_offset, 9000u);
  ASSERT_EQ(v360.segments.timeline.size(), 2u);
  ASSERT_EQ(video.content_protection.size(), 2u);
  EXPECT_EQ(video.content_protection[0].scheme_id_uri, "urn:mpeg:dash:mp4protection:2011");
  EXPECT_EQ(video.content_protection[0].value, "cenc");
  EXPECT_EQ(video.content_protection[0].default_kid, "6c5f5206-7d98-4808-84d8-94f0b2d0a7c6");
  // Only the beginning of the base64 text is compared, enough to show that the element's content
  // arrived.
  EXPECT_EQ(video.content_protection[1].pssh.substr(0, 12), "AAAAMnBzc2gA");
  // Each set keeps its own.
  EXPECT_EQ(shaka.periods[0].adaptation_sets[1].content_protection.size(), 1u);

  const Mpd multi = Parse("multi_period_baseurl.mpd");
  ASSERT_EQ(multi.periods.size(), 2u);
  EXPECT_EQ(multi.periods[0].start_ms, 0);
  EXPECT_EQ(multi.periods[0].duration_ms, 6000);
  EXPECT_EQ(multi.periods[1].start_ms, 6000);     // previous start + duration
  EXPECT_EQ(multi.periods[1].duration_ms, 4000);  // up to the presentation's end
  // An absolute BaseURL replaces the manifest's folder, so nothing of /dash/ remains.
  EXPECT_EQ(multi.periods[1].adaptation_sets[0].representations[0].base_url,
            "http://127.0.0.1:1/other/");
}

// Covers the descriptors that track selection can draw on: language, label, role, accessibility
// and properties, with the content type of each set.
TEST(ManifestModelTest, TrackDescriptionsAndXlink) {
  const Mpd mpd = Parse("tracks_roles_xlink.mpd");
  // The xlink-only Period has nothing to play without its reference.
  ASSERT_EQ(mpd.periods.size(), 1u);
  EXPECT_EQ(mpd.periods[0].id, "main");
  const std::vector<AdaptationSet>& sets = mpd.periods[0].adaptation_sets;
  ASSERT_EQ(sets.size(), 5u);
  EXPECT_EQ(sets[0].content_type, ContentType::kVideo);
  // An essential property that the parser does not know would remove the set, as ConformanceTest
  // shows. This scheme is known, so the set stays and the property can be read from the model.
  ASSERT_EQ(sets[0].essential_properties.size(), 1u);
  EXPECT_EQ(sets[0].essential_properties[0].scheme_id_uri,
            "urn:mpeg:mpegB:cicp:TransferCharacteristics");
  EXPECT_EQ(sets[0].essential_properties[0].value, "16");
  ASSERT_EQ(sets[0].supplemental_properties.size(), 1u);
  EXPECT_EQ(sets[0].supplemental_properties[0].value, "2");
  EXPECT_EQ(sets[0].representations[0].codecs, "hvc1.2.4.L120.90");
  EXPECT_EQ(sets[0].representations[0].height, 1080);

  EXPECT_EQ(sets[1].lang, "fr");
  EXPECT_EQ(sets[1].label, "Français");
  ASSERT_EQ(sets[1].roles.size(), 1u);
  EXPECT_EQ(sets[1].roles[0].value, "main");
  EXPECT_EQ(sets[1].content_type, ContentType::kAudio);

  EXPECT_EQ(sets[2].roles[0].value, "alternate");
  ASSERT_EQ(sets[2].accessibility.size(), 1u);
  EXPECT_EQ(sets[2].accessibility[0].scheme_id_uri, "urn:tva:metadata:cs:AudioPurposeCS:2007");
  EXPECT_EQ(sets[2].representations[0].codecs, "ec-3");  // inherited

  EXPECT_EQ(sets[3].content_type, ContentType::kText);  // text/vtt
  // No segment addressing is acceptable for a plain file. The table test expects this same
  // Representation to give one segment spanning the Period's 4000 ms.
  EXPECT_EQ(sets[3].representations[0].segments.kind, SegmentInfo::Kind::kNone);
  EXPECT_EQ(sets[4].content_type, ContentType::kText);  // application/mp4 + stpp
}

// The first fixture carries the live timing fields and no service description. The second adds
// latency targets, playback rates and availability offsets.
TEST(ManifestModelTest, LiveTimingAndLowLatency) {
  const Mpd live = Parse("dashif_live_number.mpd");
  EXPECT_TRUE(live.dynamic);
  EXPECT_TRUE(live.periods[0].dynamic);
  // Zero is a real value here, the 1970 epoch, and must not be taken for an absent attribute.
  EXPECT_EQ(live.availability_start_time_ms, 0);
  EXPECT_EQ(live.publish_time_ms, 1767258000500);
  EXPECT_EQ(live.minimum_update_period_ms, 2000);
  EXPECT_EQ(live.time_shift_buffer_depth_ms, 60000);
  EXPECT_EQ(live.suggested_presentation_delay_ms, 4000);
  EXPECT_EQ(live.max_segment_duration_ms, 2000);
  // -1 stands for an end that is not known, both for the presentation and for its Period.
  EXPECT_EQ(live.media_presentation_duration_ms, -1);
  EXPECT_EQ(live.periods[0].duration_ms, -1);
  EXPECT_EQ(live.location, "http://127.0.0.1:1/dash/live.mpd?refresh=1");
  ASSERT_EQ(live.utc_timings.size(), 2u);
  EXPECT_EQ(live.utc_timings[0].scheme_id_uri, "urn:mpeg:dash:utc:http-xsdate:2014");
  EXPECT_EQ(live.utc_timings[0].value, "http://127.0.0.1:1/time?iso");
  EXPECT_EQ(live.utc_timings[1].value, "2026-01-01T09:00:00Z");  // direct: kept as text
  EXPECT_FALSE(live.service_description.present);
  EXPECT_EQ(live.periods[0].adaptation_sets[1].representations[0].audio_channels, 6);
  EXPECT_EQ(live.periods[0].adaptation_sets[0].representations[0].segments.timescale, 1u);

  const Mpd ll = Parse("dashif_low_latency.mpd");
  EXPECT_EQ(ll.availability_start_time_ms, 1772362800250);
  EXPECT_EQ(ll.time_shift_buffer_depth_ms, 30000);
  EXPECT_EQ(ll.minimum_update_period_ms, 10000);
  const ServiceDescription& sd = ll.service_description;
  EXPECT_TRUE(sd.present);
  EXPECT_EQ(sd.target_latency_ms, 3000);
  EXPECT_EQ(sd.min_latency_ms, 2000);
  EXPECT_EQ(sd.max_latency_ms, 6000);
  // The rates are parsed from decimal text, so they are compared with a tolerance of a few units
  // in the last place.
  EXPECT_DOUBLE_EQ(sd.min_playback_rate, 0.96);
  EXPECT_DOUBLE_EQ(sd.max_playback_rate, 1.04);
  ASSERT_EQ(ll.utc_timings.size(), 2u);
  EXPECT_EQ(ll.utc_timings[1].value, "http://127.0.0.1:1/head");
  const AdaptationSet& as = ll.periods[0].adaptation_sets[0];
  // BaseURL 1.5 s + SegmentTemplate 0.5 s.
  EXPECT_DOUBLE_EQ(as.representations[0].segments.availability_time_offset, 2.0);
  EXPECT_FALSE(as.representations[0].segments.availability_time_complete);
  // The Representation's own template overrides the offset, keeps the rest.
  EXPECT_TRUE(std::isinf(as.representations[1].segments.availability_time_offset));
  // The template keeps its identifiers unexpanded. They are filled in when segments are addressed,
  // which is how the table's v0_104000.m4s comes about.
  EXPECT_EQ(as.representations[1].segments.media_template, "$RepresentationID$_$Time$.m4s");
  ASSERT_EQ(as.representations[1].segments.timeline.size(), 1u);
  // The open repeat is stored as written and not expanded while parsing, since a live Period has
  // no end to count up to.
  EXPECT_EQ(as.representations[1].segments.timeline[0].r, -1);
}

// Each missing time comes from a neighbour. The first Period starts at 0 and lasts until the
// second begins at 5000. The third starts at 5000 + 3000 = 8000 and runs to the presentation's
// end, 12000 - 8000 = 4000. The Periods have no AdaptationSet at all and are kept nevertheless.
TEST(ManifestModelTest, PeriodTimesFromTheirNeighbours) {
  const char* kText = R"(<MPD type="static" mediaPresentationDuration="PT12S">
  <Period id="a"/>
  <Period id="b" start="PT5S" duration="PT3S"/>
  <Period id="c"/>
</MPD>)";
  Mpd mpd;
  std::string error;
  ASSERT_TRUE(ParseMpd(kText, kBase, &mpd, &error)) << error;
  ASSERT_EQ(mpd.periods.size(), 3u);
  const int64_t kWant[][2] = {{0, 5000}, {5000, 3000}, {8000, 4000}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(mpd.periods[i].start_ms, kWant[i][0]) << mpd.periods[i].id;
    EXPECT_EQ(mpd.periods[i].duration_ms, kWant[i][1]) << mpd.periods[i].id;
  }
}

// The present flag reports the element itself, not its contents. Readers have to check each figure
// as well: an unstated latency is -1 and an unstated rate is 0.0, and neither is usable as a
// target.
TEST(ManifestModelTest, ServiceDescriptionWithoutLatencyIsPresentButEmpty) {
  const Mpd ff = Parse("ffmpeg_static_number.mpd");
  EXPECT_TRUE(ff.service_description.present);
  EXPECT_EQ(ff.service_description.target_latency_ms, -1);
  EXPECT_EQ(ff.service_description.max_playback_rate, 0.0);
}

}  // namespace
}  // namespace mpd
}  // namespace orvex
