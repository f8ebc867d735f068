#ifndef TRACKSOURCE_SRC_STREAM_DEMUXER_IMPL_H_
#define TRACKSOURCE_SRC_STREAM_DEMUXER_IMPL_H_

// Private state of a Demuxer, shared by demuxer.cpp (the calls of the
// producer and of the seeking thread) and demuxer_output.cpp (the output
// thread).
//
// Locking: `mutex` guards the fields below and the Generation fields. It is
// never held across a GStreamer call (state changes, pushes, pulls, unrefs
// of graphs or samples), so a streaming thread that takes it briefly (to
// wake the output thread) never waits for one.

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "stream/demux_graph.h"
#include "stream/demuxer.h"

namespace orvex {
namespace stream {

// One graph with the data of one epoch (or of one period within an epoch,
// after DrainAndSetOffset).
struct Generation {
  uint64_t epoch = 0;
  int64_t offset_ms = 0;
  std::unique_ptr<DemuxGraph> graph;
  uint64_t bytes_pushed = 0;
  bool eos_requested = false;
  bool draining = false;  // DrainAndSetOffset waits for the graph's EOS
  bool drained = false;
  bool finished = false;  // EOS or error handled: nothing more comes out
  int64_t first_segment_ms = -1;  // NoteSegmentStart: where a self-timed graph starts
  // The start of that segment's bytes, kept until its first PES timestamp
  // is found in them (MPEG-TS), and that timestamp (90 kHz, -1: not found).
  std::string sniffed;
  bool sniffing = false;
  int64_t first_pts = -1;
  // Output thread only: the shift that places a self-timed graph.
  bool placed = false;
  int64_t placement_ns = 0;
  bool init_data_sent = false;  // output thread: pssh boxes went with a sample
  bool manifest_pssh_noted = false;
  std::string manifest_pssh;  // NoteInitData: the manifest's boxes
};

struct Demuxer::Impl {
  Impl(Demuxer* owner, TrackType type, Callbacks callbacks, size_t max_input_bytes)
      : owner(owner), type(type), callbacks(std::move(callbacks)),
        max_input_bytes(max_input_bytes) {}

  // Builds (and starts) a graph; one that failed keeps its error, which the
  // output thread reports.
  std::shared_ptr<Generation> MakeGeneration(uint64_t epoch, int64_t offset_ms);
  // Waits until a push of `epoch` can go to a graph: the current generation,
  // or null when stale, stopped or not started.
  std::shared_ptr<Generation> WaitForGeneration(std::unique_lock<std::mutex>& lock,
                                                uint64_t epoch);
  // Under `mutex`, producer thread: keeps the first bytes of the generation's
  // first media segment until its first PES timestamp is found.
  void Sniff(Generation& gen, const char* data, size_t size);
  void Wake() {
    std::lock_guard<std::mutex> lock(mutex);
    cv.notify_all();
  }

  // demuxer_output.cpp
  enum class Step { kQuit, kSwitched, kPull, kDeliver, kError, kEos };
  void OutputLoop();
  // Under `lock`: what the output thread does next; waits while there is
  // nothing. A generation left behind and its pulled sample go to `stale`
  // and `dropped`, released by the caller outside the lock.
  Step NextStep(std::unique_lock<std::mutex>& lock, std::shared_ptr<Generation>& gen,
                GstSample*& pending, std::shared_ptr<Generation>* stale, GstSample** dropped);
  void Pull(const std::shared_ptr<Generation>& gen, GstSample*& pending);
  void Deliver(const std::shared_ptr<Generation>& gen, GstSample* sample);
  // Presentation time (ns) of the first sample of a self-timed graph whose
  // first segment starts at `segment_ms` and whose first PES timestamp is
  // `first_pts` (-1: unknown); learns or applies pts_base.
  int64_t PlaceSelfTimed(int64_t segment_ms, int64_t first_pts, int64_t offset_ms);
  void Announce(GstSample* sample);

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
  std::thread::id output_id;  // kept after a Stop() took `output` to join it
  bool joining = false;       // a Stop() is joining the output thread

  std::atomic<int64_t> last_output_ms{-1};
  GstCaps* announced = nullptr;  // output thread only
  // Output thread only: how a self-timed stream's own timestamps (90 kHz)
  // sit against presentation time, learnt where it was first placed and
  // kept across flushes, so a seek lands each stream where its timestamps
  // say (audio segments need not start where video ones do).
  bool pts_base_known = false;
  uint64_t pts_base = 0;  // PES timestamp - presentation time, modulo 2^33
  int64_t pts_base_offset_ms = 0;  // the epoch offset it was learnt with
};

}  // namespace stream
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_STREAM_DEMUXER_IMPL_H_
