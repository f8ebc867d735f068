/*
 * Reports the source's queued amount in whole milliseconds, reading it under the lock; the
 * renderer is ignored.
 */
#include "dashorvex/buffer_manager.h"

#include "platform/log.h"

namespace orvex {

uint64_t BufferManager::GetTotalBufferCurrStatus(TrackSource* source,
                                                 TrackRendererAdapter* /*renderer*/, int unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (unit) {
    case kUnitMs: {
      uint64_t buffered_ns = 0;
      if (source) source->GetMqHealth(&buffered_ns);
      // The cast drops the fraction: 1,999,999 ns gives 1, and a null source gives 0.
      return static_cast<uint64_t>(static_cast<double>(buffered_ns) / 1000000.0);
    }
    case kUnitNone:
      return 0;
    default:
      LOG_ERROR("BufferUnit %d is invalid!", unit);
      return 0;
  }
}

}  // namespace orvex
