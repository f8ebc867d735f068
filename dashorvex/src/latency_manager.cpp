#include "dashorvex/latency_manager.h"

#include "platform/log.h"

namespace orvex {

int64_t LatencyManager::CalCurrLatencyMs(TrackSource::Ptr& source, uint64_t playing_time_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t server_time = 0;
  uint64_t start_time = 0;
  if (source) source->GetServerTime(&server_time, &start_time);
  // Unsigned arithmetic: a clock behind the position wraps instead of
  // overflowing a signed value.
  const int64_t latency = static_cast<int64_t>(server_time - start_time - playing_time_ms);
  LOG_INFO("cur_latency %lld ms current_server_time[%lld] current_client_time[%lld] start_time[%lld]",
           static_cast<long long>(latency), static_cast<long long>(server_time),
           static_cast<long long>(playing_time_ms), static_cast<long long>(start_time));
  return latency;
}

}  // namespace orvex
