#ifndef DASHORVEX_LATENCY_MANAGER_H_
#define DASHORVEX_LATENCY_MANAGER_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "tracksource/tracksource.h"

namespace orvex {

// The live latency: how far the playing position is behind the server's
// clock on the stream's timeline.
//
// Threads: the latency monitor and the catch-up task.
// Lock: mutex_ serialises the computations (each one asks the source for
// its clock); a leaf lock, only the source's query is called under it.
class LatencyManager {
 public:
  LatencyManager() = default;
  LatencyManager(const LatencyManager&) = delete;
  LatencyManager& operator=(const LatencyManager&) = delete;

  // server time - start time - playing time (ms), at least 0: a position
  // ahead of the clock has no latency. The source's clock counts as 0
  // without a source.
  int64_t CalCurrLatencyMs(TrackSource::Ptr& source, uint64_t playing_time_ms);

 private:
  std::mutex mutex_;
};

namespace dinternal {

// The source's "GET_LIVE_DURATION" answer "<begin>|<end>" (ms of media
// time): the time-shift window, whose end is the live edge. False when the
// text is not two decimal numbers with begin <= end.
bool ParseLiveWindow(const std::string& text, int64_t* begin_ms, int64_t* end_ms);

}  // namespace dinternal
}  // namespace orvex

#endif  // DASHORVEX_LATENCY_MANAGER_H_
