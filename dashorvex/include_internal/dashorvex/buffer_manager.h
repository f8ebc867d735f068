#ifndef DASHORVEX_BUFFER_MANAGER_H_
#define DASHORVEX_BUFFER_MANAGER_H_

#include <cstdint>
#include <mutex>

#include "orvexcore/trackrenderer_adapter.h"
#include "tracksource/tracksource.h"

namespace orvex {

// How much media is buffered, for the latency monitor and the catch-up task.
//
// Threads: any of the player's tasks.
// Lock: mutex_ serialises the queries of the source; a leaf lock.
class BufferManager {
 public:
  enum Unit : int { kUnitNone = 0, kUnitMs = 1 };

  BufferManager() = default;
  BufferManager(const BufferManager&) = delete;
  BufferManager& operator=(const BufferManager&) = delete;

  // The media the source holds, in `unit`; 0 without a source and for a unit
  // other than milliseconds. The renderer's queues are not counted.
  uint64_t GetTotalBufferCurrStatus(TrackSource* source, TrackRendererAdapter* renderer,
                                    int unit);

 private:
  std::mutex mutex_;
};

}  // namespace orvex

#endif  // DASHORVEX_BUFFER_MANAGER_H_
