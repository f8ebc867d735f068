#ifndef BENCH_PLAYBIN3_H_
#define BENCH_PLAYBIN3_H_

#include <gst/gst.h>

#include <cstdint>
#include <string>

namespace bench {

// GStreamer's own player, with synchronised fake sinks, as the yardstick the
// benchmarks measure the player against. It behaves as an application of
// playbin3 must: it pauses while a BUFFERING message says less than 100 % and
// plays again at 100 %. The bus is read by Poll (Position calls it), so the
// caller polls. One thread at a time.
class Playbin3 {
 public:
  Playbin3() = default;
  Playbin3(const Playbin3&) = delete;
  Playbin3& operator=(const Playbin3&) = delete;
  ~Playbin3() { Close(); }

  // Builds the pipeline ahead of Open (Open builds it when this was not
  // called).
  bool Create();
  // Plays `uri`; with `instant_uri` a later SwitchTo changes the stream
  // without leaving PLAYING.
  bool Open(const std::string& uri, bool instant_uri = false);
  // Through READY, or at once with instant-uri.
  bool SwitchTo(const std::string& uri);
  // A flushing seek, exact (ACCURATE) unless `key_unit`.
  bool Seek(uint64_t ms, bool key_unit = false);
  // Handles the bus messages that arrived: errors, buffering, the end of a
  // seek. False once the pipeline reported an error (printed).
  bool Poll();
  // True once the last Seek's flush ended in ASYNC_DONE (its preroll).
  bool SeekDone() const { return seek_done_; }
  // False once the pipeline reported an error or has no position.
  bool Position(uint64_t* ms);
  void Close();

 private:
  GstElement* pipeline_ = nullptr;
  bool instant_uri_ = false;
  bool failed_ = false;
  bool buffering_ = false;
  bool seek_done_ = false;
};

}  // namespace bench

#endif  // BENCH_PLAYBIN3_H_
