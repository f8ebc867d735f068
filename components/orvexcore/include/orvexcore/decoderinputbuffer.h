#ifndef ORVEXCORE_DECODERINPUTBUFFER_H_
#define ORVEXCORE_DECODERINPUTBUFFER_H_

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <queue>

#include "orvex/track.h"

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

namespace orvex {

// One sample on its way from the track source to the renderer. Holds at most
// one reference to a GstBuffer, dropped on destruction.
class DecoderInputBuffer {
 public:
  using Ptr = std::unique_ptr<DecoderInputBuffer>;

  // Takes over one reference to `buffer` (may be null).
  static Ptr Create(TrackType type, GstBuffer* buffer);
  // An end-of-stream marker of `type`, carrying no media.
  static Ptr CreateEos(TrackType type);

  ~DecoderInputBuffer();
  DecoderInputBuffer(const DecoderInputBuffer&) = delete;
  DecoderInputBuffer& operator=(const DecoderInputBuffer&) = delete;

  TrackType GetType() const { return type_; }
  bool IsEos() const { return is_eos_; }
  GstBuffer* Get() const { return buffer_; }
  // Reference count of the media buffer (0 without one): above 1 means the
  // media is still shared with someone else.
  int GetRefCount() const;
  uint64_t GetPtsMs() const;
  uint64_t GetDurationMs() const;

  // Subtitle samples: the raw cue text (not owned), its size and time.
  void SetRawData(const char* data, uint32_t size) {
    raw_data_ = data;
    raw_size_ = size;
  }
  const char* GetRawData() const { return raw_data_; }
  uint32_t GetRawSize() const { return raw_size_; }
  void SetTime(uint64_t time) { time_ = time; }
  uint64_t GetTime() const { return time_; }

 private:
  DecoderInputBuffer(TrackType type, GstBuffer* buffer, bool is_eos);

  const TrackType type_;
  const bool is_eos_;
  GstBuffer* buffer_ = nullptr;
  // Guards the release of buffer_ against a concurrent reader of it.
  std::atomic_flag buffer_lock_ = ATOMIC_FLAG_INIT;
  const char* raw_data_ = nullptr;
  uint32_t raw_size_ = 0;
  uint64_t time_ = 0;
};

namespace decoderinputbuffer_util {
// Empties `queue`, releasing every buffer.
void FlushQueue(std::queue<DecoderInputBuffer::Ptr>& queue);
}  // namespace decoderinputbuffer_util

class DecoderInputBufferListener {
 public:
  virtual ~DecoderInputBufferListener() = default;
  virtual void OnRecv(DecoderInputBuffer::Ptr buffer) = 0;
};

}  // namespace orvex

#pragma GCC visibility pop

#endif  // ORVEXCORE_DECODERINPUTBUFFER_H_
