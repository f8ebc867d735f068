#ifndef TOOLS_ORVEX_PLAY_PLAY_SESSION_STATUS_H_
#define TOOLS_ORVEX_PLAY_PLAY_SESSION_STATUS_H_

#include <cstdint>
#include <string>

namespace orvex_play {

// What the progress line shows, as read from the player.
struct StatusFigures {
  uint64_t position_ms = 0;
  int64_t duration_ms = 0;  // on demand
  bool live = false;
  // Live: the available window ("GET_LIVE_DURATION"), when the player has one.
  bool window_known = false;
  int64_t window_begin_ms = 0;
  int64_t window_end_ms = 0;
  int64_t latency_ms = -1;  // "CUR_LATENCY" when measured, else -1
  std::string state;
  int buffering_percent = 100;  // below 100 only while buffering
  double rate = 1.0;
  bool muted = false;
};

// "0:12.3 / 0:15.0  playing", or on live
// "19:41.0  live 19:33.0-19:43.0 (edge -2.0 s)  latency 3.1 s  playing",
// then "buffering 40%" while buffering, the rate when not 1 and "muted".
std::string FormatStatusLine(const StatusFigures& figures);

// A decimal count of milliseconds as the player answers it; false for
// anything else.
bool ParseMilliseconds(const std::string& text, int64_t* ms);
// The player's "<begin>|<end>" window text; false when it is not one.
bool ParseLiveWindow(const std::string& text, int64_t* begin_ms, int64_t* end_ms);

}  // namespace orvex_play

#endif  // TOOLS_ORVEX_PLAY_PLAY_SESSION_STATUS_H_
