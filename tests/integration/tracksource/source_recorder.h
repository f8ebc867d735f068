/*
 * Declares a listener that stores the events and buffers of a track source for a test to inspect.
 * Callbacks write the private lists, WaitUntil blocks until a condition over them holds, and the
 * accessors hand out snapshots taken under the same mutex. Results accumulate from construction
 * on; ClearSamples empties the sample list and leaves the counters and other lists alone.
 */
#ifndef TESTS_INTEGRATION_TRACKSOURCE_SOURCE_RECORDER_H_
#define TESTS_INTEGRATION_TRACKSOURCE_SOURCE_RECORDER_H_

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tracksource/tracksource.h"

namespace orvex {
namespace testing {

// Records what a track source hands out, for tests to wait on.
class SourceRecorder : public TrackSource::EventListener, public DecoderInputBufferListener {
 public:
  struct Sample {
    TrackType type;
    uint64_t pts_ms;
    bool key_frame;
    // The buffer's reference count as read inside OnRecv; it says nothing about later.
    int refcount;
    std::string text;  // subtitle samples
  };
  struct Error {
    ErrorType code;
    std::string text;  // empty for OnError
    // Tells the two error callbacks apart, since OnErrorMsg may also leave the text empty.
    bool with_text;
  };

  void OnRecv(DecoderInputBuffer::Ptr buffer) override;
  void OnError(const ErrorType& code) override;
  void OnErrorMsg(const ErrorType& code, const char* text) override;
  void OnEos() override;
  void OnSeekDone() override;
  void OnBufferStatus(int percent) override;
  void OnStopSendingBuffer(uint64_t time_ms) override;
  void OnChangeAudioTrack(const Track& track) override;
  void OnChangeVideoTrack(const Track& track) override;

  // Waits (generously bounded) until `done` holds; false on timeout.
  bool WaitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

  std::vector<Sample> Samples() const;
  std::vector<Sample> SamplesOf(TrackType type) const;
  size_t CountOf(TrackType type) const;
  void ClearSamples();
  std::vector<Error> Errors() const;
  int eos_count() const;
  int seek_done_count() const;
  // All percentages in order of arrival, so a test can check how episodes open and close.
  std::vector<int> buffering() const;
  std::vector<uint64_t> stop_reports() const;
  // Audio and video changes share this list; Track::type tells them apart.
  std::vector<Track> changed_tracks() const;

 private:
  void Notify();
  // Protects every field below; cv_ waits on it.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Sample> samples_;
  std::vector<Error> errors_;
  int eos_ = 0;
  int seek_done_ = 0;
  std::vector<int> buffering_;
  std::vector<uint64_t> stop_reports_;
  std::vector<Track> changed_tracks_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_INTEGRATION_TRACKSOURCE_SOURCE_RECORDER_H_
