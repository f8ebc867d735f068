/*
 * Forwards calls from tests to a player's private helpers and fields. It keeps no state besides a
 * reference to the player, so results always reflect the live object.
 */
#ifndef TESTS_UNIT_PLAYER_PLAYER_PEER_H_
#define TESTS_UNIT_PLAYER_PLAYER_PEER_H_

#include <chrono>
#include <memory>
#include <vector>

#include "dashorvex/dashorvex.h"

namespace orvex {
namespace testing {

// Reaches the player's private helpers that have no public entry of their own.
class DashPlayerPeer {
 public:
  explicit DashPlayerPeer(DashPlayer& player) : p_(player) {}

  // Takes ownership of the message and puts it behind those already waiting.
  void Post(std::unique_ptr<dmsg::Base> msg) { p_.DefaultPushBackMsgQueue_(std::move(msg)); }
  void PostPriority(std::unique_ptr<dmsg::Base> msg) {
    p_.PriorityPushBackMsgQueue_(std::move(msg));
  }
  // Waits (on the message condition) until Stop has asked the message
  // thread to end.
  bool WaitForMessageStop(std::chrono::milliseconds timeout) {
    // The stop flag is read under the mutex that goes with the condition; wait_for releases it
    // while sleeping, so Stop can set the flag.
    std::unique_lock<std::mutex> lock(p_.message_mutex_);
    return p_.message_cv_.wait_for(lock, timeout, [this] { return p_.message_stop_; });
  }
  // Runs the timeout on the caller's thread, so it has finished when this returns.
  void RunPrepareTimeout(std::chrono::milliseconds timeout) {
    p_.TimeoutTask_(DashPlayer::TaskType::kPrepare, timeout);
  }
  EventListener* listener() const { return p_.eventlistener_; }
  void* userdata() const { return p_.userdata_; }

  // A reference to the live map, taken without a lock.
  std::map<std::string, std::string>& properties() { return p_.properties_; }
  std::vector<Track>& tracks() { return p_.tracks_; }
  int fixed_max_width() const { return p_.fixed_max_width_; }
  int fixed_max_height() const { return p_.fixed_max_height_; }

  void UpdateFeasibleMaxResolution() { p_.UpdateFeasibleMaxResolution_(); }
  bool IsOverFhdContent(const std::vector<Track>& tracks) { return p_.IsOverFhdContent_(tracks); }
  bool CompareTrackInfo(const std::vector<Track>& a, const std::vector<Track>& b) {
    return p_.CompareTrackInfo_(a, b);
  }
  int GetResolutionType() { return p_.GetResolutionType_(); }
  bool GetMultiScreenInfo() { return p_.GetMultiScreenInfo_(); }
  std::vector<TrackType> GetTrackTypes() { return p_.GetTrackTypes(); }
  bool SetInternalPause() {
    // Sets the bit under the pause mutex and does nothing else, so the renderer is not paused.
    std::lock_guard<std::mutex> lock(p_.pause_mutex_);
    p_.pause_mask_.set(DashPlayer::kPauseInternal);
    return true;
  }

 private:
  // Not owned: the player must outlive the peer.
  DashPlayer& p_;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_UNIT_PLAYER_PLAYER_PEER_H_
