#include "stream/demuxer.h"

#include <gst/gst.h>

#include <algorithm>
#include <utility>

#include "orvexcore/gst_util.h"
#include "stream/demuxer_impl.h"
#include "stream/ts_timestamp.h"

#define ORVEX_LOG_TAG "ORVEX_DEMUX"
#include "platform/log.h"
#include "thread_name.h"

namespace orvex {
namespace stream {

std::shared_ptr<Generation> Demuxer::Impl::MakeGeneration(uint64_t epoch, int64_t offset_ms) {
  auto gen = std::make_shared<Generation>();
  gen->epoch = epoch;
  gen->offset_ms = offset_ms;
  gen->graph = std::make_unique<DemuxGraph>(type, max_input_bytes, [this] { Wake(); });
  // A graph that did not build keeps its error; the output thread reports it.
  gen->graph->Build();
  return gen;
}

void Demuxer::Impl::Sniff(Generation& gen, const char* data, size_t size) {
  // A timestamp is in the first packets of a segment, or not at all.
  constexpr size_t kMaxSniffBytes = 64 * 1024;
  if (gen.sniffed.empty() && (size == 0 || static_cast<uint8_t>(data[0]) != 0x47)) {
    gen.sniffing = size == 0;  // not MPEG-TS: nothing to look for
    return;
  }
  gen.sniffed.append(data, std::min(size, kMaxSniffBytes - gen.sniffed.size()));
  uint64_t pts = 0;
  if (FirstPesPts(reinterpret_cast<const uint8_t*>(gen.sniffed.data()), gen.sniffed.size(), type,
                  &pts)) {
    gen.first_pts = static_cast<int64_t>(pts);
  } else if (gen.sniffed.size() < kMaxSniffBytes) {
    return;
  }
  gen.sniffing = false;
  std::string().swap(gen.sniffed);
}

std::shared_ptr<Generation> Demuxer::Impl::WaitForGeneration(std::unique_lock<std::mutex>& lock,
                                                             uint64_t epoch) {
  cv.wait(lock, [&] {
    return stopped || !started || epoch != owner->epoch_.load() ||
           (current && !current->draining);
  });
  if (stopped || !started || epoch != owner->epoch_.load()) return nullptr;
  return current;
}

Demuxer::Demuxer(TrackType type, Callbacks callbacks, size_t max_input_bytes)
    : impl_(std::make_unique<Impl>(this, type, std::move(callbacks), max_input_bytes)) {}

Demuxer::~Demuxer() {
  Stop();
  if (impl_->announced) gst_caps_unref(impl_->announced);
}

bool Demuxer::Start() {
  gst_util::GstInit();
  uint64_t epoch = 0;
  int64_t offset_ms = 0;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->started || impl_->stopped) return false;
    impl_->started = true;
    epoch = epoch_.load();
    offset_ms = impl_->initial_offset_ms;
  }
  std::shared_ptr<Generation> gen = impl_->MakeGeneration(epoch, offset_ms);
  const bool built = !gen->graph->HasError();
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!built) {
      impl_->started = false;
      impl_->cv.notify_all();
    } else if (!impl_->stopped) {
      // A Flush() meanwhile brought its own graph.
      if (!impl_->current && epoch_.load() == epoch) std::swap(impl_->current, gen);
      impl_->output = std::thread([this] {
        internal::NameThisThread("DemuxOutput");
        impl_->OutputLoop();
      });
      impl_->output_id = impl_->output.get_id();
      impl_->cv.notify_all();
    }
  }
  if (gen) gen->graph->Shutdown();
  return built;
}

void Demuxer::Stop() {
  std::shared_ptr<Generation> gen;
  std::thread output;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopped = true;
    gen = std::move(impl_->current);
    impl_->cv.notify_all();
    if (impl_->output_id == std::this_thread::get_id()) {
      LOG_ERROR("Stop() called from a demuxer callback: the output thread cannot join itself");
    } else if (impl_->output.joinable()) {
      // One caller joins; a concurrent Stop() waits for it below.
      output = std::move(impl_->output);
      impl_->joining = true;
    }
  }
  if (gen) gen->graph->Shutdown();
  gen.reset();
  std::unique_lock<std::mutex> lock(impl_->mutex);
  if (output.joinable()) {
    lock.unlock();
    output.join();
    lock.lock();
    impl_->output_id = std::thread::id();  // the id may go to a later thread
    impl_->joining = false;
    impl_->cv.notify_all();
  } else if (impl_->output_id != std::this_thread::get_id()) {
    impl_->cv.wait(lock, [&] { return !impl_->joining; });
  }
}

