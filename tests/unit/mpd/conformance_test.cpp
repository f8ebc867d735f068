// Manifest shapes other players accept: what one bad part leaves out, how
// offsets, timelines, channel schemes, prefixes, alternatives and events
// land in the model. Small manifests written for each case.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mpd/mpd_parser.h"
#include "mpd/segment_index.h"
#include "platform/log_capture.h"

namespace orvex {
namespace mpd {
namespace {

constexpr char kUrl[] = "http://127.0.0.1:1/dash/m.mpd";

// Wraps a body in a single on-demand Period. With no Period times given, the 8 s presentation
// length bounds it, so 2 s segments come to four. mpd_body goes ahead of the Period, for elements
// at MPD level such as BaseURL and Location.
std::string Static(const std::string& period_body, const std::string& mpd_body = "") {
  return R"(<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT8S">)" +
         mpd_body + "<Period>" + period_body + "</Period></MPD>";
}

// The smallest addressing these tests rely on. There is no timescale, so the duration counts whole
// seconds.
constexpr char kGood[] = R"(<SegmentTemplate duration="2" media="$Number$.m4s"/>)";

// body replaces the default addressing instead of adding to it. A case that puts other elements
// into a Representation has to append kGood itself, and passing "" gives one without any
// addressing.
std::string Rep(const std::string& id, const std::string& body = kGood,
                const std::string& attrs = "") {
  return R"(<Representation id=")" + id + R"(" bandwidth="1" )" + attrs + ">" + body +
         "</Representation>";
}

// body lands before the Representations, at set level, which is where inherited elements and
// set-wide properties are tried out.
std::string Set(const std::string& id, const std::string& reps, const std::string& body = "",
                const std::string& mime = "video/mp4") {
  return R"(<AdaptationSet id=")" + id + R"(" mimeType=")" + mime + R"(">)" + body + reps +
         "</AdaptationSet>";
}

// "set[rep rep] set[rep]" over the first period.
std::string Summary(const Mpd& mpd) {
  // Two sets give, for example, "v[v1 v3] a[a1]", so one string comparison checks what was kept,
  // where, and in which order. at(0) throws when there is no Period, which fails the test instead
  // of reading past the end.
  std::string s;
  for (const AdaptationSet& as : mpd.periods.at(0).adaptation_sets) {
    if (!s.empty()) s += ' ';
    s += as.id + '[';
    for (size_t i = 0; i < as.representations.size(); ++i) {
      s += (i ? " " : "") + as.representations[i].id;
    }
    s += ']';
  }
  return s;
}

// The damage is confined to the smallest enclosing part: a bad Representation goes alone, a set
// goes when none of its Representations is left, and the manifest is refused only when nothing
// playable remains. The timeline rows probe both sides of 2^63 = 9223372036854775808. The start
// 9223372036854000000 lies below it and so does its end 180000 later, yet it is out of range. In
// the other, r="9" means ten segments, and 9223372036854775000 + 10 * 1000 passes the limit.
TEST(ConformanceTest, ABadPartLeavesOutOnlyItself) {
  const struct {
    const char* name;
    std::string period;
    const char* kept;  // Summary; null: the manifest is refused
    // Null for a kept manifest means that no warning about a part being left out may appear.
    const char* log;   // a part of the warning (or of the refusal)
  } kCases[] = {
      {"unknown identifier",
       Set("v", Rep("v1") + Rep("v2", R"(<SegmentTemplate duration="2" media="$Seconds$"/>)") +
                    Rep("v3")),
       "v[v1 v3]", "Representation 1 (id \"v2\"): SegmentTemplate: unknown identifier"},
      {"template without media",
       Set("v", Rep("v1", R"(<SegmentTemplate duration="2"/>)") + Rep("v2")), "v[v2]",
       "without media"},
      {"no addressing", Set("v", Rep("v1", "") + Rep("v2")), "v[v2]", "no segment addressing"},
      {"set left empty", Set("v", Rep("v1", "")) + Set("a", Rep("a1"), "", "audio/mp4"), "a[a1]",
       "AdaptationSet 0: no playable Representation"},
      {"unknown essential property on a representation",
       Set("v", Rep("v1", R"(<EssentialProperty schemeIdUri="urn:example:needs-this"/>)" +
                              std::string(kGood)) +
                    Rep("v2")),
       "v[v2]", "EssentialProperty \"urn:example:needs-this\" not supported"},
      {"unknown essential property on a set",
       Set("t", Rep("t1"),
           R"(<EssentialProperty schemeIdUri="http://dashif.org/guidelines/trickmode" value="1"/>)") +
           Set("v", Rep("v1")),
       "v[v1]", "AdaptationSet 0: EssentialProperty"},
      {"known essential and unknown supplemental properties kept",
       Set("v",
           Rep("v1", R"(<SupplementalProperty schemeIdUri="urn:example:nice-to-know"/>)" +
                         std::string(kGood)),
           R"(<EssentialProperty schemeIdUri="urn:mpeg:mpegB:cicp:TransferCharacteristics" value="16"/>)"),
       "v[v1]", nullptr},
      {"segment duration beyond 64-bit media time",
       Set("v",
           Rep("v1",
               R"(<SegmentTemplate timescale="4294967295" duration="18446744073709551615" media="$Number$"/>)") +
               Rep("v2")),
       "v[v2]", "out of range"},
      {"timeline start near 2^63",
       Set("v",
           Rep("v1",
               R"(<SegmentTemplate timescale="90000" media="$Time$"><SegmentTimeline><S t="9223372036854000000" d="180000"/></SegmentTimeline></SegmentTemplate>)") +
               Rep("v2")),
       "v[v2]", "segment times out of range"},
      {"timeline end past 2^63",
       Set("v",
           Rep("v1",
               R"(<SegmentTemplate media="$Time$"><SegmentTimeline><S t="9223372036854775000" d="1000" r="9"/></SegmentTimeline></SegmentTemplate>)")),
       nullptr,
       "nothing playable left: Period 0 AdaptationSet 0: Representation 0 (id \"v1\"): "
       "SegmentTimeline overflows"},
      {"absurd duration alone",
       Set("v",
           Rep("v1",
               R"(<SegmentTemplate timescale="4294967295" duration="18446744073709551615" media="$Number$"/>)")),
       nullptr, "out of range"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, opened before the parse, so that a warning from an earlier row
    // cannot satisfy this one.
    platform::testing::ScopedLogCapture log;
    Mpd mpd;
    std::string error;
    const bool ok = ParseMpd(Static(c.period), kUrl, &mpd, &error);
    // A refused manifest reports through error and not through the log. The loop moves on here
    // because the Summary comparison below needs a non-null string.
    if (!c.kept) {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.log), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(Summary(mpd), c.kept);
    if (c.log) {
      EXPECT_TRUE(log.Contains(c.log)) << "no warning naming " << c.log;
    } else {
      // This looks only for the wording of a dropped part, so unrelated log lines do not fail the
      // case.
      EXPECT_FALSE(log.Contains("left out"));
    }
  }
}

// The result refers into mpd, so mpd has to outlive it. "Only" means the first Representation of
// the first set of the first Period, and at() throws if one of these is absent.
const Representation& OnlyRep(const Mpd& mpd) {
  return mpd.periods.at(0).adaptation_sets.at(0).representations.at(0);
}

// Offsets from the BaseURL levels and the SegmentTemplate are summed: 5 + 4 = 9 and -1.5 + -0.5 =
// -2. An absolute BaseURL discards what the levels above it gathered, so the second row yields 4
// and not 9. INF absorbs the finite 2 added to it.
TEST(ConformanceTest, AvailabilityTimeOffsetChain) {
  const double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    // The first two hold whole elements, while templ_ato is attribute text pasted into the
    // SegmentTemplate tag. An empty string leaves that level out.
    std::string mpd_base, period_base, templ_ato;
    double want;
  } kCases[] = {
      {"relative levels add up",
       R"(<BaseURL availabilityTimeOffset="5">http://127.0.0.1:1/a/</BaseURL>)",
       R"(<BaseURL availabilityTimeOffset="4">p/</BaseURL>)", "", 9.0},
      {"an absolute BaseURL restarts the chain",
       R"(<BaseURL availabilityTimeOffset="5">http://127.0.0.1:1/a/</BaseURL>)",
       R"(<BaseURL availabilityTimeOffset="4">http://127.0.0.1:2/b/</BaseURL>)", "", 4.0},
      {"negative values", "", R"(<BaseURL availabilityTimeOffset="-1.5">p/</BaseURL>)",
       R"(availabilityTimeOffset="-0.5")", -2.0},
      {"INF", R"(<BaseURL availabilityTimeOffset="2">http://127.0.0.1:1/a/</BaseURL>)", "",
       R"(availabilityTimeOffset="INF")", kInf},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // This MPD declares no namespace, unlike the one from Static, and still has to parse.
    const std::string text =
        R"(<MPD type="static" mediaPresentationDuration="PT8S">)" + c.mpd_base + "<Period>" +
        c.period_base +
        Set("v",
            Rep("v1", R"(<SegmentTemplate duration="2" media="$Number$" )" + c.templ_ato + "/>")) +
        "</Period></MPD>";
    Mpd mpd;
    std::string error;
    ASSERT_TRUE(ParseMpd(text, kUrl, &mpd, &error)) << error;
    // Exact comparison works here: the finite sums have exact binary forms, and infinity equals
    // itself.
    EXPECT_EQ(OnlyRep(mpd).segments.availability_time_offset, c.want);
  }
  Mpd mpd;
  std::string error;
  // An offset that is not a number refuses the whole manifest. The Period is empty as well, so the
  // return value alone would not tell which problem was met; the message does.
  EXPECT_FALSE(ParseMpd(Static("", R"(<BaseURL availabilityTimeOffset="soon">x/</BaseURL>)"), kUrl,
                        &mpd, &error));
  EXPECT_NE(error.find("is not a number"), std::string::npos) << error;
}

// has_timeline separates two cases that both have an empty timeline list. A SegmentTimeline
// element without entries gives zero segments, while a template with neither timeline nor duration
// is one segment for the whole Period. With a 2 s duration the 8 s Period gives 8 / 2 = 4.
TEST(ConformanceTest, EmptyTimelineMeansNoSegmentsYet) {
  const struct {
    const char* templ;
    bool has_timeline;
    size_t segments;  // in the 8 s period
  } kCases[] = {
      {R"(<SegmentTemplate media="$Time$"><SegmentTimeline/></SegmentTemplate>)", true, 0},
      {R"(<SegmentTemplate media="$Time$"><SegmentTimeline></SegmentTimeline></SegmentTemplate>)",
       true, 0},
      {R"(<SegmentTemplate media="whole.mp4"/>)", false, 1},
      {R"(<SegmentTemplate duration="2" media="$Number$"/>)", false, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.templ);
    Mpd mpd;
    std::string error;
    // The empty timeline must get through the parser too: its Representation is kept and not
    // treated as lacking addressing.
    ASSERT_TRUE(ParseMpd(Static(Set("v", Rep("v1", c.templ))), kUrl, &mpd, &error)) << error;
    const Representation& rep = OnlyRep(mpd);
    EXPECT_EQ(rep.segments.has_timeline, c.has_timeline);
    std::vector<SegmentRef> out;
    // The cap of 100 is above every expected count, so the counts come from the addressing alone.
    ASSERT_TRUE(SegmentsInRange(mpd.periods[0], rep, 0, 8000, 100, &out));
    EXPECT_EQ(out.size(), c.segments);
  }
}

// How a value is read depends on its scheme: a plain count, an index into a table, or a
// hexadecimal speaker mask. F801 has six bits set and gives 6. FA01 has seven, one of them
// standing for a pair, and gives 8. In 000047 four bits are set, two of them pairs, which makes 2
// + 1 + 2 + 1 = 6. kDolbyUrn accepts both the four-digit and the six-digit form.
TEST(ConformanceTest, AudioChannelConfigurationSchemes) {
  constexpr char kMpeg[] = "urn:mpeg:dash:23003:3:audio_channel_configuration:2011";
  constexpr char kCicp[] = "urn:mpeg:mpegB:cicp:ChannelConfiguration";
  constexpr char kDolbyTag[] = "tag:dolby.com,2014:dash:audio_channel_configuration:2011";
  constexpr char kDolbyUrn[] = "urn:dolby:dash:audio_channel_configuration:2011";
  const auto acc = [](const char* scheme, const char* value) {
    return std::string(R"(<AudioChannelConfiguration schemeIdUri=")") + scheme + R"(" value=")" +
           value + R"("/>)";
  };
  const struct {
    std::string elements;
    // Zero also covers a known scheme with a value that cannot be used, such as 99 or XYZ. The
    // manifest is accepted all the same, so callers must be ready for an unknown count.
    int channels;  // 0: not known
  } kCases[] = {
      {acc(kMpeg, "2"), 2},
      {acc(kCicp, "6"), 6},
      {acc(kCicp, "7"), 8},
      {acc(kCicp, "13"), 24},  // 22.2: a table index, not a count
      {acc(kCicp, "99"), 0},
      {acc(kDolbyTag, "F801"), 6},
      {acc(kDolbyTag, "FA01"), 8},  // Lrs/Rrs is one bit for a pair
      {acc(kDolbyUrn, "F801"), 6},
      {acc(kDolbyUrn, "000047"), 6},  // speaker groups: L/R, C, Ls/Rs, LFE
      {acc(kDolbyUrn, "0000C7"), 8},
      {acc(kDolbyTag, "XYZ"), 0},
      {acc("urn:example:count", "5"), 0},
      {acc("urn:example:count", "5") + acc(kCicp, "2") + acc(kMpeg, "6"), 2},  // first known wins
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.elements);
    Mpd mpd;
    std::string error;
    // kGood is appended because a custom body takes the place of the default addressing.
    ASSERT_TRUE(ParseMpd(Static(Set("a", Rep("a1", c.elements + kGood), "", "audio/mp4")), kUrl,
                         &mpd, &error))
        << error;
    EXPECT_EQ(OnlyRep(mpd).audio_channels, c.channels);
  }
}

// Static declares only the default namespace, so the cenc prefix is unbound. A strictly
// namespace-aware XML reader would reject such a document, yet both the attribute and the child
// element have to be found.
TEST(ConformanceTest, UndeclaredPrefixesMatchByLocalName) {
  const std::string text = Static(Set(
      "v", Rep("v1"),
      R"(<ContentProtection schemeIdUri="urn:mpeg:dash:mp4protection:2011" value="cenc" cenc:default_KID="6c5f5206-7d98-4808-84d8-94f0b2d0a7c6"/>
         <ContentProtection schemeIdUri="urn:uuid:1077efec-c0b2-4d02-ace3-3c1e52e2fb4b"><cenc:pssh>AAAAMnBzc2g=</cenc:pssh></ContentProtection>)"));
  Mpd mpd;
  std::string error;
  ASSERT_TRUE(ParseMpd(text, kUrl, &mpd, &error)) << error;
  // Elements stay in document order, and the pssh is kept as its base64 text without decoding.
  const auto& cp = mpd.periods[0].adaptation_sets[0].content_protection;
  ASSERT_EQ(cp.size(), 2u);
  EXPECT_EQ(cp[0].default_kid, "6c5f5206-7d98-4808-84d8-94f0b2d0a7c6");
  EXPECT_EQ(cp[1].pssh, "AAAAMnBzc2g=");
}

// Only the first Representation declares protection of its own. It ends up with the set's element
// followed by its own, while the second has just the set's.
TEST(ConformanceTest, RepresentationKeepsItsSetsContentProtectionThenItsOwn) {
  const std::string set_level =
      R"(<ContentProtection schemeIdUri="urn:uuid:1077efec-c0b2-4d02-ace3-3c1e52e2fb4b"><cenc:pssh>U0VU</cenc:pssh></ContentProtection>)";
  const std::string own =
      R"(<ContentProtection schemeIdUri="urn:uuid:e2719d58-a985-b3c9-781a-b030af78d30e"><cenc:pssh>T1dO</cenc:pssh></ContentProtection>)";
  Mpd mpd;
  std::string error;
  ASSERT_TRUE(ParseMpd(Static(Set("v", Rep("v1", own + kGood) + Rep("v2"), set_level)), kUrl,
                       &mpd, &error))
      << error;
  const AdaptationSet& set = mpd.periods[0].adaptation_sets[0];
  ASSERT_EQ(set.representations.size(), 2u);
  const auto& first = set.representations[0].content_protection;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].pssh, "U0VU");
  EXPECT_EQ(first[1].pssh, "T1dO");
  // A sibling's elements are not its own.
  const auto& second = set.representations[1].content_protection;
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].pssh, "U0VU");
  // One element is written at set level, yet the set lists two: it also takes in what its
  // Representation declares. This list therefore cannot be read as the set-level elements alone.
  EXPECT_EQ(set.content_protection.size(), 2u);
}

