#ifndef BENCH_PLAYBIN3_H_
#define BENCH_PLAYBIN3_H_

#include <gst/gst.h>

#include <cstdint>
#include <string>

namespace bench {

// GStreamer's own player, with synchronised fake sinks, as the yardstick the
// benchmarks measure the player against. One thread at a time.
class Playbin3 {
 public:
  Playbin3() = default;
  Playbin3(const Playbin3&) = delete;
  Playbin3& operator=(const Playbin3&) = delete;
  ~Playbin3() { Close(); }

  // Plays `uri`; with `instant_uri` a later SwitchTo changes the stream
  // without leaving PLAYING.
  bool Open(const std::string& uri, bool instant_uri = false);
  // Through READY, or at once with instant-uri.
  bool SwitchTo(const std::string& uri);
  bool Seek(uint64_t ms);
  // False once the pipeline reported an error (printed) or has no position.
  bool Position(uint64_t* ms);
  void Close();

 private:
  bool HasError();

  GstElement* pipeline_ = nullptr;
  bool instant_uri_ = false;
};

}  // namespace bench

#endif  // BENCH_PLAYBIN3_H_
