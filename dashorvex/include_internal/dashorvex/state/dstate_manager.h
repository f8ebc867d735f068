#ifndef DASHORVEX_STATE_DSTATE_MANAGER_H_
#define DASHORVEX_STATE_DSTATE_MANAGER_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "dashorvex/state/devent.h"
#include "orvex/orvex.h"

namespace orvex {

// Serialises the player's state-changing operations through the playback state
// machine and maps its state to the public State.
//
// Region one (what the player is doing):
//
//   None --Open--> Idle --PrepareSource--> SourceReady --PrepareRenderer--> Ready
//    ^              |  ^                        |          (OnPrepareDone)
//    '----Close-----'  '---------Close----------'
//
//   Ready, Paused --Start/Resume--> Playing      (OnStateChangedToPlaying)
//   Ready, Playing --Pause--> Paused;  Playing --Restore--> Paused
//   Seek, SelectTrack and Restore otherwise stay where they are.
//
//   Ready, Playing, Paused --StopSource--> ChangingSource_:
//     SourceStopped --InitializeSource--> SourceInitialized --PrepareSource--> exit
//           ^------------------StopSource----------'
//     exit --> Ready (OnChangeSourceDone); SelectTrack meanwhile is deferred
//     and dropped at the exit.
//
//   Playing --OpenNextURL--> OpenNext_:
//     NextSourceStart --OpenNextURL--> NextSourceReady --PrepareNextSource--> exit
//
// Region two: Active --Stop--> Inactive --Close--> Active. Inactive swallows
// every event except Close, so after Stop only Close reaches the machine.
//
// Every event's operation runs as the guard of its transition, with mutex_
// held, on the calling thread. Actions call the listener while mutex_ is held,
// so neither an operation nor a callback may send another event: one that
// does (on the thread holding the lock) is refused with an error line instead
// of waiting for itself.
class DStateManager {
 public:
  // Moments the machine reports; called with the state lock held.
  class DEventListener {
   public:
    virtual ~DEventListener() = default;
    virtual void OnPrepareDone() = 0;
    virtual void OnActive() = 0;
    virtual void OnChangeSourceDone() = 0;
    virtual void OnStateChangedToPlaying() = 0;
  };

  enum class ProcessResult { kFailed, kStopped, kProcessed };

  DStateManager();
  ~DStateManager();
  DStateManager(const DStateManager&) = delete;
  DStateManager& operator=(const DStateManager&) = delete;

  // `listener` must not be null; it must outlive the manager's use of it.
  void RegisterListener(DEventListener* listener);

  // Back to None/Active and not stopped (every open). Flags are left alone.
  void Reset();

  // The normal path: true when the event was handled or deferred.
  bool ProcessEvent(const devent::Event& event);

  // For the source change, which must learn whether StopSource arrived while
  // its event ran. `clear_stop_request` forgets an earlier request first.
  ProcessResult ProcessEventWithStopCheck(const devent::Event& event, bool clear_stop_request);

  // Stop paths: run the stop work before waiting for the lock, so that they
  // can unblock an operation in progress on another thread.
  bool ProcessEventStop(const devent::Stop& event);
  bool ProcessEventStop(const devent::StopSource& event);

  // Close path: processes `event`, waits for the public state to reach kNone
  // and shuts the machine down (no callbacks afterwards).
  void Stop(const devent::Close& event);

  // Lock-free; may observe a transition half done.
  State GetState() const;

  // True on the thread that holds the state lock: inside an operation or a
  // listener callback of the machine.
  bool IsHeldByThisThread() const { return owner_.load() == std::this_thread::get_id(); }

  // Internal value of the current state: 1 None, 2 Idle/Inactive,
  // 3 SourceReady, 4 Ready, 5 Playing, 6 Paused, 8 SourceStopped,
  // 9 SourceInitialized, 10 OpenNext_, 12 an exit, 0 unknown.
  int GetInternalState() const;

  // Machine flags the player reads and writes directly.
  bool IsActivated() const;
  bool IsStopped() const;
  bool IsPlaying() const;
  void SetPlaying(bool playing);
  bool IsSeeking() const;
  void SetSeeking(bool seeking);

 private:
  struct Machine;  // the Boost.MSM machine, kept out of this header
  class Held;      // marks owner_ while the lock is held

  // Refuses an event sent from inside the machine's own processing.
  bool RefuseReentry_(const char* name) const;

  static State ConvertInternalToPublicState_(int internal, bool playing);

  // Protects the machine: held for the whole processing of an event,
  // operation, action and callbacks included. Not recursive.
  std::mutex mutex_;
  // The thread holding mutex_ for an event, if any; written under mutex_.
  std::atomic<std::thread::id> owner_{};
  std::unique_ptr<Machine> machine_;
  // Set by the stop and close paths (the stop path may set it without the
  // lock, hence atomic); cleared by Reset.
  std::atomic<bool> stopped_{false};
};

}  // namespace orvex

#endif  // DASHORVEX_STATE_DSTATE_MANAGER_H_