// Each BaseURL at MPD level is an alternative, and the Representation's "v/" is appended to every
// one, giving three full URLs in document order. The third is relative, so it resolves from the
// manifest's folder first: /dash/ + c/ + v/.
TEST(ConformanceTest, BaseUrlAlternativesAndLocationsInOrder) {
  const std::string text =
      Static(Set("v", Rep("v1", R"(<BaseURL>v/</BaseURL>)" + std::string(kGood))),
             R"(<Location>http://127.0.0.1:1/live/a.mpd</Location><Location>b.mpd</Location>
         <BaseURL serviceLocation="cdn-a" dvb:priority="2">http://127.0.0.1:1/a/</BaseURL>
         <BaseURL serviceLocation="cdn-b" dvb:priority="1" dvb:weight="3">http://127.0.0.1:2/b/</BaseURL>
         <BaseURL>c/</BaseURL>)");
  Mpd mpd;
  std::string error;
  ASSERT_TRUE(ParseMpd(text, kUrl, &mpd, &error)) << error;
  EXPECT_EQ(mpd.locations, (std::vector<std::string>{"http://127.0.0.1:1/live/a.mpd",
                                                     "http://127.0.0.1:1/dash/b.mpd"}));
  // The single location is the first of the list.
  EXPECT_EQ(mpd.location, mpd.locations[0]);
  const Representation& rep = OnlyRep(mpd);
  ASSERT_EQ(rep.base_urls.size(), 3u);
  // base_url is the first alternative in the document, not the preferred one: cdn-b has the lower
  // priority number, which BaseUrlSelector would choose.
  EXPECT_EQ(rep.base_url, "http://127.0.0.1:1/a/v/");
  // The last row shows the defaults where nothing is declared: an empty service location, priority
  // 1 and weight 1.
  const struct {
    const char* url;
    const char* location;
    int priority, weight;
  } kWant[] = {{"http://127.0.0.1:1/a/v/", "cdn-a", 2, 1},
               {"http://127.0.0.1:2/b/v/", "cdn-b", 1, 3},
               {"http://127.0.0.1:1/dash/c/v/", "", 1, 1}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rep.base_urls[i].url, kWant[i].url);
    EXPECT_EQ(rep.base_urls[i].service_location, kWant[i].location);
    EXPECT_EQ(rep.base_urls[i].priority, kWant[i].priority);
    EXPECT_EQ(rep.base_urls[i].weight, kWant[i].weight);
  }
  std::vector<SegmentRef> out;
  // The window covers one 2 s segment and the cap is 1. Numbering starts at 1 by default, hence
  // 1.m4s.
  ASSERT_TRUE(SegmentsInRange(mpd.periods[0], rep, 0, 2000, 1, &out));
  EXPECT_EQ(out.at(0).url, "http://127.0.0.1:1/a/v/1.m4s");  // addressing uses the first
}

