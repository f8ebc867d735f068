#ifndef TESTS_INTEGRATION_DEMUXER_DEMUX_RECORDER_H_
#define TESTS_INTEGRATION_DEMUXER_DEMUX_RECORDER_H_

// Records what a Demuxer hands out, in order, and can hold its output
// thread inside on_sample (a consumer that does not take more).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "stream/demuxer.h"

namespace orvex {
namespace test {

struct DemuxEvent {
  enum Kind { kTrack, kSample, kEos, kError };
  explicit DemuxEvent(Kind kind) : kind(kind) {}
  Kind kind;
  Track track;             // kTrack
  int64_t pts_ms = -1;     // kSample; -1: no timestamp
  int64_t dts_ms = -1;
  bool key = false;
  std::vector<int> nal_types;  // H.264 NAL unit types, in order
  bool annex_b = false;        // starts with a start code
  std::string text;            // subtitle raw data, or the error line
  uint64_t time = 0;           // subtitle time
};

class DemuxRecorder {
 public:
  stream::Demuxer::Callbacks Callbacks();

  // While closed, on_sample waits (after recording its sample).
  void CloseGate();
  void OpenGate();

  // Waits (bounded, so a fault fails instead of hanging) until `done` holds
  // for the events so far; false on the bound.
  bool WaitFor(const std::function<bool(const std::vector<DemuxEvent>&)>& done);
  bool WaitSamples(size_t n);
  bool WaitEos();
  bool WaitError();
  bool WaitBlocked();  // the output thread sits in on_sample behind the gate
  // Re-evaluates the WaitFor conditions (state outside the events changed).
  void Poke();

  std::vector<DemuxEvent> Events() const;
  std::vector<DemuxEvent> Samples() const;
  std::vector<Track> Tracks() const;
  size_t Count(DemuxEvent::Kind kind) const;

 private:
  void Add(DemuxEvent event);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<DemuxEvent> events_;
  bool gate_closed_ = false;
  bool blocked_ = false;
};

std::string ReadFixture(const std::string& relative);  // under tests/fixtures/dash
std::vector<int> H264NalTypes(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace orvex

#endif  // TESTS_INTEGRATION_DEMUXER_DEMUX_RECORDER_H_
