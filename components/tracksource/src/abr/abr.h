#ifndef TRACKSOURCE_SRC_ABR_ABR_H_
#define TRACKSOURCE_SRC_ABR_ABR_H_

// Bitrate choice: a throughput estimate from segment downloads (two EWMAs,
// fast and slow, the lower one counts, as dash.js and Shaka do) combined
// with the buffer level, under the caps the application sets. Thread-safe.

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/thread_annotations.h"

namespace orvex {
namespace abr {

class ThroughputEstimator {
 public:
  // One finished download: bytes and wall time. Samples under 16 KiB or
  // 5 ms are ignored (latency dominated).
  void AddSample(uint64_t bytes, double seconds);
  // bits/s; 0 before any sample.
  double EstimateBps() const;
  void Reset();

 private:
  mutable Mutex mutex_;
  double fast_ GUARDED_BY(mutex_) = 0;  // bits/s
  double slow_ GUARDED_BY(mutex_) = 0;
  // For zero-bias correction.
  double fast_weight_ GUARDED_BY(mutex_) = 0;
  double slow_weight_ GUARDED_BY(mutex_) = 0;
};

struct Candidate {
  uint64_t bandwidth = 0;  // bits/s
  int width = 0;
  int height = 0;
};

struct Caps {
  uint64_t max_bandwidth = 0;  // bits/s; 0: none
  int max_width = 0;           // 0: none
  int max_height = 0;
};

// Index into `candidates` (any order) of the representation to fetch next.
// Filters by caps (if nothing fits, the lowest bandwidth one); then the
// highest bandwidth under safety * estimate, where safety grows linearly
// from 0.7 (empty buffer) to 0.9 (buffer at `buffer_target_ms` or more); with an empty
// estimate, the lowest (startup) unless `current` is valid; switching up
// needs buffer_ms >= 8000 or >= half of buffer_target_ms. `current` < 0:
// none yet. A current one the caps now exclude counts as none. -1 only
// for an empty list.
int ChooseRepresentation(const std::vector<Candidate>& candidates, const Caps& caps,
                         double estimate_bps, int64_t buffer_ms, int64_t buffer_target_ms,
                         int current);

}  // namespace abr
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_ABR_ABR_H_
