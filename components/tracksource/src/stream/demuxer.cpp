#include "stream/demuxer.h"

#include <gst/gst.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "orvexcore/caps_util.h"
#include "orvexcore/gst_util.h"
#include "stream/demux_graph.h"

#define ORVEX_LOG_TAG "ORVEX_DEMUX"
#include "platform/log.h"

namespace orvex {
namespace stream {
namespace {

// How long the output thread waits in the appsink before it looks at its
// state again; Flush/Stop also wake it at once by shutting the graph down.
constexpr GstClockTime kPullTimeout = 50 * GST_MSECOND;

// media time (ns) + offset (ms), clamped at 0; invalid stays invalid.
GstClockTime Shift(GstClockTime t, int64_t offset_ms) {
  if (!GST_CLOCK_TIME_IS_VALID(t)) return t;
  const int64_t shifted = static_cast<int64_t>(t) + offset_ms * static_cast<int64_t>(GST_MSECOND);
  return shifted < 0 ? 0 : static_cast<GstClockTime>(shifted);
}

}  // namespace

// One graph with the data of one epoch (or of one period within an epoch,
// after DrainAndSetOffset). Fields are guarded by Impl::mutex.
struct Generation {
  uint64_t epoch = 0;
  int64_t offset_ms = 0;
  std::unique_ptr<DemuxGraph> graph;
  uint64_t bytes_pushed = 0;
  bool eos_requested = false;
  bool draining = false;  // DrainAndSetOffset waits for the graph's EOS
  bool drained = false;
  bool finished = false;  // EOS or error handled: nothing more comes out
};

struct Demuxer::Impl {
  Impl(Demuxer* owner, TrackType type, Callbacks callbacks, size_t max_input_bytes)
      : owner(owner), type(type), callbacks(std::move(callbacks)),
        max_input_bytes(max_input_bytes) {}

  std::shared_ptr<Generation> MakeGeneration(uint64_t epoch, int64_t offset_ms);
  // Waits until a push of `epoch` can go to a graph: the current generation,
  // or null when stale/stopped/not started.
  std::shared_ptr<Generation> WaitForGeneration(std::unique_lock<std::mutex>& lock,
                                                uint64_t epoch);
  void OutputLoop();
  void Deliver(const std::shared_ptr<Generation>& gen, GstSample* sample);
  void Announce(GstSample* sample);
  void Wake() {
    std::lock_guard<std::mutex> lock(mutex);
    cv.notify_all();
  }

  Demuxer* const owner;
  const TrackType type;
  const Callbacks callbacks;
  const size_t max_input_bytes;

  std::mutex mutex;
  std::condition_variable cv;
  // Null while a flush builds the next graph.
  std::shared_ptr<Generation> current;
  bool started = false;
  bool stopped = false;
  bool hold = false;
  int64_t initial_offset_ms = 0;  // of a Flush() before Start()
  std::thread output;

  std::atomic<int64_t> last_output_ms{-1};
  GstCaps* announced = nullptr;  // output thread only
};

std::shared_ptr<Generation> Demuxer::Impl::MakeGeneration(uint64_t epoch, int64_t offset_ms) {
  auto gen = std::make_shared<Generation>();
  gen->epoch = epoch;
  gen->offset_ms = offset_ms;
  gen->graph = std::make_unique<DemuxGraph>(type, max_input_bytes, [this] { Wake(); });
  // A graph that did not build keeps its error; the output thread reports it.
  gen->graph->Build();
  return gen;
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
      impl_->output = std::thread([this] { impl_->OutputLoop(); });
      impl_->cv.notify_all();
    }
  }
  if (gen) gen->graph->Shutdown();
  return built;
}

void Demuxer::Stop() {
  std::shared_ptr<Generation> gen;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopped = true;
    gen = std::move(impl_->current);
    impl_->cv.notify_all();
  }
  if (gen) gen->graph->Shutdown();
  gen.reset();
  if (!impl_->output.joinable()) return;
  if (impl_->output.get_id() == std::this_thread::get_id()) {
    LOG_ERROR("Stop() called from a demuxer callback: the output thread cannot join itself");
    return;
  }
  impl_->output.join();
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

