/*
 * Wraps one GstBuffer, or the end of a track, as a packet tagged with its track type. The wrapper
 * takes over the reference passed in and drops it when destroyed, so a caller that keeps the
 * buffer must add its own.
 */
#include "orvexcore/decoderinputbuffer.h"

namespace orvex {

DecoderInputBuffer::Ptr DecoderInputBuffer::Create(TrackType type, GstBuffer* buffer) {
  return Ptr(new DecoderInputBuffer(type, buffer, false));
}

DecoderInputBuffer::Ptr DecoderInputBuffer::CreateEos(TrackType type) {
  return Ptr(new DecoderInputBuffer(type, nullptr, true));
}

DecoderInputBuffer::DecoderInputBuffer(TrackType type, GstBuffer* buffer, bool is_eos)
    : type_(type), is_eos_(is_eos), buffer_(buffer) {}

DecoderInputBuffer::~DecoderInputBuffer() {
  while (buffer_lock_.test_and_set(std::memory_order_acquire)) {
  }
  if (buffer_) gst_buffer_unref(buffer_);
  buffer_ = nullptr;
  buffer_lock_.clear(std::memory_order_release);
}

int DecoderInputBuffer::GetRefCount() const {
  return buffer_ ? GST_MINI_OBJECT_REFCOUNT_VALUE(buffer_) : 0;
}

// 0 stands for a missing timestamp as well as a real zero. The division truncates: 1,999,999 ns
// gives 1 ms.
uint64_t DecoderInputBuffer::GetPtsMs() const {
  if (!buffer_ || !GST_BUFFER_PTS_IS_VALID(buffer_)) return 0;
  return GST_BUFFER_PTS(buffer_) / GST_MSECOND;
}

uint64_t DecoderInputBuffer::GetDurationMs() const {
  if (!buffer_ || !GST_BUFFER_DURATION_IS_VALID(buffer_)) return 0;
  return GST_BUFFER_DURATION(buffer_) / GST_MSECOND;
}

namespace decoderinputbuffer_util {

void FlushQueue(std::queue<DecoderInputBuffer::Ptr>& queue) {
  while (!queue.empty()) queue.pop();
}

}  // namespace decoderinputbuffer_util
}  // namespace orvex
