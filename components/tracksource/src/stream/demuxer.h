#ifndef TRACKSOURCE_SRC_STREAM_DEMUXER_H_
#define TRACKSOURCE_SRC_STREAM_DEMUXER_H_

// One stream's demux path on GStreamer:
//
//   appsrc (bytes of init and media segments) -> parsebin -> appsink
//
// plus one output thread that pulls samples from the appsink and hands them
// out. Threads:
// - a producer thread (the stream's download loop) calls Push/EndOfStream;
//   Push blocks while the input holds more than `max_input_bytes`
//   (back-pressure reaches the network) and returns false at once when
//   flushed past its epoch or stopped;
// - GStreamer's streaming thread runs appsrc -> parsebin -> appsink and
//   never runs our callbacks' work (no lock of ours is taken there besides
//   short field updates), so a flush can never wait for it;
// - the output thread calls on_track / on_sample / on_eos / on_error. Those
//   may block (the feeder's back-pressure); Flush() and Stop() unblock the
//   demuxer side, and a sample of an older epoch is dropped, never delivered.
// Any thread may call Flush(), Stop(), the getters. Stop() joins the output
// thread: it must not be called from a callback.
//
// Timestamps: qtdemux gives media time (tfdt / track timescale) as the stream
// time of its segment (the track's edit list applied, e.g. AAC priming);
// matroskademux the cluster times as buffer times (its segment's time
// restarts at 0 in every graph). Each sample leaves in presentation time:
// that media time + the offset of the epoch (period start -
// presentationTimeOffset), clamped at 0; PTS and DTS alike. MPEG-TS has no
// media time tsdemux passes on (it counts from the first clock reference of
// each graph): the first TS graph is placed at the start of the first media
// segment pushed into it (NoteSegmentStart), and how the stream's own PES
// timestamps sit against that is kept, so later graphs (after a seek) land
// where their timestamps say.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orvex/track.h"
#include "orvexcore/decoderinputbuffer.h"

namespace orvex {
namespace stream {

class Demuxer {
 public:
  struct Callbacks {
    // The caps of the output changed (first sample included); `track` has
    // the caps fields filled (caps_util::TrackFromCaps), type set. Called
    // before the first sample with these caps.
    std::function<void(const Track& track)> on_track;
    // Every sample of the current epoch, in order; buffer carries the
    // GstBuffer with PTS/DTS in presentation time (ns). Subtitle samples
    // carry their text, size and time as DecoderInputBuffer expects.
    // `epoch` is the epoch of the data the sample came from: a flush may
    // land while the sample is on its way, so a consumer that must never
    // pass on an old sample compares it with its own current epoch.
    std::function<void(std::unique_ptr<DecoderInputBuffer> buffer, uint64_t epoch)> on_sample;
    // After the last sample of the epoch that EndOfStream() ended.
    std::function<void()> on_eos;
    // The data could not be demuxed (garbage, unsupported codec): one line.
    std::function<void(const std::string& error)> on_error;
  };

  Demuxer(TrackType type, Callbacks callbacks, size_t max_input_bytes = 4 * 1024 * 1024);
  ~Demuxer();  // Stop()
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  // Builds the pipeline (PLAYING) and starts the output thread. False when
  // an element is missing.
  bool Start();
  // Ends everything; idempotent; unblocks Push and the output thread.
  void Stop();

  // Drops all buffered input and output; later pushes must carry
  // `new_epoch` (greater than every earlier one; a smaller or equal one is
  // refused with a log line), whose samples get `offset_ms` added. The next
  // push should start with an init segment (the graph is rebuilt). Does not
  // wait for a callback in progress: a sample already being handed out when
  // Flush() returns may still arrive, every later one is of `new_epoch`.
  // Before Start(), sets the first epoch and its offset.
  void Flush(uint64_t new_epoch, int64_t offset_ms);
  // Changes the offset without dropping data: waits (interruptible by
  // Flush/Stop) until everything pushed so far has been handed out, then
  // applies `offset_ms`. For a period boundary: the next push starts with
  // an init segment, as after a flush. Pushes wait meanwhile. False when
  // interrupted or when the data ended in an error.
  bool DrainAndSetOffset(uint64_t epoch, int64_t offset_ms);

  // False when `epoch` is not the current one, before Start(), after
  // Stop(), after EndOfStream(), or when the pipeline failed.
  bool Push(uint64_t epoch, const char* data, size_t size);
  // Ignored for a stale epoch. An epoch without data ends with on_eos too.
  void EndOfStream(uint64_t epoch);
  // The presentation time of the media segment about to be pushed; the
  // first one a graph hears of places a self-timed container (above).
  // Waits like Push while a DrainAndSetOffset is under way; ignored for a
  // stale epoch.
  void NoteSegmentStart(uint64_t epoch, int64_t start_ms);
  // The manifest's pssh boxes for the data about to be pushed (before its
  // init segment). The first protected sample of a graph carries them, after
  // the init segment's own and only for systems those do not name, as its
  // protection metadata's "init-data"; the first note of a graph holds, as
  // that sample comes from the first data. Waits like Push; ignored for a
  // stale epoch.
  void NoteInitData(uint64_t epoch, std::string pssh_boxes);

  uint64_t epoch() const { return epoch_.load(); }
  // Bytes pushed but not yet consumed by the demuxer.
  uint64_t QueuedInputBytes() const;
  // PTS (presentation ms) of the last sample handed out, -1 before any.
  int64_t LastOutputMs() const;
  // While true, the output thread holds samples back (before Start of the
  // track source the first samples wait; caps still come through on_track).
  void SetHold(bool hold);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<uint64_t> epoch_{0};
};

}  // namespace stream
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_STREAM_DEMUXER_H_
