#ifndef TESTS_SUPPORT_SOURCE_EVENT_LOG_H_
#define TESTS_SUPPORT_SOURCE_EVENT_LOG_H_

// Everything a TrackSource reports, in one ordered log, with markers the test
// writes into the same sequence (e.g. "seek 12 called"), so a test can ask
// what came after what across the source's threads.
//
//   SourceEventLog log;
//   source->RegisterListener(&log);
//   source->RegisterBufferListener(&log);
//   log.Mark(Entry::kMarker, 7);
//   ASSERT_TRUE(log.WaitUntil([&] { return log.Count(Entry::kEos) > 0; }));
//
// Every method is thread-safe; the listener methods may be called from any
// thread and only take the log's own lock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tracksource/tracksource.h"

namespace orvex {
namespace testing {

class SourceEventLog : public TrackSource::EventListener, public DecoderInputBufferListener {
 public:
  struct Entry {
    enum Kind {
      kSample, kSeekDone, kError, kErrorMsg, kEos, kControl, kMarker,
      kTrackChange,  // OnChange{Audio,Video}Track: type, text = mime type
      kDelayedLive,  // OnDelayedLivePlayback: value = the position
    };
    explicit Entry(Kind k = kMarker) : kind(k) {}
    Kind kind;
    TrackType type = kTrackTypeMax;  // samples
    uint64_t pts_ms = 0;             // samples
    ErrorType code = ErrorType::kNone;
    StreamingMessageType control = StreamingMessageType::kNone;
    std::string text;  // error text, control data
    int64_t value = 0;  // markers
  };

  void OnRecv(DecoderInputBuffer::Ptr buffer) override;
  void OnError(const ErrorType& code) override;
  void OnErrorMsg(const ErrorType& code, const char* text) override;
  void OnEos() override;
  void OnSeekDone() override;
  void OnAdaptiveStreamingControlEvent(const StreamingMessageType& type,
                                       const MessageParam& msg) override;
  void OnChangeAudioTrack(const Track& track) override;
  void OnChangeVideoTrack(const Track& track) override;
  void OnDelayedLivePlayback(uint64_t time_ms) override;

  // Appends a marker; returns its position in the log.
  size_t Mark(int64_t value);

  std::vector<Entry> Entries() const;
  size_t Size() const;
  size_t Count(Entry::Kind kind) const;
  size_t Samples(TrackType type) const;
  // The first sample of `type` at or after position `from`; false if none.
  bool FirstSampleFrom(size_t from, TrackType type, Entry* sample) const;
  // The last sample of `type`; false if none.
  bool LastSample(TrackType type, Entry* sample) const;
  bool HasErrors() const;
  std::string ErrorSummary() const;

  // Waits until `done` holds, re-checking on every report and at least every
  // 100 ms; false when `timeout` passed first. The timeout only turns a hang
  // into a failure.
  bool WaitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  void Add(Entry entry);
  // Protects entries_; cv_ waits on it.
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Entry> entries_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_SUPPORT_SOURCE_EVENT_LOG_H_