// Event times come out on the presentation timeline, so the Period start is added after the
// stream's offset is taken off. An event's message may be in the messageData attribute or in the
// element's text.
TEST(ConformanceTest, EventStreamInAPeriod) {
  const std::string text = R"(<MPD type="static" mediaPresentationDuration="PT30S">
  <Period start="PT10S">
    <EventStream schemeIdUri="urn:scte:scte35:2013:xml" value="1" timescale="1000" presentationTimeOffset="500">
      <Event presentationTime="2500" duration="1000" id="7" messageData="hello"/>
      <Event presentationTime="4500" id="8">body text</Event>
      <Event presentationTime="-1" id="9"/>
    </EventStream>
    <EventStream schemeIdUri="urn:example:bad" timescale="0"><Event/></EventStream>
    )" + Set("v", Rep("v1")) +
                           R"(
  </Period>
</MPD>)";
  Mpd mpd;
  std::string error;
  ASSERT_TRUE(ParseMpd(text, kUrl, &mpd, &error)) << error;
  // The stream with timescale 0 is left out as a whole, since its times could not be converted.
  // The Period and the other stream stay.
  ASSERT_EQ(mpd.periods[0].event_streams.size(), 1u);
  const EventStream& es = mpd.periods[0].event_streams[0];
  EXPECT_EQ(es.scheme_id_uri, "urn:scte:scte35:2013:xml");
  EXPECT_EQ(es.value, "1");
  ASSERT_EQ(es.events.size(), 2u);                      // the one with a negative time is left out
  EXPECT_EQ(es.events[0].presentation_time_ms, 12000);  // period start + (2500 - 500) ms
  EXPECT_EQ(es.events[0].duration_ms, 1000);
  EXPECT_EQ(es.events[0].id, 7u);
  EXPECT_EQ(es.events[0].message_data, "hello");
  EXPECT_EQ(es.events[1].presentation_time_ms, 14000);
  // -1 marks an event that declares no duration.
  EXPECT_EQ(es.events[1].duration_ms, -1);
  EXPECT_EQ(es.events[1].message_data, "body text");
}

