// The progress line: the position against the duration on demand, against
// the available window on live, and "buffering" only while it buffers.

#include <gtest/gtest.h>

#include <string>

#include "play_session_status.h"

namespace orvex_play {
namespace {

// Fields not set here keep their defaults, which must add nothing to the line: the plain case
// expects no rate, mute, buffering or latency part.
StatusFigures OnDemand() {
  StatusFigures f;
  f.position_ms = 12300;
  f.duration_ms = 15000;
  f.state = "playing";
  return f;
}

StatusFigures Live() {
  StatusFigures f;
  f.position_ms = 1181000;
  f.live = true;
  f.window_known = true;
  f.window_begin_ms = 1173000;
  f.window_end_ms = 1183000;
  f.state = "playing";
  return f;
}

TEST(StatusLine, ShowsWhatThePlayerIsDoing) {
  struct Case {
    StatusFigures figures;
    const char* line;
  };
  // The table further down copies these cases, so their figures have to be changed before it is
  // built.
  Case buffering{OnDemand(), "0:12.3 / 0:15.0  playing  buffering 40%"};
  buffering.figures.buffering_percent = 40;
  Case fast{OnDemand(), "0:12.3 / 0:15.0  paused  rate 2  muted"};
  fast.figures.state = "paused";
  fast.figures.rate = 2.0;
  fast.figures.muted = true;
  Case measured{Live(), "19:41.0  live 19:33.0-19:43.0 (edge -2.0 s)  latency 3.1 s  playing"};
  measured.figures.latency_ms = 3100;
  Case unknown{Live(), "19:41.0  live  playing"};
  // Begin and end are still filled in, so this shows that the flag alone hides the window.
  unknown.figures.window_known = false;
  Case ahead{Live(), "19:43.5  live 19:33.0-19:43.0 (edge +0.5 s)  playing"};
  // 500 ms past the end of the window, so the edge turns positive and keeps its plus sign.
  ahead.figures.position_ms = 1183500;
  const Case table[] = {
      {OnDemand(), "0:12.3 / 0:15.0  playing"},
      buffering,
      fast,
      {Live(), "19:41.0  live 19:33.0-19:43.0 (edge -2.0 s)  playing"},
      measured,
      unknown,
      ahead,
  };
  for (const Case& c : table) EXPECT_EQ(c.line, FormatStatusLine(c.figures));
}

TEST(StatusLine, ReadsOnlyWellFormedWindowsAndLatencies) {
  int64_t begin = -1, end = -1, ms = -1;
  EXPECT_TRUE(ParseLiveWindow("1173000|1183000", &begin, &end));
  EXPECT_EQ(1173000, begin);
  EXPECT_EQ(1183000, end);
  // Both numbers must be present, unsigned and without spaces, and the begin must not lie after
  // the end, as it does in "9|5".
  for (const char* bad : {"", "|", "5|", "|5", "9|5", "-1|5", "a|b", "1|2|3", "1 |2"}) {
    EXPECT_FALSE(ParseLiveWindow(bad, &begin, &end)) << bad;
  }
  EXPECT_TRUE(ParseMilliseconds("3100", &ms));
  EXPECT_EQ(3100, ms);
  // The last value is 2^64 - 777. It does not fit in int64_t and would wrap to -777 if it were
  // read as unsigned and then cast.
  for (const char* bad : {"", "-5", "3.1", "18446744073709550839"}) {
    EXPECT_FALSE(ParseMilliseconds(bad, &ms)) << bad;
  }
}

}  // namespace
}  // namespace orvex_play
