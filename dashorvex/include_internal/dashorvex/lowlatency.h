#ifndef DASHORVEX_LOWLATENCY_H_
#define DASHORVEX_LOWLATENCY_H_

#include <cstdint>

namespace orvex {

enum CatchUpStatue : int { kCTU_Invalid = 0, kCTU_Ready = 1, kCTU_Catching = 2 };

// Latency figures of low-latency playback. The rule engine that decides on
// them is not part of this build: the player only keeps and reports them.
struct LLCatchup {
  CatchUpStatue state_ = kCTU_Ready;
  double rate_ = 1.0;
  double max_mute_playback_rate_ = 0.0;
  double max_playback_rate_ = 0.0;
  int64_t schedule_interval_ms_ = 3000;
  int64_t max_latency_ms_ = 6000;
  int64_t target_threshold_ms_ = 0;
  int64_t target_latency_ms_ = 0;
  int64_t catchup_ending_latency_ms_ = 0;
  int64_t cur_latency_ms_ = 0;
  int64_t buffer_time_ms_ = 0;
};

}  // namespace orvex

#endif  // DASHORVEX_LOWLATENCY_H_
