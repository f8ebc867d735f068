/*
 * Exercises the lookup that turns a manifest, a period index and a representation into the next
 * media segment to load. A first call has no previous segment and goes by the target time; later
 * calls hand back the segment just returned and continue from it. The answer is a segment, the end
 * of the period, or a time at which to ask again. The small time helpers the lookup depends on are
 * checked at the end. Manifests are built in memory, so the URLs are only compared as text.
 */
#include "stream/segment_cursor.h"

#include <gtest/gtest.h>

namespace orvex {
namespace stream {
namespace {

// 2 s segments numbered from 1, as the fixtures' templates are.
mpd::Representation TemplateRep(const std::string& id, uint64_t timescale, uint64_t pto = 0) {
  mpd::Representation rep;
  rep.id = id;
  rep.base_url = "http://127.0.0.1/c/";
  rep.segments.kind = mpd::SegmentInfo::Kind::kTemplate;
  rep.segments.timescale = timescale;
  // Counted in timescale ticks, so a segment lasts 2 s at any timescale: 2000 ticks at 1000,
  // 180000 at 90000.
  rep.segments.duration = 2 * timescale;
  rep.segments.presentation_time_offset = pto;
  rep.segments.media_template = "http://127.0.0.1/c/seg-$RepresentationID$-$Number$.m4s";
  return rep;
}

mpd::Mpd StaticMpd(int64_t duration_ms) {
  mpd::Mpd mpd;
  mpd.media_presentation_duration_ms = duration_ms;
  mpd::Period period;
  period.duration_ms = duration_ms;
  mpd.periods.push_back(period);
  return mpd;
}

TEST(SegmentCursorTest, WalksAStaticPeriodFromTheTargetToItsEnd) {
  const mpd::Mpd mpd = StaticMpd(6000);
  const mpd::Representation rep = TemplateRep("v", 1000);
  NextSegment first = FindSegment(mpd, 0, rep, nullptr, 3000, nullptr, kNoAvailabilityLimit);
  ASSERT_EQ(first.kind, NextSegment::Kind::kSegment);
  EXPECT_EQ(first.segment.start_ms, 2000) << "the segment containing the target";
  EXPECT_EQ(first.segment.url, "http://127.0.0.1/c/seg-v-2.m4s");
  // The target stays 3000, but the previous segment now decides: it ended at 4000, so that is
  // where the next one starts.
  NextSegment second =
      FindSegment(mpd, 0, rep, nullptr, 3000, &first.segment, kNoAvailabilityLimit);
  ASSERT_EQ(second.kind, NextSegment::Kind::kSegment);
  EXPECT_EQ(second.segment.start_ms, 4000);
  // The segment at 4000 ends at 6000, exactly the period's duration, so nothing is left to return.
  NextSegment end = FindSegment(mpd, 0, rep, nullptr, 3000, &second.segment, kNoAvailabilityLimit);
  EXPECT_EQ(end.kind, NextSegment::Kind::kPeriodEnd);
}

TEST(SegmentCursorTest, ARepresentationSwitchContinuesInTimeNotByNumber) {
  const mpd::Mpd mpd = StaticMpd(8000);
  mpd::Representation low = TemplateRep("low", 1000);
  mpd::Representation high = TemplateRep("high", 90000);
  high.segments.start_number = 100;  // numbered differently
  NextSegment first = FindSegment(mpd, 0, low, nullptr, 0, nullptr, kNoAvailabilityLimit);
  ASSERT_EQ(first.kind, NextSegment::Kind::kSegment);
  // The low segment ended at 2000 ms, which is index 1 in the other representation, and 100 + 1
  // gives 101. Continuing by number would ask for 2, which is below its start number.
  NextSegment next = FindSegment(mpd, 0, high, nullptr, 0, &first.segment, kNoAvailabilityLimit);
  ASSERT_EQ(next.kind, NextSegment::Kind::kSegment);
  EXPECT_EQ(next.segment.start_ms, 2000);
  EXPECT_EQ(next.segment.number, 101u);
}

TEST(SegmentCursorTest, LiveWaitsForTheNextSegmentAndSaysWhenItIsReady) {
  mpd::Mpd mpd;
  mpd.dynamic = true;
  mpd.periods.push_back(mpd::Period());
  const mpd::Representation rep = TemplateRep("v", 1000);
  // Window ends at 7 s: segments up to [4, 6) s are complete.
  NextSegment edge = FindSegment(mpd, 0, rep, nullptr, 5000, nullptr, 7000);
  ASSERT_EQ(edge.kind, NextSegment::Kind::kSegment);
  EXPECT_EQ(edge.segment.start_ms, 4000);
  // The segment after [4, 6) s is complete only at 8 s, past the 7 s limit, so its end time is
  // returned instead of the segment.
  NextSegment later = FindSegment(mpd, 0, rep, nullptr, 5000, &edge.segment, 7000);
  ASSERT_EQ(later.kind, NextSegment::Kind::kNotYet);
  EXPECT_EQ(later.available_at_ms, 8000);
}

TEST(SegmentCursorTest, OffsetsPeriodsAndWholeFiles) {
  mpd::Period period;
  period.start_ms = 10000;
  // The presentation time offset is 270000 / 90000 = 3 s, so media time 0 lies at 10000 - 3000 =
  // 7000 ms.
  EXPECT_EQ(PresentationOffsetMs(period, TemplateRep("v", 90000, 90000 * 3)), 7000);
  EXPECT_EQ(PresentationOffsetMs(period, TemplateRep("v", 1000)), 10000);

  mpd::Mpd mpd = StaticMpd(30000);
  mpd.periods[0].duration_ms = 10000;
  mpd::Period second;
  // This period is given no duration, so its end has to come from the presentation's total of
  // 30000 ms.
  second.start_ms = 10000;
  mpd.periods.push_back(second);
  EXPECT_EQ(PeriodAt(mpd, 0), 0u);
  EXPECT_EQ(PeriodAt(mpd, 9999), 0u);
  EXPECT_EQ(PeriodAt(mpd, 10000), 1u);
  EXPECT_EQ(PeriodEndMs(mpd, 0), 10000);
  EXPECT_EQ(PeriodEndMs(mpd, 1), 30000);

  // With a base URL and no segment addressing, the file counts as one segment covering the period:
  // it starts at 10000 although the target is 12000, and lasts 30000 - 10000 = 20000 ms.
  mpd::Representation vtt;
  vtt.base_url = "http://127.0.0.1/subs.vtt";
  ASSERT_TRUE(IsWholeFile(vtt));
  NextSegment file = FindSegment(mpd, 1, vtt, nullptr, 12000, nullptr, kNoAvailabilityLimit);
  ASSERT_EQ(file.kind, NextSegment::Kind::kSegment);
  EXPECT_EQ(file.segment.url, vtt.base_url);
  EXPECT_EQ(file.segment.start_ms, 10000);
  EXPECT_EQ(file.segment.duration_ms, 20000);
  EXPECT_EQ(FindSegment(mpd, 1, vtt, nullptr, 12000, &file.segment, kNoAvailabilityLimit).kind,
            NextSegment::Kind::kPeriodEnd);
}

}  // namespace
}  // namespace stream
}  // namespace orvex
