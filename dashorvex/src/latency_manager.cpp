#include "dashorvex/latency_manager.h"

#include <algorithm>
#include <limits>

#include "dashorvex/internal.h"
#include "platform/log.h"

namespace orvex {

int64_t LatencyManager::CalCurrLatencyMs(TrackSource::Ptr& source, uint64_t playing_time_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t server_time = 0;
  uint64_t start_time = 0;
  if (source) source->GetServerTime(&server_time, &start_time);
  // A position ahead of the clock (the clock's error, or media played past
  // what the server says exists) is no latency at all: 0, never a negative
  // figure that unsigned readers would see as years.
  const uint64_t since_start = server_time > start_time ? server_time - start_time : 0;
  const uint64_t behind = since_start > playing_time_ms ? since_start - playing_time_ms : 0;
  const int64_t latency = static_cast<int64_t>(
      std::min<uint64_t>(behind, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
  LOG_INFO("cur_latency %lld ms current_server_time[%lld] current_client_time[%lld] start_time[%lld]",
           static_cast<long long>(latency), static_cast<long long>(server_time),
           static_cast<long long>(playing_time_ms), static_cast<long long>(start_time));
  return latency;
}

namespace dinternal {

bool ParseLiveWindow(const std::string& text, int64_t* begin_ms, int64_t* end_ms) {
  const size_t bar = text.find('|');
  if (bar == std::string::npos) return false;
  int64_t begin = 0;
  int64_t end = 0;
  if (!ParseDecimal(text.substr(0, bar), &begin) || !ParseDecimal(text.substr(bar + 1), &end) ||
      begin < 0 || end < begin) {
    return false;
  }
  *begin_ms = begin;
  *end_ms = end;
  return true;
}

}  // namespace dinternal
}  // namespace orvex
