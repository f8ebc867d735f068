#ifndef TESTS_SUPPORT_PLAYER_PEER_H_
#define TESTS_SUPPORT_PLAYER_PEER_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dashorvex/dashorvex.h"

namespace orvex {
namespace testing {

// Reaches the player's private helpers that have no public entry of their
// own. State that lives in its own class (message loop, task set, pause
// control, track state) is reached through that class.
class DashPlayerPeer {
 public:
  explicit DashPlayerPeer(DashPlayer& player) : p_(player) {}

  // ---- Message loop ----
  void Post(std::unique_ptr<dmsg::Base> msg) { p_.messages_.Post(std::move(msg)); }
  void PostPriority(std::unique_ptr<dmsg::Base> msg) { p_.messages_.PostPriority(std::move(msg)); }
  // From inside a running message: true once Stop has asked the loop to end
  // (the loop cannot end before the message returns).
  bool WaitForMessageStop(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (p_.messages_.IsRunning()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // ---- Tasks ----
  void RunPrepareTimeout(std::chrono::milliseconds timeout) {
    p_.TimeoutTask_(DashPlayer::TaskType::kPrepare, timeout);
  }
  void WaitForBufferingHandler() { p_.tasks_.Wait(DTaskSet::TaskId::kBufferingFollowUp); }
  // Waits for the task, if any, to end by itself.
  void WaitForTask(DTaskSet::TaskId id) { p_.tasks_.Wait(id); }
  // True once the seek-to-live task, if any, has finished; it stays held.
  bool WaitForSeekToLiveTask(std::chrono::milliseconds timeout) {
    return p_.seek_to_live_.WaitUntilDone(timeout);
  }

  // ---- Pause and seek ----
  bool Pause_(bool user_request) { return p_.Pause_(user_request); }
  bool Resume_(bool user_request) { return p_.Resume_(user_request); }
  bool Seek_(uint64_t time_ms, double rate) { return p_.Seek_(time_ms, rate); }
  void SuppressNextSeekDone() { p_.stream_->suppress_seek_done = true; }
  std::string PauseMask() const { return p_.pause_.Mask(); }
  // Held internally, as buffering holds it, without touching the renderer.
  bool SetInternalPause() {
    return p_.pause_.Pause(DPauseControl::kInternal, nullptr, [] { return true; });
  }

  // ---- Rate, trick play, buffering ----
  double rate() const { return p_.stream_->rate; }
  bool TrickPlayRunning() const { return !p_.stream_->trickplay_stopped; }
  // Waits for the trick-play task to end by itself (or collects it).
  void WaitForTrickPlayTask() { p_.tasks_.Wait(DTaskSet::TaskId::kTrickPlay); }
  uint64_t TotalBufferCurrStatus(int unit) {
    return p_.latency_->BufferedStatus(unit);
  }

  // ---- Tracks and properties ----
  EventListener* listener() const { return p_.application_.listener(); }
  void* userdata() const { return p_.application_.userdata(); }
  DTrackState& track_state() { return p_.track_state_; }
  std::map<std::string, std::string> properties() const { return p_.track_state_.AllProperties(); }
  std::vector<Track> tracks() const { return p_.track_state_.Tracks(); }
  int fixed_max_width() const {
    int w = 0, h = 0;
    p_.track_state_.FixedMax(&w, &h);
    return w;
  }
  int fixed_max_height() const {
    int w = 0, h = 0;
    p_.track_state_.FixedMax(&w, &h);
    return h;
  }
  void UpdateFeasibleMaxResolution() { p_.UpdateFeasibleMaxResolution_(); }
  bool IsOverFhdContent(const std::vector<Track>& tracks) { return p_.IsOverFhdContent_(tracks); }
  bool CompareTrackInfo(const std::vector<Track>& a, const std::vector<Track>& b) {
    return p_.CompareTrackInfo_(a, b);
  }
  int GetResolutionType() { return p_.GetResolutionType_(); }
  bool GetMultiScreenInfo() { return p_.GetMultiScreenInfo_(); }
  std::vector<TrackType> GetTrackTypes() { return p_.GetTrackTypes(); }

 private:
  DashPlayer& p_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_SUPPORT_PLAYER_PEER_H_
