/*
 * Appends what a source reports, and the markers a test sets, to one vector under a mutex, so
 * positions give the order of arrival across threads. The listener methods build an entry and pass
 * it to Add, which stores it and wakes waiters; the queries scan the vector under the same lock.
 * That mutex is not recursive, so code holding it must not call a method that takes it.
 */
#include "support/source_event_log.h"

#include <sstream>

namespace orvex {
namespace testing {

void SourceEventLog::Add(Entry entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
  cv_.notify_all();
}

void SourceEventLog::OnRecv(DecoderInputBuffer::Ptr buffer) {
  Entry e(Entry::kSample);
  e.type = buffer->GetType();
  e.pts_ms = buffer->GetPtsMs();
  Add(std::move(e));
}

void SourceEventLog::OnError(const ErrorType& code) {
  Entry e(Entry::kError);
  e.code = code;
  Add(std::move(e));
}

// A null text is stored as an empty string, because assigning a null pointer to std::string is
// undefined.
void SourceEventLog::OnErrorMsg(const ErrorType& code, const char* text) {
  Entry e(Entry::kErrorMsg);
  e.code = code;
  e.text = text ? text : "";
  Add(std::move(e));
}

void SourceEventLog::OnEos() { Add(Entry(Entry::kEos)); }

void SourceEventLog::OnSeekDone() { Add(Entry(Entry::kSeekDone)); }

void SourceEventLog::OnAdaptiveStreamingControlEvent(const StreamingMessageType& type,
                                                     const MessageParam& msg) {
  Entry e(Entry::kControl);
  e.control = type;
  e.text = msg.data;
  Add(std::move(e));
}

void SourceEventLog::OnChangeAudioTrack(const Track& track) {
  Entry e(Entry::kTrackChange);
  e.type = kTrackTypeAudio;
  e.text = track.mimetype;
  Add(std::move(e));
}

void SourceEventLog::OnChangeVideoTrack(const Track& track) {
  Entry e(Entry::kTrackChange);
  e.type = kTrackTypeVideo;
  e.text = track.mimetype;
  Add(std::move(e));
}

void SourceEventLog::OnDelayedLivePlayback(uint64_t time_ms) {
  Entry e(Entry::kDelayedLive);
  e.value = static_cast<int64_t>(time_ms);
  Add(std::move(e));
}

// Appends under its own lock instead of calling Add, because the position must be read before
// another thread can append. With three entries already logged it returns 3, which can serve as
// `from` in FirstSampleFrom.
size_t SourceEventLog::Mark(int64_t value) {
  Entry e(Entry::kMarker);
  e.value = value;
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(e));
  cv_.notify_all();
  return entries_.size() - 1;
}

std::vector<SourceEventLog::Entry> SourceEventLog::Entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

size_t SourceEventLog::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

size_t SourceEventLog::Count(Entry::Kind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& e : entries_) n += e.kind == kind;
  return n;
}

size_t SourceEventLog::Samples(TrackType type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& e : entries_) n += e.kind == Entry::kSample && e.type == type;
  return n;
}

// `sample` is written only on success. A `from` at or past the end finds nothing and returns
// false.
bool SourceEventLog::FirstSampleFrom(size_t from, TrackType type, Entry* sample) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = from; i < entries_.size(); ++i) {
    if (entries_[i].kind == Entry::kSample && entries_[i].type == type) {
      *sample = entries_[i];
      return true;
    }
  }
  return false;
}

bool SourceEventLog::LastSample(TrackType type, Entry* sample) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The test runs before the decrement, so three entries are visited as 2, 1, 0 and an empty log
  // ends at once without the unsigned index wrapping into use.
  for (size_t i = entries_.size(); i-- > 0;) {
    if (entries_[i].kind == Entry::kSample && entries_[i].type == type) {
      *sample = entries_[i];
      return true;
    }
  }
  return false;
}

// Count takes the lock itself, so this must not hold it. An error logged between the two calls may
// be missed until the next call.
bool SourceEventLog::HasErrors() const {
  return Count(Entry::kError) > 0 || Count(Entry::kErrorMsg) > 0;
}

std::string SourceEventLog::ErrorSummary() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream out;
  for (const auto& e : entries_) {
    if (e.kind == Entry::kError) out << "OnError(" << static_cast<int>(e.code) << ") ";
    if (e.kind == Entry::kErrorMsg)
      out << "OnErrorMsg(" << static_cast<int>(e.code) << ", " << e.text << ") ";
  }
  return out.str();
}

// `done` is evaluated before the deadline is checked, so it runs at least once even with a zero
// timeout, and once more after the last wait. A report arriving while the lock is released for
// `done` can go unnoticed by the wait, which then costs at most about 100 ms.
bool SourceEventLog::WaitUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    lock.unlock();
    const bool ok = done();  // may call the accessors, which lock
    lock.lock();
    if (ok) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // `done` may depend on state outside the log: re-check now and then.
    cv_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
  }
}

}  // namespace testing
}  // namespace orvex
