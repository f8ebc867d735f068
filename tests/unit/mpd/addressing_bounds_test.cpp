// Addressing stays bounded and exact whatever the manifest declares: huge
// counts, open-ended repeats, windows far into a stream.

#include <gtest/gtest.h>

#include <limits>

#include "mpd/segment_index.h"

namespace orvex {
namespace mpd {
namespace {

constexpr int64_t kAll = std::numeric_limits<int64_t>::max();

Representation TemplateRep(uint64_t timescale, uint64_t duration, const char* media) {
  Representation rep;
  rep.id = "r";
  rep.bandwidth = 1000;
  rep.base_url = "http://127.0.0.1:1/s/";
  rep.segments.kind = SegmentInfo::Kind::kTemplate;
  rep.segments.timescale = timescale;
  rep.segments.duration = duration;
  rep.segments.media_template = media;
  return rep;
}

TEST(AddressingBoundsTest, NumberTemplateFarIntoAHugePeriod) {
  Period period;
  period.duration_ms = 1000000000000000;  // ~31 700 years of 1 ms segments
  Representation rep = TemplateRep(1000, 1, "$Number$");
  rep.segments.start_number = 5;
  std::vector<SegmentRef> out;
  ASSERT_TRUE(SegmentsInRange(period, rep, 999999999999990, kAll, 100, &out));
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out.front().number, 999999999999995u);
  EXPECT_EQ(out.front().start_ms, 999999999999990);
  EXPECT_EQ(out.back().url, "http://127.0.0.1:1/s/1000000000000004");
  EXPECT_EQ(out.back().start_ms, 999999999999999);
}

TEST(AddressingBoundsTest, MaxCountCapsEveryKind) {
  Period live;
  live.dynamic = true;  // period end unknown: only the window and the cap bound it
  Representation rep = TemplateRep(90000, 180000, "$Time$");
  rep.segments.timeline = {{0, 3000, -1}};
  std::vector<SegmentRef> out;
  ASSERT_TRUE(SegmentsInRange(live, rep, 0, kAll, 7, &out));
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[6].media_time, 6u * 3000);

  rep.segments.timeline.clear();
  ASSERT_TRUE(SegmentsInRange(live, rep, 0, kAll, 4, &out));
  EXPECT_EQ(out.size(), 4u);

  Period vod;
  vod.duration_ms = 10000;
  rep.segments.timescale = 1000;
  rep.segments.timeline = {{0, 1, 4000000000000}};  // r far beyond the period
  ASSERT_TRUE(SegmentsInRange(vod, rep, 9000, kAll, 1000000, &out));
  // 1 ms segments: the last second's, and no more.
  ASSERT_EQ(out.size(), 1000u);
  EXPECT_EQ(out.front().start_ms, 9000);
  EXPECT_EQ(out.back().media_time, 9999u);
}

TEST(AddressingBoundsTest, OpenRepeatStopsAtTheNextEntryAndPeriodEnd) {
  Period period;
  period.start_ms = 20000;
  period.duration_ms = 9000;
  Representation rep = TemplateRep(1000, 0, "$Time$-$Number$");
  rep.segments.presentation_time_offset = 500;
  rep.segments.start_number = 10;
  // r=-1 until the next S at t=6000: 5500 / 2000 rounds up to 3 segments
  // (the last overlaps the next S rather than leaving a hole); then r=-1 up
  // to the period end at media time 9500: 3500 / 1500 rounds up to 3.
  rep.segments.timeline = {{500, 2000, -1}, {6000, 1500, -1}};
  std::vector<SegmentRef> out;
  ASSERT_TRUE(SegmentsInRange(period, rep, 0, kAll, 100, &out));
  const struct {
    const char* url;
    int64_t start_ms;
  } kWant[] = {{"500-10", 20000},  {"2500-11", 22000}, {"4500-12", 24000},
               {"6000-13", 25500}, {"7500-14", 27000}, {"9000-15", 28500}};
  ASSERT_EQ(out.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(out[i].url, std::string("http://127.0.0.1:1/s/") + kWant[i].url);
    EXPECT_EQ(out[i].start_ms, kWant[i].start_ms);
  }
}

TEST(AddressingBoundsTest, TimesBeforeTheOffsetAreNegative) {
  Period period;
  period.duration_ms = 4000;
  Representation rep = TemplateRep(1000, 0, "$Time$");
  rep.segments.presentation_time_offset = 1000;
  rep.segments.timeline = {{200, 2000, 1}};  // starts 0.8 s before the period
  std::vector<SegmentRef> out;
  ASSERT_TRUE(SegmentsInRange(period, rep, -5000, kAll, 10, &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].start_ms, -800);
  EXPECT_EQ(out[1].start_ms, 1200);
}

TEST(AddressingBoundsTest, LiveWindowNeedsCompleteSegments) {
  Period period;
  period.dynamic = true;
  period.start_ms = 60000;
  Representation rep = TemplateRep(1, 4, "$Number$");
  std::vector<SegmentRef> out;
  // Window up to 71.9 s: segments end at 64, 68, 72 s; the third is not out yet.
  ASSERT_TRUE(SegmentsInRange(period, rep, 0, 71900, 100, &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].number, 2u);
  // Nothing before the period starts.
  ASSERT_TRUE(SegmentsInRange(period, rep, 0, 60000, 100, &out));
  EXPECT_TRUE(out.empty());
  // A later period of the same live stream bounds this one.
  period.duration_ms = 6000;
  ASSERT_TRUE(SegmentsInRange(period, rep, 0, kAll, 100, &out));
  ASSERT_EQ(out.size(), 2u);  // [60, 64) and [64, 68): the second starts before 66 s
}

}  // namespace
}  // namespace mpd
}  // namespace orvex
