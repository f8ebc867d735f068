// Manifests the engine cannot play are refused at once with a reason, never
// a crash, a hang or a huge allocation.

#include <gtest/gtest.h>

#include <string>

#include "mpd/mpd_parser.h"
#include "mpd/segment_index.h"

namespace orvex {
namespace mpd {
namespace {

// A playable manifest with one hole, filled by each row.
std::string WithTemplate(const std::string& segment_template) {
  // The row's fragment is pasted in unescaped between the Representation tags, so it has to be
  // well-formed XML by itself. Otherwise the row would be refused as not XML and its own fault
  // would stay untested.
  return R"(<?xml version="1.0"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT8S">
  <Period><AdaptationSet mimeType="video/mp4">
    <Representation id="v" bandwidth="1">)" +
         segment_template + R"(</Representation>
  </AdaptationSet></Period>
</MPD>)";
}

// Every row passes through one ParseMpd call and must fail with its own reason. Rows that go
// through WithTemplate share the same sound shell, so what differs between them is the addressing
// inside the Representation; the other rows spell out a whole document because their fault lies
// further out.
TEST(ParseErrorsTest, RefusedWithAReason) {
  const struct {
    const char* name;
    // A std::string and not a literal, because some rows are put together at run time. The last
    // one is 16,777,216 spaces plus 11 bytes of tags, which takes it 11 bytes over 16 MiB.
    std::string text;
    const char* reason;  // a part of the message
  } kCases[] = {
      {"empty document", "", "empty document"},
      {"blank document", " \n\t ", "empty document"},
      {"not XML", "#EXTM3U\n#EXT-X-VERSION:3\n", "not XML"},
      {"truncated XML", "<MPD><Period><AdaptationSet>", "not XML"},
      {"no MPD root", "<html><body/></html>", "root element is html"},
      {"no Period", R"(<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static"/>)", "no Period"},
      {"AdaptationSet without Representation",
       R"(<MPD><Period><AdaptationSet mimeType="video/mp4"/></Period></MPD>)",
       "Period 0 AdaptationSet 0: no Representation"},
      {"Representation without addressing",
       R"(<MPD><Period><AdaptationSet><Representation id="a"/></AdaptationSet></Period></MPD>)",
       "no segment addressing"},
      {"dynamic without availabilityStartTime", R"(<MPD type="dynamic"><Period/></MPD>)",
       "availabilityStartTime"},
      {"entities", R"(<!DOCTYPE MPD [<!ENTITY a "aaaa">]><MPD>&a;</MPD>)", "entity"},
      {"timescale 0",
       WithTemplate(R"(<SegmentTemplate timescale="0" duration="2" media="$Number$"/>)"),
       "timescale"},
      {"segment duration 0", WithTemplate(R"(<SegmentTemplate duration="0" media="$Number$"/>)"),
       "duration"},
      {"negative segment duration",
       WithTemplate(R"(<SegmentTemplate duration="-2" media="$Number$"/>)"), "duration"},
      {"timeline duration 0",
       WithTemplate(
           R"(<SegmentTemplate media="$Time$"><SegmentTimeline><S t="0" d="0"/></SegmentTimeline></SegmentTemplate>)"),
       "S@d"},
      {"timeline r below -1",
       WithTemplate(
           R"(<SegmentTemplate media="$Time$"><SegmentTimeline><S d="5" r="-2"/></SegmentTimeline></SegmentTemplate>)"),
       "S@r"},
      {"timeline going back",
       WithTemplate(
           R"(<SegmentTemplate media="$Time$"><SegmentTimeline><S t="100" d="5"/><S t="50" d="5"/></SegmentTimeline></SegmentTemplate>)"),
       "back in time"},
      {"open repeat followed by an S without t",
       WithTemplate(
           R"(<SegmentTemplate media="$Time$"><SegmentTimeline><S t="0" d="5" r="-1"/><S d="5"/></SegmentTimeline></SegmentTemplate>)"),
       "r=-1 without t"},
      {"unknown identifier",
       WithTemplate(R"(<SegmentTemplate duration="2" media="$Seconds$.m4s"/>)"),
       "unknown identifier"},
      {"%s format", WithTemplate(R"(<SegmentTemplate duration="2" media="$Number%s$.m4s"/>)"),
       "unsupported format"},
      {"%n format", WithTemplate(R"(<SegmentTemplate duration="2" media="$Number%n$.m4s"/>)"),
       "unsupported format"},
      {"huge width",
       WithTemplate(R"(<SegmentTemplate duration="2" media="$Number%0999999999d$.m4s"/>)"),
       "width too large"},
      {"bad initialization template",
       WithTemplate(R"(<SegmentTemplate duration="2" media="$Number$" initialization="$Init$"/>)"),
       "unknown identifier"},
      {"template without media", WithTemplate(R"(<SegmentTemplate duration="2"/>)"),
       "without media"},
      {"list of several without duration",
       WithTemplate(R"(<SegmentList><SegmentURL media="a"/><SegmentURL media="b"/></SegmentList>)"),
       "without duration"},
      {"bad mediaRange",
       WithTemplate(R"(<SegmentList duration="1"><SegmentURL mediaRange="9-3"/></SegmentList>)"),
       "mediaRange"},
      {"over 16 MiB", "<MPD>" + std::string(16u << 20, ' ') + "</MPD>", "16 MiB"},
  };
  for (const auto& c : kCases) {
    Mpd mpd;
    // A value left from an earlier parse. Without it the check for an empty profiles field below
    // would pass even if a failing ParseMpd never touched its output.
    mpd.profiles = "stale";
    std::string error;
    EXPECT_FALSE(ParseMpd(c.text, "http://127.0.0.1:1/m.mpd", &mpd, &error)) << c.name;
    // Matching a part of the message proves that the row was refused for the fault it is named
    // after and not for some other one, while the rest of the wording stays free to change.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": \"" << error << "\"";
    EXPECT_TRUE(mpd.periods.empty()) << c.name;  // nothing half-filled is left behind
    EXPECT_TRUE(mpd.profiles.empty()) << c.name;
  }
}

// A model built in code (or by a later refresh) can still carry a template
// the parser never saw: refused when expanding, nothing returned.
TEST(ParseErrorsTest, BadTemplateRefusedAtExpansion) {
  Period period;
  // With 2000 units at timescale 1000 a segment lasts 2 s, so this 10 s Period has room for five
  // of them. The empty result expected below therefore can't come from a range that holds nothing.
  period.duration_ms = 10000;
  Representation rep;
  rep.id = "v";
  rep.base_url = "http://127.0.0.1:1/";
  rep.segments.kind = SegmentInfo::Kind::kTemplate;
  rep.segments.timescale = 1000;
  rep.segments.duration = 2000;
  rep.segments.initialization_template = "init.mp4";
  // A huge width, a forbidden conversion, an unknown identifier and a dollar sign that is never
  // closed.
  for (const char* bad : {"$Number%0999999999d$", "$Number%n$", "$Nope$", "$Number"}) {
    rep.segments.media_template = bad;
    // Three entries are there beforehand, so an empty vector afterwards shows that a refusal
    // clears the output as well as adding nothing to it.
    std::vector<SegmentRef> out(3);
    EXPECT_FALSE(SegmentsInRange(period, rep, 0, 10000, 100, &out)) << bad;
    EXPECT_TRUE(out.empty()) << bad;
  }
  // Initialization templates are expanded through a different function, which has to refuse a bad
  // format by returning false too.
  rep.segments.initialization_template = "$Bandwidth%s$";
  SegmentRef init;
  EXPECT_FALSE(InitializationSegment(rep, &init));
  // The timescale is what durations are divided by to get time, so 0 has to be turned away before
  // that division. The media template is made valid again here so that it can't be the cause of
  // the refusal.
  rep.segments.timescale = 0;
  rep.segments.media_template = "$Number$";
  std::vector<SegmentRef> out;
  EXPECT_FALSE(SegmentsInRange(period, rep, 0, 10000, 100, &out));
}

}  // namespace
}  // namespace mpd
}  // namespace orvex