void Demuxer::Flush(uint64_t new_epoch, int64_t offset_ms) {
  std::shared_ptr<Generation> old;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->stopped) return;
    if (new_epoch <= epoch_.load()) {
      LOG_ERROR("flush to epoch %llu refused: not after %llu",
                static_cast<unsigned long long>(new_epoch),
                static_cast<unsigned long long>(epoch_.load()));
      return;
    }
    // From here on every push, pull and sample of an older epoch is refused.
    epoch_.store(new_epoch);
    if (!impl_->started) {
      impl_->initial_offset_ms = offset_ms;  // Start() builds the graph
      return;
    }
    old = std::move(impl_->current);
    impl_->cv.notify_all();
  }
  // Unblocks a producer in Push and the output thread in the appsink, and
  // throws away whatever the old graph still held.
  if (old) old->graph->Shutdown();
  old.reset();
  // A fresh graph: qtdemux forgets the old position and tracks, so nothing
  // queued inside it can leak into the new epoch.
  std::shared_ptr<Generation> gen = impl_->MakeGeneration(new_epoch, offset_ms);
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->stopped && epoch_.load() == new_epoch && !impl_->current) {
      impl_->current = gen;
      gen.reset();
      impl_->cv.notify_all();
    }
  }
  // A later flush or Stop overtook this one.
  if (gen) gen->graph->Shutdown();
}

bool Demuxer::DrainAndSetOffset(uint64_t epoch, int64_t offset_ms) {
  std::shared_ptr<Generation> gen;
  {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    gen = impl_->WaitForGeneration(lock, epoch);
    if (!gen || gen->finished) return false;
    if (gen->bytes_pushed == 0) {
      gen->offset_ms = offset_ms;  // nothing to drain
      return true;
    }
    gen->draining = true;
  }
  gen->graph->EndOfStream();
  {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->cv.wait(lock, [&] {
      return impl_->stopped || epoch_.load() != epoch || gen->drained || gen->finished;
    });
    if (!gen->drained) return false;
  }
  // Everything is out: the next period's data goes to a fresh graph.
  std::shared_ptr<Generation> next = impl_->MakeGeneration(epoch, offset_ms);
  bool installed = false;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->stopped && epoch_.load() == epoch && impl_->current == gen) {
      impl_->current = next;
      installed = true;
      impl_->cv.notify_all();
    }
  }
  gen->graph->Shutdown();
  if (!installed) next->graph->Shutdown();
  return installed;
}

bool Demuxer::Push(uint64_t epoch, const char* data, size_t size) {
  std::shared_ptr<Generation> gen;
  {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    gen = impl_->WaitForGeneration(lock, epoch);
    if (!gen || gen->finished || gen->eos_requested) return false;
    gen->bytes_pushed += size;
    if (gen->sniffing) impl_->Sniff(*gen, data, size);
  }
  if (size == 0) return true;
  GstBuffer* buffer = gst_buffer_new_memdup(data, size);
  // Blocks while the input is full; a flush or Stop shuts the graph down and
  // returns it at once.
  if (gen->graph->Push(buffer) != GST_FLOW_OK) return false;
  return epoch_.load() == epoch;
}

void Demuxer::EndOfStream(uint64_t epoch) {
  std::shared_ptr<Generation> gen;
  bool empty = false;
  {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    gen = impl_->WaitForGeneration(lock, epoch);
    if (!gen || gen->eos_requested || gen->finished) return;
    gen->eos_requested = true;
    empty = gen->bytes_pushed == 0;
    impl_->cv.notify_all();
  }
  // An empty graph would report "no data" instead of EOS: the output thread
  // ends such an epoch itself.
  if (!empty) gen->graph->EndOfStream();
}

void Demuxer::NoteSegmentStart(uint64_t epoch, int64_t start_ms) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  std::shared_ptr<Generation> gen = impl_->WaitForGeneration(lock, epoch);
  if (!gen || gen->first_segment_ms >= 0) return;
  gen->first_segment_ms = start_ms;
  // Only audio and video carry the timestamps a TS stream is placed by.
  gen->sniffing = impl_->type == kTrackTypeAudio || impl_->type == kTrackTypeVideo;
}

void Demuxer::NoteInitData(uint64_t epoch, std::string pssh_boxes) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  std::shared_ptr<Generation> gen = impl_->WaitForGeneration(lock, epoch);
  if (!gen || gen->manifest_pssh_noted) return;
  gen->manifest_pssh_noted = true;
  gen->manifest_pssh = std::move(pssh_boxes);
}

uint64_t Demuxer::QueuedInputBytes() const {
  std::shared_ptr<Generation> gen;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    gen = impl_->current;
  }
  return gen ? gen->graph->QueuedBytes() : 0;
}

int64_t Demuxer::LastOutputMs() const { return impl_->last_output_ms.load(); }

void Demuxer::SetHold(bool hold) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->hold = hold;
  impl_->cv.notify_all();
}

}  // namespace stream
}  // namespace orvex
