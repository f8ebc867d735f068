#ifndef ORVEXCORE_GST_RENDERER_STREAM_H_
#define ORVEXCORE_GST_RENDERER_STREAM_H_

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "orvex/track.h"

namespace orvex {

// Where decoded output goes. Fake sinks (sync=true, so playback still runs at
// the clock's pace) unless a real one was asked for.
struct GstRendererSinkConfig {
  bool real_video = false;
  bool real_audio = false;
};

// One track's branch of the renderer pipeline, kept in a bin of its own so it
// can be added and removed as a unit:
//   appsrc (caps from the Track) -> decodebin -> converters -> sink
// A track that no installed decoder accepts gets appsrc -> fakesink instead:
// the other tracks still preroll and its end of stream still counts.
class GstRendererStream {
 public:
  // kFlushing: not running (yet) or in a seek, retry; kEnded: after the end
  // of stream, nothing more is taken.
  enum class PushResult { kAccepted, kFull, kFlushing, kEnded };

  // Null when a basic element is missing; supported() tells whether a
  // decoder was found.
  static std::unique_ptr<GstRendererStream> Create(const Track& track,
                                                   const GstRendererSinkConfig& sinks,
                                                   uint64_t max_bytes);
  ~GstRendererStream();
  GstRendererStream(const GstRendererStream&) = delete;
  GstRendererStream& operator=(const GstRendererStream&) = delete;

  GstElement* bin() const { return bin_; }
  TrackType type() const { return track_.type; }
  const Track& track() const { return track_; }
  bool supported() const { return supported_; }
  const std::string& caps_text() const { return caps_text_; }
  GstPad* src_pad() const;

  // Takes over `buffer`. Refuses (kFull) while the input queue is at its limit
  // so the caller retries later: that is the renderer's back-pressure.
  PushResult Push(GstBuffer* buffer);
  // The first buffer pushed after this carries a segment that starts at
  // `time_ms` (the stream's first presentation time); a seek before it
  // cancels it, its own segment wins.
  void StartSegmentAt(uint64_t time_ms) { start_ms_.store(static_cast<int64_t>(time_ms)); }
  void CancelStartSegment() { start_ms_.store(-1); }
  // Same codec, new configuration (a source change): the input's caps are
  // replaced and travel downstream before the next buffer, so parser and
  // decoder reconfigure in place. False when the track's caps are unusable.
  bool UpdateCaps(const Track& track);
  void EndOfStream();
  uint64_t QueuedBytes() const;

  // Audio only; ignored by other streams.
  void SetVolume(double volume);
  void SetMute(bool mute);
  // Video only: 0, 90, 180 or 270 degrees clockwise.
  void SetRotation(int degrees);

  // The queue bound in time on top of the byte bound: keeps memory flat even
  // when the byte limit set by the player is huge.
  static constexpr uint64_t kMaxQueuedTimeNs = 2 * GST_SECOND;

 private:
  GstRendererStream(const Track& track, const GstRendererSinkConfig& sinks);
  bool Build(uint64_t max_bytes);
  GstElement* BuildVideoChain();
  GstElement* BuildAudioChain();
  static void OnPadAdded(GstElement* decodebin, GstPad* pad, gpointer head_sink);
  // Sets the pending caps on the input, wrapped when `buffer` is protected.
  void ApplyCaps_(GstBuffer* buffer);

  const Track track_;
  // The input's caps wait for the first sample: when it carries protection
  // metadata they say application/x-cenc, so decodebin plugs the decryptor.
  // caps_mutex_ protects the three fields below.
  std::mutex caps_mutex_;
  GstCaps* pending_caps_ = nullptr;  // owned; null once applied
  bool caps_applied_ = false;
  bool protected_ = false;
  // End of variables protected by caps_mutex_.
  std::atomic<bool> caps_done_{false};  // caps_applied_, read without the lock per sample
  const GstRendererSinkConfig sinks_;
  GstElement* bin_ = nullptr;        // owned reference
  std::atomic<int64_t> start_ms_{-1};  // -1: none pending
  GstElement* appsrc_ = nullptr;     // owned by bin_
  GstElement* volume_ = nullptr;     // audio only
  GstElement* flip_ = nullptr;       // video with a real sink only
  bool supported_ = false;
  std::string caps_text_;
};

}  // namespace orvex

#endif  // ORVEXCORE_GST_RENDERER_STREAM_H_