// With no mimeType the codecs string decides the type. Suffixes after a dot and letter case must
// not matter, as "stpp.ttml.im1t" and "STPP" show.
TEST(ConformanceTest, TextByCodecsWithoutMimeType) {
  for (const char* codecs : {"stpp.ttml.im1t", "ttml", "wvtt", "STPP"}) {
    SCOPED_TRACE(codecs);
    // Built by hand because Set writes a mimeType attribute in every case.
    const std::string set = R"(<AdaptationSet id="t" codecs=")" + std::string(codecs) + R"(">)" +
                            Rep("t1") + "</AdaptationSet>";
    Mpd mpd;
    std::string error;
    ASSERT_TRUE(ParseMpd(Static(set), kUrl, &mpd, &error)) << error;
    EXPECT_EQ(mpd.periods[0].adaptation_sets[0].content_type, ContentType::kText);
  }
}

// "NaN" and "INF" are words that C's strtod accepts as numbers, so they must be ruled out
// explicitly. At 365 days a year, P100000Y is 3153600000000000 ms. That still fits in 64 bits, so
// the limit being tested is tighter than the integer type's.
TEST(ConformanceTest, PresentationDurationThatIsNotADuration) {
  const struct {
    const char* type;
    const char* duration;
    bool ok;
  } kCases[] = {
      {"static", "PTNaNS", false}, {"static", "PTINFS", false},
      {"static", "INF", false},    {"static", "P100000Y", false},  // beyond what the clock can hold
      {"static", "PT8S", true},    {"dynamic", "PTNaNS", true},    // live needs no end: ignored
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.duration);
    const std::string text =
        std::string(R"(<MPD type=")") + c.type +
        R"(" availabilityStartTime="2026-01-01T00:00:00Z" mediaPresentationDuration=")" +
        c.duration + R"("><Period>)" + Set("v", Rep("v1")) + "</Period></MPD>";
    Mpd mpd;
    std::string error;
    EXPECT_EQ(ParseMpd(text, kUrl, &mpd, &error), c.ok) << error;
    // The message has to name the attribute, which shows that the duration caused the refusal and
    // not some other part of the manifest.
    if (!c.ok) {
      EXPECT_NE(error.find("mediaPresentationDuration"), std::string::npos) << error;
    } else if (mpd.dynamic) {
      // An unusable duration on a live manifest reads the same as an absent one.
      EXPECT_EQ(mpd.media_presentation_duration_ms, -1);
    }
  }
}

}  // namespace
}  // namespace mpd
}  // namespace orvex
