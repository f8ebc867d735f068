/*
 * Builds the one-line playback status from a snapshot of figures and parses the player's textual
 * time answers. Both parsers write their outputs only on success, so a caller's earlier values
 * survive a false return. The formatter keeps no state and appends its parts in a fixed order.
 */
#include "play_session_status.h"

#include <cstdio>
#include <cstdlib>

#include "play_options.h"

namespace orvex_play {

namespace {

// Clamps before the cast, since -1 would otherwise wrap to a huge unsigned time.
uint64_t AtLeastZero(int64_t ms) { return ms > 0 ? static_cast<uint64_t>(ms) : 0; }

}  // namespace

bool ParseMilliseconds(const std::string& text, int64_t* ms) {
  // 18 digits always fit in int64.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *ms = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

bool ParseLiveWindow(const std::string& text, int64_t* begin_ms, int64_t* end_ms) {
  const size_t bar = text.find('|');
  int64_t begin = 0, end = 0;
  // A second bar fails too: "1|2|3" leaves "2|3" for the end, which is not all digits. Equal ends
  // pass as an empty window.
  if (bar == std::string::npos || !ParseMilliseconds(text.substr(0, bar), &begin) ||
      !ParseMilliseconds(text.substr(bar + 1), &end) || end < begin) {
    return false;
  }
  *begin_ms = begin;
  *end_ms = end;
  return true;
}

std::string FormatStatusLine(const StatusFigures& f) {
  std::string text = FormatTime(f.position_ms);
  char part[96];
  if (!f.live) {
    text += " / " + FormatTime(AtLeastZero(f.duration_ms));
  } else if (f.window_known) {
    // How far the position is from the newest media one may play.
    const double behind_s =
        static_cast<double>(f.window_end_ms - static_cast<int64_t>(f.position_ms)) / 1000.0;
    // Position 19:41.0 with the window end at 19:43.0 gives behind_s 2.0, shown as -2.0; a
    // position past the end shows a plus.
    std::snprintf(part, sizeof(part), " (edge %+.1f s)", -behind_s);
    text += "  live " + FormatTime(AtLeastZero(f.window_begin_ms)) + "-" +
            FormatTime(AtLeastZero(f.window_end_ms)) + part;
  } else {
    text += "  live";
  }
  // Zero is a real measurement and is shown; only negative values drop the part.
  if (f.live && f.latency_ms >= 0) {
    std::snprintf(part, sizeof(part), "  latency %.1f s", static_cast<double>(f.latency_ms) / 1000.0);
    text += part;
  }
  text += "  " + f.state;
  if (f.buffering_percent < 100) {
    std::snprintf(part, sizeof(part), "  buffering %d%%", f.buffering_percent);
    text += part;
  }
  if (f.rate != 1.0) {
    std::snprintf(part, sizeof(part), "  rate %g", f.rate);
    text += part;
  }
  if (f.muted) text += "  muted";
  return text;
}

}  // namespace orvex_play
