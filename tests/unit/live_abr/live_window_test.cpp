#include "live/live_window.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace orvex {
namespace live {
namespace {

// availabilityStartTime of every manifest below: 2026-01-01T00:00:00Z.
constexpr int64_t kAst = 1767225600000;

mpd::Mpd Dynamic() {
  mpd::Mpd m;
  m.dynamic = true;
  m.availability_start_time_ms = kAst;
  m.periods.resize(1);
  return m;
}

struct WindowCase {
  const char* name;
  mpd::Mpd mpd;
  int64_t now_since_ast_ms;
  double ato_s;
  int64_t max_segment_ms;
  bool valid;
  int64_t start, end, edge, delay;
};

WindowCase Case(const char* name, int64_t now, double ato, int64_t seg, bool valid,
                int64_t start, int64_t end, int64_t edge, int64_t delay,
                void (*shape)(mpd::Mpd&)) {
  WindowCase c{name, Dynamic(), now, ato, seg, valid, start, end, edge, delay};
  shape(c.mpd);
  return c;
}

TEST(LiveWindow, FollowsTheManifestAtAGivenServerTime) {
  const double kInf = std::numeric_limits<double>::infinity();
  WindowCase cases[] = {
      // A 30 s time-shift buffer, 2 s segments, no other hint: delay 3 segments.
      Case("tsb 30 s, 1 h in", 3600000, 0, 2000, true, 3570000, 3600000, 3594000, 6000,
           [](mpd::Mpd& m) { m.time_shift_buffer_depth_ms = 30000; }),
      // Early on the buffer is shorter than its depth: the window starts at 0.
      Case("tsb 30 s, 10 s in", 10000, 0, 2000, true, 0, 10000, 4000, 6000,
           [](mpd::Mpd& m) { m.time_shift_buffer_depth_ms = 30000; }),
      // The delay cannot move the edge before the window.
      Case("tsb 5 s, delay 20 s", 60000, 0, 2000, true, 55000, 60000, 55000, 20000,
           [](mpd::Mpd& m) {
             m.time_shift_buffer_depth_ms = 5000;
             m.suggested_presentation_delay_ms = 20000;
           }),
      // ServiceDescription's target wins over suggestedPresentationDelay.
      Case("target latency 3 s", 100000, 0, 2000, true, 40000, 100000, 97000, 3000,
           [](mpd::Mpd& m) {
             m.time_shift_buffer_depth_ms = 60000;
             m.suggested_presentation_delay_ms = 10000;
             m.service_description.present = true;
             m.service_description.target_latency_ms = 3000;
           }),
      // Low latency: segments fetchable 1.5 s early; latency still counts from now.
      Case("ato 1.5 s", 100000, 1.5, 2000, true, 70000, 101500, 97000, 3000,
           [](mpd::Mpd& m) {
             m.time_shift_buffer_depth_ms = 30000;
             m.service_description.present = true;
             m.service_description.target_latency_ms = 3000;
           }),
      // No time-shift depth: everything since the first period is there.
      Case("infinite tsb, period at 20 s", 50000, 0, 0, true, 20000, 50000, 46000, 4000,
           [](mpd::Mpd& m) {
             m.periods[0].start_ms = 20000;
             m.max_segment_duration_ms = 0;
             m.min_buffer_time_ms = 4000;
           }),
      // maxSegmentDuration when the caller knows no segment length.
      Case("maxSegmentDuration", 50000, 0, 0, true, 0, 50000, 38000, 12000,
           [](mpd::Mpd& m) { m.max_segment_duration_ms = 4000; }),
      // The stream has ended: the window stops at its duration.
      Case("ended at 40 s", 50000, 0, 2000, true, 20000, 40000, 34000, 6000,
           [](mpd::Mpd& m) {
             m.time_shift_buffer_depth_ms = 30000;
             m.media_presentation_duration_ms = 40000;
           }),
      // An infinite offset makes the whole (known) period available at once.
      Case("ato INF", 5000, kInf, 2000, true, 0, 60000, 0, 6000,
           [](mpd::Mpd& m) { m.periods[0].duration_ms = 60000; }),
      Case("before availabilityStartTime", -5000, 0, 2000, false, 0, 0, 0, 0,
           [](mpd::Mpd&) {}),
      Case("static manifest", 5000, 0, 2000, false, 0, 0, 0, 0,
           [](mpd::Mpd& m) { m.dynamic = false; }),
      Case("no availabilityStartTime", 5000, 0, 2000, false, 0, 0, 0, 0,
           [](mpd::Mpd& m) { m.availability_start_time_ms = -1; }),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t ast = c.mpd.availability_start_time_ms < 0 ? kAst : c.mpd.availability_start_time_ms;
    LiveWindow w = ComputeLiveWindow(c.mpd, ast + c.now_since_ast_ms, c.ato_s, c.max_segment_ms);
    ASSERT_EQ(w.valid, c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(w.start_ms, c.start);
    EXPECT_EQ(w.end_ms, c.end);
    EXPECT_EQ(w.live_edge_ms, c.edge);
    EXPECT_EQ(w.presentation_delay_ms, c.delay);
  }
}

TEST(LiveWindow, LatencyIsServerTimeMinusPresentationTime) {
  mpd::Mpd m = Dynamic();
  EXPECT_EQ(LatencyMs(m, kAst + 100000, 96500), 3500);
  // A position ahead of the server's clock (a clock off by a bit) shows as such.
  EXPECT_EQ(LatencyMs(m, kAst + 100000, 100250), -250);
  m.availability_start_time_ms = -1;
  EXPECT_EQ(LatencyMs(m, kAst, 0), -1);
}

}  // namespace
}  // namespace live
}  // namespace orvex
