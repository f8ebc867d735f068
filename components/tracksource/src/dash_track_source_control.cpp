// Pause, resume, seek and the stop position.
#include "dash_track_source.h"

#include <future>
#include <system_error>
#include <vector>

#include "platform/log.h"
#include "thread_name.h"

namespace orvex {
namespace internal {

bool DashTrackSource::Pause() {
  std::shared_ptr<stream::OutputGate> gate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!prepared_) {
      LOG_ERROR("Pause refused: not prepared");
      return false;
    }
    gate = gate_;
  }
  // Downloads go on up to the buffer limits; only the output waits.
  gate->SetPaused(true);
  return true;
}

bool DashTrackSource::Resume() {
  std::shared_ptr<stream::OutputGate> gate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!prepared_) {
      LOG_ERROR("Resume refused: not prepared");
      return false;
    }
    gate = gate_;
  }
  gate->SetPaused(false);
  return true;
}

bool DashTrackSource::Seek(uint64_t time_ms, double rate) {
  std::vector<stream::SegmentStream*> streams;
  std::shared_ptr<stream::OutputGate> gate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!prepared_) {
      LOG_ERROR("Seek refused: not prepared");
      return false;
    }
    // The source serves every rate at download speed; the renderer paces.
    LOG_INFO("seek %llu ms rate %f", static_cast<unsigned long long>(time_ms), rate);
    gate = gate_;
    eos_reported_ = false;
    seek_pending_ = true;
    position_floor_ms_ = static_cast<int64_t>(time_ms);
    playing_time_ms_ = time_ms;
    delayed_live_reported_ = false;
    for (auto& s : slots_) {
      s->eos = false;
      s->failed = false;
      s->settled = false;
      streams.push_back(s->stream.get());
    }
    // The streams' new epochs are made under the lock: two seeks racing each
    // other reach every stream in the same order. SegmentStream::Seek takes
    // only its own lock and the demuxer's, never calls back.
    // Each stream's flush rebuilds its demuxer (milliseconds of GStreamer
    // state changes), so all but the last run on helper threads, joined here.
    std::vector<std::future<void>> flushes;
    const int64_t target = static_cast<int64_t>(time_ms);
    for (size_t i = 0; i + 1 < streams.size(); ++i) {
      stream::SegmentStream* s = streams[i];
      try {
        flushes.push_back(std::async(std::launch::async, [s, target] {
          internal::NameThisThread("StreamSeek");
          s->Seek(target);
        }));
      } catch (const std::system_error&) {
        s->Seek(target);  // no thread to spare: in turn
      }
    }
    if (!streams.empty()) streams.back()->Seek(target);
    for (auto& f : flushes) f.wait();
    // Waits out a delivery of the old epoch already past its last check;
    // the player stops its feeder before seeking, so OnRecv returns.
    for (auto& s : slots_) std::lock_guard<std::mutex> barrier(s->delivery);
  }
  // Samples of the old epochs waiting in the gate leave as drops.
  gate->RearmStopReport();
  gate->Wake();
  return true;
}

void DashTrackSource::SetStopPosition(uint64_t time_ms) {
  std::shared_ptr<stream::OutputGate> gate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gate = gate_;
  }
  if (!gate) {
    LOG_ERROR("SetStopPosition refused: not prepared");
    return;
  }
  LOG_INFO("stop position %llu ms", static_cast<unsigned long long>(time_ms));
  gate->SetStopPosition(time_ms);
}

}  // namespace internal
}  // namespace orvex
