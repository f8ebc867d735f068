/*
 * Encodes short clips into memory and replays them into a renderer from a background thread.
 * Encode runs a pipeline to its end, keeping a reference to each compressed buffer and a Track
 * built from the first sample's caps. A SampleFeeder then submits those buffers in order,
 * repeating a refused one until it is accepted or Stop is called. It only borrows the renderer and
 * the stream, so both must outlive it.
 */
#include "sample_stream.h"

#include <gst/app/gstappsink.h>

#include <chrono>
#include <thread>

#include "orvexcore/caps_util.h"
#include "orvexcore/decoderinputbuffer.h"

namespace orvex {
namespace testing {

SampleStream SampleStream::Encode(const std::string& description) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  SampleStream stream;
  GError* error = nullptr;
  // Without clock sync the appsink hands samples over as fast as they are encoded.
  const std::string launch = description + " ! appsink name=out sync=false";
  GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
  if (!pipeline) {
    g_clear_error(&error);
    // The empty stream makes ok() false, which is how callers learn of a failure.
    return stream;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstCaps* caps = nullptr;
  // Bounded: the producers have a fixed number of buffers.
  while (GstSample* sample =
             gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    if (!caps) caps = gst_caps_ref(gst_sample_get_caps(sample));
    // The sample is released next, so the buffer needs a reference of its own, given back in the
    // destructor.
    stream.buffers_.push_back(gst_buffer_ref(gst_sample_get_buffer(sample)));
    gst_sample_unref(sample);
    if (gst_app_sink_is_eos(GST_APP_SINK(sink))) break;
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  if (caps) {
    stream.track_.type = caps_util::TrackTypeFromCaps(caps);
    caps_util::TrackFromCaps(caps, &stream.track_);
    stream.track_.index = 0;
    stream.track_.active = true;
    gst_caps_unref(caps);
  }
  return stream;
}

SampleStream::SampleStream(SampleStream&& other) noexcept
    : track_(std::move(other.track_)), buffers_(std::move(other.buffers_)) {
  other.buffers_.clear();
}

SampleStream::~SampleStream() {
  for (GstBuffer* buffer : buffers_) gst_buffer_unref(buffer);
}

uint64_t SampleStream::PtsMs(size_t index) const {
  return GST_BUFFER_PTS(buffers_[index]) / GST_MSECOND;
}

// Relies on timestamps that rise with the index, and gives 0 if no sync sample qualifies. With
// sync samples at 0, 1000 and 2000 ms, 1500 finds the one at 1000.
size_t SampleStream::KeyframeAtOrBefore(uint64_t time_ms) const {
  size_t found = 0;
  for (size_t i = 0; i < buffers_.size(); ++i) {
    if (PtsMs(i) > time_ms) break;
    if (!GST_BUFFER_FLAG_IS_SET(buffers_[i], GST_BUFFER_FLAG_DELTA_UNIT)) found = i;
  }
  return found;
}

uint64_t SampleStream::DurationMs() const {
  if (buffers_.empty()) return 0;
  GstBuffer* last = buffers_.back();
  return (GST_BUFFER_PTS(last) + GST_BUFFER_DURATION(last)) / GST_MSECOND;
}

SampleFeeder::SampleFeeder(TrackRendererAdapter* renderer, const SampleStream* stream,
                           size_t first, bool send_eos)
    : renderer_(renderer), stream_(stream) {
  task_ = std::async(std::launch::async, [this, first, send_eos] { Run(first, send_eos); });
}

SampleFeeder::~SampleFeeder() { Stop(); }

void SampleFeeder::Stop() {
  stop_.store(true);
  // wait() leaves the future valid, unlike get(), so the destructor can call Stop again.
  if (task_.valid()) task_.wait();
}

bool SampleFeeder::WaitDone(int timeout_ms) {
  return task_.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready;
}

void SampleFeeder::Run(size_t first, bool send_eos) {
  const TrackType type = stream_->track().type;
  auto submit = [&](DecoderInputBuffer::Ptr buffer) {
    while (!stop_.load()) {
      if (renderer_->SubmitPacket2(buffer, nullptr)) return true;
      refusals_.fetch_add(1);
      // The feeder's retry period: back-off, not a wait for another thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  for (size_t i = first; i < stream_->size(); ++i) {
    // A stopped feeder leaves here without sending an end of stream.
    if (!submit(DecoderInputBuffer::Create(type, stream_->Ref(i)))) return;
  }
  if (send_eos) submit(DecoderInputBuffer::CreateEos(type));
}

}  // namespace testing
}  // namespace orvex
