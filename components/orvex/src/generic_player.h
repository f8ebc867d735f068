#ifndef ORVEX_GENERIC_PLAYER_H_
#define ORVEX_GENERIC_PLAYER_H_

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvex/orvex.h"

namespace orvex {
namespace generic {

// Posted on the bus to end the event thread.
constexpr char kQuitMessage[] = "orvex-generic-quit";
// Posted on the bus when an asynchronous prepare fails at once.
constexpr char kPrepareFailedMessage[] = "orvex-generic-prepare-failed";
// Posted on the bus when the pipeline reached PAUSED without prerolling.
constexpr char kPreparedMessage[] = "orvex-generic-prepared";

// The player behind Orvex::Create(): whatever GStreamer's playbin can play
// (progressive files over HTTP or from disk, HLS, ...), headless.
//
// States: kNone -Open-> kIdle -Prepare/PrepareAsync-> kReady -Start-> kPlaying
// <-Pause/Resume-> kPaused. Stop leaves kIdle and only Close (back to kNone)
// is accepted afterwards.
//
// Events: every listener callback runs on the player's own event thread
// ("GenericEvent_", one per open), in the order GStreamer reported; nothing is
// delivered after Stop() returns. A callback must not call Stop(), Close() or
// destroy the player (those refuse when called from the event thread).
class GenericPlayer : public Orvex {
 public:
  GenericPlayer();
  ~GenericPlayer() override;

  bool Open(const std::string& uri) override;
  bool Close() override;
  bool Prepare() override;
  bool PrepareAsync() override;
  bool Start() override;
  bool Stop() override;
  bool Pause() override;
  bool Resume() override;
  bool Seek(const uint64_t time_millisecond) override;
  State GetState() override;
  bool GetDuration(int64_t* duration_in_milliseconds) override;
  bool GetPlayingTime(uint64_t* time_in_milliseconds) override;
  bool SetPlaybackRate(const double rate) override;
  bool SetPlaybackRate(const double rate, ErrorType* error) override;
  bool SetVolume(int volume) override;
  bool GetVolume(int* volume) override;
  bool SetAudioMute(bool is_mute) override;
  bool IsMuted() override;
  int GetTrackCount(TrackType type) override;
  std::vector<Track> GetTrackInfo() override;
  std::vector<Track> GetActiveTrackInfo() override;
  std::string GetTrackLanguageCode(TrackType type, int index) override;
  void RegisterListener(EventListener* listener) override;
  void RegisterListener(EventListener* listener, EventListener::UserData data) override;

 private:
  enum class PrepareOutcome { kPending, kDone, kFailed };

  bool PrepareStart_(bool async);
  bool SetRate_(double rate, ErrorType* error);
  bool StopLocked_();
  void CloseLocked_();
  bool OnEventThread_() const;
  // op_mutex_, or nothing when a callback would have to wait for it.
  std::unique_lock<std::mutex> LockOp_();

  // Event thread (generic_player_events.cpp).
  void EventTask_(GstBus* bus);
  // Returns false when the thread should end.
  bool HandleMessage_(GstMessage* msg);
  void HandleError_(GstMessage* msg);
  void HandleStateChanged_(GstMessage* msg);
  void HandleBuffering_(GstMessage* msg);

  void FinishPrepare_();

  // Tracks (generic_player_tracks.cpp); the caller holds mutex_.
  std::vector<Track> TracksLocked_(bool active_only) const;

  // Sends a flushing seek. The caller holds mutex_.
  bool SendSeek_(double rate, gint64 position);

  EventListener* Listener_(EventListener::UserData* data) const;

  // Serialises the public operations against each other. Lock order:
  // op_mutex_ before mutex_. Never held by the event thread.
  std::mutex op_mutex_;

  // mutex_ protects the fields below, shared with the event thread. Never
  // held while a listener callback runs or while waiting for the event thread.
  mutable std::mutex mutex_;
  std::condition_variable prepare_cv_;  // prepare_outcome_ left kPending
  GstElement* pipeline_ = nullptr;      // playbin, from Open to Close
  bool stopped_ = false;                // Stop ran; only Close is accepted
  bool preparing_ = false;
  bool prepare_async_ = false;
  PrepareOutcome prepare_outcome_ = PrepareOutcome::kPending;
  bool seeking_ = false;
  uint64_t seek_target_ms_ = 0;
  double rate_ = 1.0;
  bool report_playing_ = false;    // next change to PLAYING goes to the listener
  bool buffering_paused_ = false;  // paused internally until buffering ends
  bool error_reported_ = false;    // one error report per open
  // End of fields protected by mutex_.

  std::atomic<State> state_{State::kNone};
  std::atomic<EventListener*> listener_{nullptr};
  std::atomic<EventListener::UserData> userdata_{nullptr};

  // The event thread of the current open; awaited by Stop.
  std::future<void> event_task_;
  std::atomic<std::thread::id> event_thread_id_{};
};

}  // namespace generic
}  // namespace orvex

#endif  // ORVEX_GENERIC_PLAYER_H_
