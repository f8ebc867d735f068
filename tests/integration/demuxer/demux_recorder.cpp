/*
 * Turns a Demuxer's callbacks into a list of events that a test thread can wait on and inspect.
 * The callbacks build each event without the lock and append it through Add, which wakes the
 * waiters; conditions are evaluated under the same mutex, while the getters work on copies. The
 * gate shares that mutex and condition variable. The callbacks hold a plain pointer to the
 * recorder, so it must outlive the Demuxer's use of them.
 */
#include "demux_recorder.h"

#include <gst/gst.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace orvex {
namespace test {
namespace {
// A hang guard only: every wait normally ends in milliseconds.
constexpr auto kBound = std::chrono::seconds(30);

// Rounds down to whole milliseconds: 21333333 ns gives 21. An unset time becomes -1 instead of a
// huge number.
int64_t Ms(GstClockTime t) {
  return GST_CLOCK_TIME_IS_VALID(t) ? static_cast<int64_t>(t / GST_MSECOND) : -1;
}
}  // namespace

stream::Demuxer::Callbacks DemuxRecorder::Callbacks() {
  stream::Demuxer::Callbacks callbacks;
  callbacks.on_track = [this](const Track& track) {
    DemuxEvent e(DemuxEvent::kTrack);
    e.track = track;
    Add(std::move(e));
  };
  callbacks.on_sample = [this](std::unique_ptr<DecoderInputBuffer> buffer, uint64_t) {
    DemuxEvent e(DemuxEvent::kSample);
    GstBuffer* b = buffer->Get();
    e.pts_ms = Ms(GST_BUFFER_PTS(b));
    e.dts_ms = Ms(GST_BUFFER_DTS(b));
    // GStreamer flags the frames that depend on others, so a key frame is one without the flag.
    e.key = !GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
    if (buffer->GetType() == kTrackTypeVideo) {
      GstMapInfo map;
      if (gst_buffer_map(b, &map, GST_MAP_READ)) {
        e.nal_types = H264NalTypes(map.data, map.size);
        // Accepts both start codes, 00 00 01 and 00 00 00 01; the size check keeps the four reads
        // in range.
        e.annex_b = map.size > 4 && map.data[0] == 0 && map.data[1] == 0 &&
                    (map.data[2] == 1 || (map.data[2] == 0 && map.data[3] == 1));
        gst_buffer_unmap(b, &map);
      }
    }
    if (buffer->GetRawData()) e.text.assign(buffer->GetRawData(), buffer->GetRawSize());
    e.time = buffer->GetTime();
    // Add releases the mutex before it is taken again below; it is not recursive, so holding it
    // across this call would deadlock.
    Add(std::move(e));
    std::unique_lock<std::mutex> lock(mutex_);
    if (!gate_closed_) return;
    blocked_ = true;
    cv_.notify_all();
    // Waiting releases the mutex, so the test can still read events and open the gate.
    cv_.wait(lock, [this] { return !gate_closed_; });
    blocked_ = false;
  };
  callbacks.on_eos = [this] { Add(DemuxEvent(DemuxEvent::kEos)); };
  callbacks.on_error = [this](const std::string& error) {
    DemuxEvent e(DemuxEvent::kError);
    e.text = error;
    Add(std::move(e));
  };
  return callbacks;
}

void DemuxRecorder::Add(DemuxEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
  cv_.notify_all();
}

void DemuxRecorder::Poke() {
  // Locked although nothing changes here: otherwise the wake-up could fall between a waiter's
  // check of its condition and its going to sleep, and be lost.
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
}

void DemuxRecorder::CloseGate() {
  std::lock_guard<std::mutex> lock(mutex_);
  // No wake-up needed, as closing the gate cannot satisfy any wait.
  gate_closed_ = true;
}

void DemuxRecorder::OpenGate() {
  std::lock_guard<std::mutex> lock(mutex_);
  gate_closed_ = false;
  cv_.notify_all();
}

bool DemuxRecorder::WaitFor(const std::function<bool(const std::vector<DemuxEvent>&)>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  // `done` runs with the mutex held, so it must not call Count, Events or other locking methods of
  // this recorder. It is also checked before the first sleep, so events already recorded count.
  return cv_.wait_for(lock, kBound, [&] { return done(events_); });
}

bool DemuxRecorder::WaitSamples(size_t n) {
  return WaitFor([n](const std::vector<DemuxEvent>& events) {
    size_t count = 0;
    for (const auto& e : events) count += e.kind == DemuxEvent::kSample;
    return count >= n;
  });
}

bool DemuxRecorder::WaitEos() {
  return WaitFor([](const std::vector<DemuxEvent>& events) {
    for (const auto& e : events)
      if (e.kind == DemuxEvent::kEos) return true;
    return false;
  });
}

bool DemuxRecorder::WaitError() {
  return WaitFor([](const std::vector<DemuxEvent>& events) {
    for (const auto& e : events)
      if (e.kind == DemuxEvent::kError) return true;
    return false;
  });
}

bool DemuxRecorder::WaitBlocked() {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, kBound, [&] { return blocked_; });
}

std::vector<DemuxEvent> DemuxRecorder::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<DemuxEvent> DemuxRecorder::Samples() const {
  std::vector<DemuxEvent> samples;
  // Events() returns a copy, so moving out of it leaves the recorded list intact.
  for (auto& e : Events())
    if (e.kind == DemuxEvent::kSample) samples.push_back(std::move(e));
  return samples;
}

std::vector<Track> DemuxRecorder::Tracks() const {
  std::vector<Track> tracks;
  for (auto& e : Events())
    if (e.kind == DemuxEvent::kTrack) tracks.push_back(std::move(e.track));
  return tracks;
}

size_t DemuxRecorder::Count(DemuxEvent::Kind kind) const {
  size_t n = 0;
  for (const auto& e : Events()) n += e.kind == kind;
  return n;
}

// A file that cannot be opened gives an empty string, which callers have to check for.
std::string ReadFixture(const std::string& relative) {
  std::ifstream in(std::string(ORVEX_FIXTURES_DIR) + "/dash/" + relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<int> H264NalTypes(const uint8_t* data, size_t size) {
  std::vector<int> types;
  // A four-byte start code is found by its last three bytes. For 00 00 00 01 67 the match is at i
  // = 1, the type is 0x67 & 0x1f = 7, and the scan resumes at the header byte.
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      types.push_back(data[i + 3] & 0x1f);
      i += 2;
    }
  }
  return types;
}

}  // namespace test
}  // namespace orvex
