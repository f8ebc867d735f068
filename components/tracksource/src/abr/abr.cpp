#include "abr/abr.h"

#include <algorithm>
#include <cmath>

namespace orvex {
namespace abr {
namespace {

// Half-lives in seconds of download time: the fast average follows a drop
// within a segment or two, the slow one keeps a burst from looking like
// sustained bandwidth.
constexpr double kFastHalfLifeS = 2.0;
constexpr double kSlowHalfLifeS = 5.0;
constexpr uint64_t kMinSampleBytes = 16 * 1024;
constexpr double kMinSampleSeconds = 0.005;

constexpr double kSafetyEmpty = 0.7;
constexpr double kSafetyFull = 0.9;
constexpr int64_t kUpSwitchBufferMs = 8000;

// One step of an exponentially weighted average whose weight is the sample's
// duration, so a long download counts more than a short one.
void Blend(double* average, double* total_weight, double half_life, double value,
           double weight) {
  double alpha = std::pow(0.5, weight / half_life);
  *average = value * (1.0 - alpha) + alpha * *average;
  *total_weight += weight;
}

// The average starts at 0; dividing by the weight it has gathered removes
// that bias while only a few samples are in.
double Unbiased(double average, double total_weight, double half_life) {
  if (total_weight <= 0) return 0;
  double zero_factor = 1.0 - std::pow(0.5, total_weight / half_life);
  return zero_factor > 0 ? average / zero_factor : 0;
}

}  // namespace

void ThroughputEstimator::AddSample(uint64_t bytes, double seconds) {
  if (bytes < kMinSampleBytes || !(seconds >= kMinSampleSeconds) || !std::isfinite(seconds))
    return;
  double bps = static_cast<double>(bytes) * 8.0 / seconds;
  MutexLock lock(mutex_);
  Blend(&fast_, &fast_weight_, kFastHalfLifeS, bps, seconds);
  Blend(&slow_, &slow_weight_, kSlowHalfLifeS, bps, seconds);
}

double ThroughputEstimator::EstimateBps() const {
  MutexLock lock(mutex_);
  double fast = Unbiased(fast_, fast_weight_, kFastHalfLifeS);
  double slow = Unbiased(slow_, slow_weight_, kSlowHalfLifeS);
  return std::min(fast, slow);
}

void ThroughputEstimator::Reset() {
  MutexLock lock(mutex_);
  fast_ = slow_ = fast_weight_ = slow_weight_ = 0;
}

int ChooseRepresentation(const std::vector<Candidate>& candidates, const Caps& caps,
                         double estimate_bps, int64_t buffer_ms, int64_t buffer_target_ms,
                         int current) {
  if (candidates.empty()) return -1;
  auto fits = [&caps](const Candidate& c) {
    if (caps.max_bandwidth > 0 && c.bandwidth > caps.max_bandwidth) return false;
    // Audio has no size: a resolution limit does not apply to it.
    if (caps.max_width > 0 && c.width > caps.max_width) return false;
    if (caps.max_height > 0 && c.height > caps.max_height) return false;
    return true;
  };
  int lowest = -1, lowest_fitting = -1;
  for (size_t i = 0; i < candidates.size(); ++i) {
    int idx = static_cast<int>(i);
    if (lowest < 0 || candidates[i].bandwidth < candidates[lowest].bandwidth) lowest = idx;
    if (fits(candidates[i]) &&
        (lowest_fitting < 0 || candidates[i].bandwidth < candidates[lowest_fitting].bandwidth))
      lowest_fitting = idx;
  }
  if (lowest_fitting < 0) return lowest;  // nothing fits: the cheapest keeps playing

  bool has_current = current >= 0 && current < static_cast<int>(candidates.size()) &&
                     fits(candidates[current]);
  if (!(estimate_bps > 0)) return has_current ? current : lowest_fitting;

  double fill = buffer_target_ms > 0
                    ? std::min(1.0, std::max(0.0, static_cast<double>(buffer_ms) /
                                                      static_cast<double>(buffer_target_ms)))
                    : 0.0;
  double budget = estimate_bps * (kSafetyEmpty + (kSafetyFull - kSafetyEmpty) * fill);
  int best = -1;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (!fits(c) || static_cast<double>(c.bandwidth) > budget) continue;
    if (best < 0 || c.bandwidth > candidates[best].bandwidth) best = static_cast<int>(i);
  }
  if (best < 0) best = lowest_fitting;

  // Going up on a thin buffer risks a stall if the estimate was a burst.
  if (has_current && candidates[best].bandwidth > candidates[current].bandwidth) {
    bool buffer_ok = buffer_ms >= kUpSwitchBufferMs ||
                     (buffer_target_ms > 0 && buffer_ms * 2 >= buffer_target_ms);
    if (!buffer_ok) return current;
  }
  return best;
}

}  // namespace abr
}  // namespace orvex