void Demuxer::Impl::OutputLoop() {
  std::shared_ptr<Generation> gen;
  GstSample* pending = nullptr;  // pulled from gen, not handed out yet
  enum class Action { kPull, kDeliver, kError, kEos };
  for (;;) {
    Action action = Action::kPull;
    std::shared_ptr<Generation> stale;
    GstSample* dropped = nullptr;
    bool quit = false;
    {
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        if (stopped) {
          quit = true;
          break;
        }
        if (current != gen) {
          // A flush (or a period change): whatever was pulled belongs to
          // the old data and is never handed out.
          stale = std::move(gen);
          gen = current;
          dropped = std::exchange(pending, nullptr);
        }
        if (!gen) {
          cv.wait(lock);
          continue;
        }
        if (!gen->finished && gen->graph->HasError()) {
          gen->finished = true;
          action = Action::kError;
          break;
        }
        if (!gen->finished && gen->eos_requested && gen->bytes_pushed == 0) {
          gen->finished = true;
          action = Action::kEos;
          break;
        }
        if (gen->finished || (pending && hold)) {
          cv.wait(lock);
          continue;
        }
        action = pending ? Action::kDeliver : Action::kPull;
        break;
      }
    }
    // Released outside the lock: dropping the last reference to a graph
    // changes its state.
    if (dropped) gst_sample_unref(dropped);
    stale.reset();
    if (quit) {
      if (pending) gst_sample_unref(pending);
      return;
    }

    switch (action) {
      case Action::kError: {
        const std::string error = gen->graph->Error();
        if (callbacks.on_error) callbacks.on_error(error);
        break;
      }
      case Action::kEos:
        if (callbacks.on_eos) callbacks.on_eos();
        break;
      case Action::kDeliver:
        Deliver(gen, std::exchange(pending, nullptr));
        break;
      case Action::kPull: {
        GstSample* sample = gen->graph->TryPull(kPullTimeout);
        if (sample) {
          // The caps go out even while samples are held back.
          {
            std::lock_guard<std::mutex> lock(mutex);
            if (gen != current) {
              gst_sample_unref(sample);
              break;
            }
          }
          Announce(sample);
          pending = sample;
          break;
        }
        if (!gen->graph->IsEos()) break;  // timeout or shut down: look again
        bool notify_eos = false;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (gen->finished || gen != current) break;
          gen->finished = true;
          if (gen->draining) {
            gen->drained = true;
            cv.notify_all();
          } else {
            notify_eos = gen->eos_requested && gen->epoch == owner->epoch_.load();
          }
        }
        if (notify_eos && callbacks.on_eos) callbacks.on_eos();
        break;
      }
    }
  }
}

void Demuxer::Impl::Announce(GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);
  if (!caps || (announced && gst_caps_is_equal(caps, announced))) return;
  Track track;
  if (!caps_util::TrackFromCaps(caps, &track)) return;
  if (announced) gst_caps_unref(announced);
  announced = gst_caps_ref(caps);
  track.type = type;
  track.active = true;
  LOG_INFO("track: type %d %s", type, caps_util::DescribeTrackCaps(track).c_str());
  if (callbacks.on_track) callbacks.on_track(track);
}

void Demuxer::Impl::Deliver(const std::shared_ptr<Generation>& gen, GstSample* sample) {
  int64_t offset_ms = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The last look before the sample leaves: a flush since the pull wins.
    if (stopped || gen != current || gen->epoch != owner->epoch_.load()) {
      gst_sample_unref(sample);
      return;
    }
    offset_ms = gen->offset_ms;
  }
  GstBuffer* source = gst_sample_get_buffer(sample);
  if (!source) {
    gst_sample_unref(sample);
    return;
  }
  // Elements upstream may keep a reference to the buffer they pushed last,
  // and the feeder holds back any buffer whose media is shared; a shallow
  // copy (same memory, own buffer object) belongs to the input buffer alone.
  GstBuffer* buffer = gst_buffer_copy(source);
  gst_sample_unref(sample);
  GST_BUFFER_PTS(buffer) = Shift(GST_BUFFER_PTS(buffer), offset_ms);
  GST_BUFFER_DTS(buffer) = Shift(GST_BUFFER_DTS(buffer), offset_ms);
  const GstClockTime at =
      GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
  const int64_t at_ms = GST_CLOCK_TIME_IS_VALID(at) ? static_cast<int64_t>(at / GST_MSECOND) : 0;
  DecoderInputBuffer::Ptr input = DecoderInputBuffer::Create(type, buffer);
  if (type == kTrackTypeSubtitle) {
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      // System memory stays put while the input buffer holds its reference.
      input->SetRawData(reinterpret_cast<const char*>(map.data), static_cast<uint32_t>(map.size));
      gst_buffer_unmap(buffer, &map);
    }
    input->SetTime(static_cast<uint64_t>(at_ms));
  }
  last_output_ms.store(at_ms);
  if (callbacks.on_sample) callbacks.on_sample(std::move(input));
}

}  // namespace stream
}  // namespace orvex
