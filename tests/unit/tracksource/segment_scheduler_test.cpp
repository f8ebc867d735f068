/*
 * Exercises the decision function that tells a stream what to do next: fetch an index, an
 * initialization or a segment, wait, change period, rejoin the live edge, end or fail. Each call
 * gets the manifest, the key of the wanted set, a cursor with the stream's progress, the current
 * time and the chosen representation. The tests build cursors by hand in the state a stream would
 * have reached, and pass the clock as a number, so nothing sleeps or touches the network. A table
 * covers single decisions; the separate tests cover wait lengths, manifest refreshes and stall
 * limits.
 */
#include "stream/segment_scheduler.h"

#include <gtest/gtest.h>

namespace orvex {
namespace stream {
namespace {

using Kind = ScheduleAction::Kind;

// 2 s segments numbered from 1; "http://h/<id>/init.mp4" initialises.
mpd::Representation Rep(const std::string& id, uint64_t bandwidth = 100000) {
  mpd::Representation rep;
  rep.id = id;
  rep.bandwidth = bandwidth;
  rep.base_url = "http://h/" + id + "/";
  rep.segments.kind = mpd::SegmentInfo::Kind::kTemplate;
  rep.segments.timescale = 1000;
  // 2000 ticks at a timescale of 1000 are 2 s, so the segment numbered n starts (n - 1) * 2000 ms
  // into its period.
  rep.segments.duration = 2000;
  rep.segments.initialization_template = "http://h/$RepresentationID$/init.mp4";
  rep.segments.media_template = "http://h/$RepresentationID$/$Number$.m4s";
  return rep;
}

// Builds a period with a single video set. Pass -1 as the duration for a period whose end is not
// known yet, as the live manifest does.
mpd::Period PeriodOf(int64_t start_ms, int64_t duration_ms, std::vector<mpd::Representation> reps,
                     bool dynamic = false) {
  mpd::Period period;
  period.start_ms = start_ms;
  period.duration_ms = duration_ms;
  period.dynamic = dynamic;
  mpd::AdaptationSet set;
  set.content_type = mpd::ContentType::kVideo;
  set.representations = std::move(reps);
  period.adaptation_sets.push_back(set);
  return period;
}

// Two static periods of 6 s; the second has two representations.
mpd::Mpd TwoPeriods() {
  // Segments start at 0, 2000 and 4000 in the first period and at 6000, 8000 and 10000 in the
  // second. Numbers restart at 1 in each period, so the segment at 6000 is b/1.m4s.
  mpd::Mpd mpd;
  mpd.media_presentation_duration_ms = 12000;
  mpd.periods.push_back(PeriodOf(0, 6000, {Rep("a")}));
  mpd.periods.push_back(PeriodOf(6000, 6000, {Rep("b"), Rep("c", 900000)}));
  return mpd;
}

// Live since the epoch (availabilityStartTime 0), 10 s time-shift window,
// 4 s presentation delay, one open period.
mpd::Mpd Live() {
  // At 60.5 s the window opens at 50.5 s. Segment [50, 52) s still reaches into it and can be
  // fetched, while [46, 48) s is gone and forces a rejoin at 60500 - 4000 = 56500 ms.
  mpd::Mpd mpd;
  mpd.dynamic = true;
  mpd.availability_start_time_ms = 0;
  mpd.time_shift_buffer_depth_ms = 10000;
  mpd.suggested_presentation_delay_ms = 4000;
  mpd.periods.push_back(PeriodOf(0, -1, {Rep("v")}, true));
  return mpd;
}

// Names only the type and leaves the language unset, which is enough to find the single video set
// of these periods.
SetKey Video() {
  SetKey key;
  key.type = mpd::ContentType::kVideo;
  return key;
}

// Carries times only, without number or URL. That is enough for a cursor's last segment, because
// the one after it is found by time.
mpd::SegmentRef Segment(int64_t start_ms, int64_t duration_ms = 2000) {
  mpd::SegmentRef s;
  s.start_ms = start_ms;
  s.duration_ms = duration_ms;
  return s;
}

// A cursor past the initialization of representation `rep` of `period`.
ScheduleCursor Initialised(size_t period, int rep, int64_t target_ms) {
  ScheduleCursor c;
  c.period = period;
  c.rep = rep;
  // Without this flag the next decision would be to fetch the initialization again, not a media
  // segment.
  c.init_pushed = true;
  c.target_ms = target_ms;
  return c;
}

// Works on its own copy of the cursor and marks the 2 s segment at last_start_ms as done, so the
// next one is due at last_start_ms + 2000. After 2000, for example, the expected fetch starts at
// 4000.
ScheduleCursor After(ScheduleCursor c, int64_t last_start_ms) {
  c.has_last = true;
  c.last = Segment(last_start_ms);
  return c;
}

// One row of the table: the inputs of a single decision and the parts of the answer worth
// checking. The kind is compared in every row; the other expectations can be switched off, since a
// wait, for instance, has no segment to compare.
struct Case {
  const char* name;
  mpd::Mpd mpd;
  ScheduleCursor cursor;
  int64_t now_ms;
  int choice;
  Kind kind;
  // Checked when not -1: the segment's start (fetch, rejoin), the target
  // (rejoin, next period), the representation (fetch, init).
  int64_t start_ms;
  int64_t target_ms;
  int rep;
  const char* url;  // checked when not null
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SchedulerTable : public ::testing::TestWithParam<Case> {};

TEST_P(SchedulerTable, DecidesTheNextStep) {
  const Case& c = GetParam();
  const ScheduleAction a = Next(c.mpd, Video(), c.cursor, c.now_ms, c.choice);
  // Stops here on a mismatch, because the remaining fields depend on the kind. The scheduler's own
  // reason is printed to show which rule it applied.
  ASSERT_EQ(static_cast<int>(a.kind), static_cast<int>(c.kind)) << a.reason;
  if (c.start_ms != -1) {
    EXPECT_EQ(a.segment.start_ms, c.start_ms);
  }
  if (c.target_ms != -1) {
    EXPECT_EQ(a.target_ms, c.target_ms);
  }
  if (c.rep != -1) {
    EXPECT_EQ(a.rep, c.rep);
  }
  if (c.url) {
    EXPECT_EQ(a.segment.url, c.url);
  }
}

mpd::Mpd WithBrokenTemplate() {
  mpd::Mpd mpd = TwoPeriods();
  // $Bogus$ is not an identifier that DASH templates define, so no URL can be built and the
  // scheduler has to report a failure.
  mpd.periods[0].adaptation_sets[0].representations[0].segments.media_template =
      "http://h/$Bogus$.m4s";
  return mpd;
}

mpd::Mpd WithIndexedBase() {
  mpd::Mpd mpd = TwoPeriods();
  mpd::Representation& rep = mpd.periods[0].adaptation_sets[0].representations[0];
  rep.base_url = "http://h/a.mp4";
  // Clears the template addressing before setting the index range, so the segments can be known
  // only once the index has been fetched from the media file itself.
  rep.segments = mpd::SegmentInfo();
  rep.segments.kind = mpd::SegmentInfo::Kind::kBase;
  rep.segments.index_range = {800, 1199};
  return mpd;
}

mpd::Mpd WithoutSecondPeriodSet() {
  mpd::Mpd mpd = TwoPeriods();
  // The period itself stays, so a stream that moves into it finds no set matching its key.
  mpd.periods[1].adaptation_sets.clear();
  return mpd;
}

// Time is 0 in each row, because segments of a static manifest are not held back by the clock. A
// target of 3000 falls in [2000, 4000), hence 2.m4s. A choice of 7 among two representations falls
// back to index 0, which the cursor already uses, so the stream goes on at 8000 without a new
// initialization.
INSTANTIATE_TEST_SUITE_P(
    Static, SchedulerTable,
    ::testing::Values(
        Case{"FreshStreamInitialisesFirst", TwoPeriods(), ScheduleCursor(), 0, 0, Kind::kFetchInit,
             -1, -1, 0, "http://h/a/init.mp4"},
        Case{"ThenTheSegmentHoldingTheTarget", TwoPeriods(), Initialised(0, 0, 3000), 0, 0,
             Kind::kFetch, 2000, -1, 0, "http://h/a/2.m4s"},
        Case{"ThenTheOneAfterTheLast", TwoPeriods(), After(Initialised(0, 0, 0), 2000), 0, 0,
             Kind::kFetch, 4000, -1, 0, "http://h/a/3.m4s"},
        Case{"EndOfAPeriodMovesToTheNext", TwoPeriods(), After(Initialised(0, 0, 0), 4000), 0, 0,
             Kind::kNextPeriod, -1, 6000, -1, nullptr},
        Case{"NewPeriodInitialisesItsOwnRepresentation", TwoPeriods(), [] {
               // A cursor that has just entered the second period: its initialization is not
               // marked as pushed, so b's own must come before any segment.
               ScheduleCursor c;
               c.period = 1;
               c.target_ms = 6000;
               return c;
             }(), 0, 0, Kind::kFetchInit, -1, -1, 0, "http://h/b/init.mp4"},
        Case{"NewPeriodStartsAtItsStart", TwoPeriods(), Initialised(1, 0, 6000), 0, 0,
             Kind::kFetch, 6000, -1, 0, "http://h/b/1.m4s"},
        Case{"ChooserSwitchReinitialises", TwoPeriods(), After(Initialised(1, 0, 6000), 6000), 0,
             1, Kind::kFetchInit, -1, -1, 1, "http://h/c/init.mp4"},
        Case{"ChoiceOutOfRangeIsTheFirst", TwoPeriods(), After(Initialised(1, 0, 6000), 6000), 0,
             7, Kind::kFetch, 8000, -1, 0, nullptr},
        Case{"LastPeriodEndsTheStream", TwoPeriods(), After(Initialised(1, 1, 6000), 10000), 0, 1,
             Kind::kEnd, -1, -1, -1, nullptr},
        Case{"SetMissingInAPeriodEndsTheStream", WithoutSecondPeriodSet(), Initialised(1, 0, 6000),
             0, 0, Kind::kEnd, -1, -1, -1, nullptr},
        Case{"IndexFirstForSegmentBase", WithIndexedBase(), ScheduleCursor(), 0, 0,
             Kind::kFetchIndex, -1, -1, 0, "http://h/a.mp4"},
        Case{"BrokenAddressingFails", WithBrokenTemplate(), Initialised(0, 0, 0), 0, 0,
             Kind::kFail, -1, -1, 0, nullptr}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Live at 60.5 s: window [50.5, 60.5] s, edge 56.5 s.
INSTANTIATE_TEST_SUITE_P(
    Live, SchedulerTable,
    ::testing::Values(
        Case{"CompleteSegmentAtTheEdgeIsFetched", Live(), After(Initialised(0, 0, 0), 56000),
             60500, 0, Kind::kFetch, 58000, -1, 0, "http://h/v/30.m4s"},
        Case{"NextNotOutYetWaitsForIt", Live(), After(Initialised(0, 0, 0), 58000), 60500, 0,
             Kind::kWait, -1, -1, -1, nullptr},
        Case{"SegmentStillEndingInTheWindowIsHeld", Live(), After(Initialised(0, 0, 0), 48000),
             60500, 0, Kind::kFetch, 50000, -1, 0, nullptr},
        Case{"SegmentGoneFromTheWindowRejoinsAtTheEdge", Live(), After(Initialised(0, 0, 0), 44000),
             60500, 0, Kind::kRejoin, 46000, 56500, -1, nullptr},
        Case{"StartTargetGoneFromTheWindowRejoins", Live(), Initialised(0, 0, 30000), 60500, 0,
             Kind::kRejoin, 30000, 56500, -1, nullptr}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(SegmentScheduler, LiveWaitsAreBoundedAndMarkTheEdge) {
  // Next segment [60, 62) s: due in 1.5 s at 60.5 s, but a wait is at most 1 s.
  const ScheduleAction far = Next(Live(), Video(), After(Initialised(0, 0, 0), 58000), 60500, 0);
  ASSERT_EQ(far.kind, Kind::kWait);
  EXPECT_TRUE(far.at_live_edge);
  EXPECT_EQ(far.wait_ms, 1000);
  // At 61.7 s the segment ending at 62 s is 300 ms away, below the cap, so the wait is exactly
  // that long.
  const ScheduleAction near = Next(Live(), Video(), After(Initialised(0, 0, 0), 58000), 61700, 0);
  ASSERT_EQ(near.kind, Kind::kWait);
  EXPECT_EQ(near.wait_ms, 300);
  // A live stream at the end of its last known period waits for a refresh
  // (timed: the stall bound still runs).
  mpd::Mpd closed = Live();
  // The last segment [58, 60) s now reaches the end of the only period. In a static manifest that
  // would end the stream; a dynamic one may still gain a period.
  closed.periods[0].duration_ms = 60000;
  const ScheduleAction refresh = Next(closed, Video(), After(Initialised(0, 0, 0), 58000), 61700, 0);
  ASSERT_EQ(refresh.kind, Kind::kWait);
  EXPECT_GT(refresh.wait_ms, 0);
}

TEST(SegmentScheduler, APeriodIsFoundAgainInARefreshedManifest) {
  mpd::Mpd before = TwoPeriods();
  before.periods[0].id = "a";
  before.periods[1].id = "b";
  // The refresh dropped the first period and added a third.
  mpd::Mpd after = before;
  // The second period moves from index 1 to 0, so an index kept across a refresh would point at
  // the new third period.
  after.periods.erase(after.periods.begin());
  after.periods.push_back(PeriodOf(12000, 6000, {Rep("d")}));
  after.periods.back().id = "d";
  EXPECT_EQ(SamePeriod(after, before.periods[1]), 0u) << "by id";
  mpd::Period unnamed = before.periods[1];
  // With no id to compare, the start time of 6000 ms has to identify the period.
  unnamed.id.clear();
  EXPECT_EQ(SamePeriod(after, unnamed), 0u) << "by start";
  // And a stream follows its set by type, whatever the period's order.
  mpd::Period mixed = PeriodOf(0, 6000, {Rep("v")});
  mpd::AdaptationSet audio;
  audio.content_type = mpd::ContentType::kAudio;
  audio.lang = "fr";
  audio.representations.push_back(Rep("f"));
  // Audio goes in front, so taking the first set would give the wrong type.
  mixed.adaptation_sets.insert(mixed.adaptation_sets.begin(), audio);
  const mpd::AdaptationSet* video = FindSet(mixed, Video());
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->representations[0].id, "v");
  // The only audio set is French. Language is a preference and falls back to what exists, while
  // the type must match, as the text lookup below shows.
  SetKey english;
  english.type = mpd::ContentType::kAudio;
  english.lang = "en";
  ASSERT_NE(FindSet(mixed, english), nullptr) << "another language rather than none";
  SetKey text;
  text.type = mpd::ContentType::kText;
  EXPECT_EQ(FindSet(mixed, text), nullptr);
}

// The publisher stops: with 2 s segments and a 2 s refresh period the stall
// bound is 3 * 2 s + 2 s.
TEST(SegmentScheduler, NothingNewForTheStallBoundMeansThePublisherStopped) {
  mpd::Mpd live = Live();
  live.minimum_update_period_ms = 2000;
  EXPECT_EQ(LiveStallBoundMs(live, 2000), 8000);
  // Of the 60 s refresh period only 10 s count, so the bound is 3 * 2000 + 10000 = 16000 ms.
  live.minimum_update_period_ms = 60000;
  EXPECT_EQ(LiveStallBoundMs(live, 2000), 16000) << "a long refresh period counts at most 10 s";
  live.minimum_update_period_ms = 2000;
  // The segment wanted next is [60, 62) s, not complete at 60.5 s. Only waiting_since_ms changes
  // below: 1.5 s of waiting is less than one segment, 2.5 s is more than one, and 8001 ms is just
  // over the 8000 ms bound.
  ScheduleCursor waiting = After(Initialised(0, 0, 0), 58000);
  waiting.waiting_since_ms = 60500 - 1500;
  const ScheduleAction early = Next(live, Video(), waiting, 60500, 0);
  ASSERT_EQ(early.kind, Kind::kWait);
  EXPECT_FALSE(early.refresh) << "not overdue yet";
  waiting.waiting_since_ms = 60500 - 2500;
  const ScheduleAction overdue = Next(live, Video(), waiting, 60500, 0);
  ASSERT_EQ(overdue.kind, Kind::kWait);
  EXPECT_TRUE(overdue.refresh) << "a segment overdue asks for a fresh manifest";
  waiting.waiting_since_ms = 60500 - 8001;
  const ScheduleAction stopped = Next(live, Video(), waiting, 60500, 0);
  ASSERT_EQ(stopped.kind, Kind::kFail);
  EXPECT_TRUE(stopped.publisher_stopped);

  // Here the next segment, [58, 60) s, is available but its downloads have been failing. After 7 s
  // it is still retried; after 9 s, past the same 8 s bound, the stream fails.
  ScheduleCursor failing = After(Initialised(0, 0, 0), 56000);
  failing.failing_since_ms = 60500 - 7000;
  const ScheduleAction retry = Next(live, Video(), failing, 60500, 0);
  ASSERT_EQ(retry.kind, Kind::kFetch);
  EXPECT_EQ(retry.stall_timeout_ms, 2000) << "a live segment is given up after a segment of silence";
  EXPECT_EQ(retry.total_timeout_ms, 6000);
  failing.failing_since_ms = 60500 - 9000;
  EXPECT_EQ(Next(live, Video(), failing, 60500, 0).kind, Kind::kFail);
  // A static manifest never stalls: its segments are all there.
  mpd::Mpd vod = TwoPeriods();
  ScheduleCursor old = Initialised(0, 0, 0);
  // A wait of 1000 s would be far beyond any live bound, yet the fetch goes ahead, with a total
  // timeout of 0 where the live fetch above got 6000.
  old.waiting_since_ms = 0;
  const ScheduleAction fetch = Next(vod, Video(), old, 1000000, 0);
  ASSERT_EQ(fetch.kind, Kind::kFetch);
  EXPECT_EQ(fetch.total_timeout_ms, 0);
}

TEST(SegmentScheduler, LiveFetchAtTheEdgeMayBeEarlyButNotAnOldOne) {
  // The next segment [58, 60) s was complete only 500 ms before the current time, so the server
  // may not have it yet.
  const ScheduleAction edge = Next(Live(), Video(), After(Initialised(0, 0, 0), 56000), 60500, 0);
  ASSERT_EQ(edge.kind, Kind::kFetch);
  EXPECT_TRUE(edge.live_edge);
  EXPECT_TRUE(edge.early_ok) << "a 404 just after availability means not published yet";
  // The next segment [50, 52) s was complete 8.5 s ago, so being early cannot explain its absence.
  const ScheduleAction old = Next(Live(), Video(), After(Initialised(0, 0, 0), 48000), 60500, 0);
  ASSERT_EQ(old.kind, Kind::kFetch);
  EXPECT_FALSE(old.live_edge);
  EXPECT_FALSE(old.early_ok) << "a 404 long after availability is a missing segment";
}

}  // namespace
}  // namespace stream
}  // namespace orvex
