#ifndef DASHORVEX_LATENCY_MANAGER_H_
#define DASHORVEX_LATENCY_MANAGER_H_

#include <cstdint>
#include <mutex>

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

}  // namespace orvex

#endif  // DASHORVEX_LATENCY_MANAGER_H_
