#ifndef TESTS_INTEGRATION_RENDERER_SAMPLE_STREAM_H_
#define TESTS_INTEGRATION_RENDERER_SAMPLE_STREAM_H_

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "orvex/track.h"
#include "orvexcore/trackrenderer_adapter.h"

namespace orvex {
namespace testing {

// Compressed samples of one elementary stream, encoded by a small GStreamer
// pipeline ending in an appsink, with the Track the shared caps mapping
// derives from the encoder's caps.
class SampleStream {
 public:
  // `description`: a gst-launch style producer that ends in compressed caps,
  // e.g. "videotestsrc num-buffers=90 ! openh264enc ! h264parse".
  static SampleStream Encode(const std::string& description);

  ~SampleStream();
  SampleStream(SampleStream&& other) noexcept;
  SampleStream(const SampleStream&) = delete;
  SampleStream& operator=(const SampleStream&) = delete;

  bool ok() const { return !buffers_.empty() && track_.type != kTrackTypeMax; }
  const Track& track() const { return track_; }
  size_t size() const { return buffers_.size(); }
  uint64_t PtsMs(size_t index) const;
  // Index of the last sync sample at or before `time_ms`.
  size_t KeyframeAtOrBefore(uint64_t time_ms) const;
  uint64_t DurationMs() const;
  // A new reference to sample `index`.
  GstBuffer* Ref(size_t index) const { return gst_buffer_ref(buffers_[index]); }

 private:
  SampleStream() = default;
  Track track_;
  std::vector<GstBuffer*> buffers_;
};

// Submits samples [first, size) of `stream` and then an end of stream to the
// renderer on a thread of its own, retrying every 5 ms while it refuses, like
// the player's feeder. Stop() ends it early.
class SampleFeeder {
 public:
  SampleFeeder(TrackRendererAdapter* renderer, const SampleStream* stream, size_t first,
               bool send_eos = true);
  ~SampleFeeder();
  void Stop();
  // Number of refusals seen so far.
  int refusals() const { return refusals_.load(); }
  // Waits for the thread to finish every sample; false on timeout.
  bool WaitDone(int timeout_ms);

 private:
  void Run(size_t first, bool send_eos);
  TrackRendererAdapter* const renderer_;
  const SampleStream* const stream_;
  std::atomic<bool> stop_{false};
  std::atomic<int> refusals_{0};
  std::future<void> task_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_INTEGRATION_RENDERER_SAMPLE_STREAM_H_
