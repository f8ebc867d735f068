/*
 * Turns the callbacks of a track source into lists and counters that a test can wait on. A
 * callback appends under mutex_ and wakes cv_; WaitUntil runs the test's condition again after a
 * wake-up, and the accessors return copies, so a test can walk a result while new data keeps
 * arriving.
 */
#include "source_recorder.h"

namespace orvex {
namespace testing {

// Copies what the tests need, so the buffer itself is not kept. A sample counts as a key frame
// when there is a GstBuffer without the DELTA_UNIT flag; without a GstBuffer it is false.
void SourceRecorder::OnRecv(DecoderInputBuffer::Ptr buffer) {
  Sample s{buffer->GetType(), buffer->GetPtsMs(),
           buffer->Get() && !GST_BUFFER_FLAG_IS_SET(buffer->Get(), GST_BUFFER_FLAG_DELTA_UNIT),
           buffer->GetRefCount(), {}};
  // Raw data comes with its own size and need not end in a NUL, so the length is passed along.
  if (buffer->GetRawData())
    s.text.assign(buffer->GetRawData(), buffer->GetRawSize());
  std::lock_guard<std::mutex> lock(mutex_);
  samples_.push_back(std::move(s));
  cv_.notify_all();
}

void SourceRecorder::OnError(const ErrorType& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back({code, {}, false});
  cv_.notify_all();
}

void SourceRecorder::OnErrorMsg(const ErrorType& code, const char* text) {
  // A null text is stored as an empty string, since building a std::string from null is undefined.
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back({code, text ? text : "", true});
  cv_.notify_all();
}

void SourceRecorder::OnEos() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++eos_;
  cv_.notify_all();
}

void SourceRecorder::OnSeekDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++seek_done_;
  cv_.notify_all();
}

void SourceRecorder::OnBufferStatus(int percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  buffering_.push_back(percent);
  cv_.notify_all();
}

void SourceRecorder::OnStopSendingBuffer(uint64_t time_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_reports_.push_back(time_ms);
  cv_.notify_all();
}

void SourceRecorder::OnChangeAudioTrack(const Track& track) {
  std::lock_guard<std::mutex> lock(mutex_);
  changed_tracks_.push_back(track);
  cv_.notify_all();
}

void SourceRecorder::OnChangeVideoTrack(const Track& track) {
  std::lock_guard<std::mutex> lock(mutex_);
  changed_tracks_.push_back(track);
  cv_.notify_all();
}

bool SourceRecorder::WaitUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The mutex is not recursive, so calling `done` with it held would deadlock in the accessors.
    // A notification that arrives while it is unlocked can be missed; the capped wait below makes
    // up for that.
    lock.unlock();
    bool ok = done();  // may call the accessors, which lock
    lock.lock();
    if (ok) return true;
    // Re-check at least every 100 ms: `done` may depend on state outside.
    if (cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                    std::chrono::milliseconds(100))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      // One last look after the deadline, so that a condition met during the final wait still
      // counts. A timeout of 250 ms waits about 100, 100 and 50 ms before this.
      lock.unlock();
      return done();
    }
  }
}

std::vector<SourceRecorder::Sample> SourceRecorder::Samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

std::vector<SourceRecorder::Sample> SourceRecorder::SamplesOf(TrackType type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Sample> out;
  for (const auto& s : samples_)
    if (s.type == type) out.push_back(s);
  return out;
}

// Copies the matching samples just to count them, and takes the lock inside SamplesOf, so it must
// not be called with mutex_ held.
size_t SourceRecorder::CountOf(TrackType type) const { return SamplesOf(type).size(); }

void SourceRecorder::ClearSamples() {
  std::lock_guard<std::mutex> lock(mutex_);
  samples_.clear();
}

std::vector<SourceRecorder::Error> SourceRecorder::Errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

int SourceRecorder::eos_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return eos_;
}

int SourceRecorder::seek_done_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seek_done_;
}

std::vector<int> SourceRecorder::buffering() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffering_;
}

std::vector<uint64_t> SourceRecorder::stop_reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_reports_;
}

std::vector<Track> SourceRecorder::changed_tracks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return changed_tracks_;
}

}  // namespace testing
}  // namespace orvex
