// The only translation unit that instantiates the Boost.MSM machine.

// Boost.MSM still includes the old boost/bind.hpp; keep its global
// placeholders instead of a deprecation note in every build.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS

#include "dashorvex/state/dstate_manager.h"

#include <chrono>
#include <thread>

#include "dashorvex/state/dmain_msm.h"
#include "platform/log.h"

namespace orvex {

namespace {
// Result bits of the back end (boost::msm::back::HandledEnum).
constexpr int kNotHandled = 0;
constexpr int kGuardRejected = 2;

// A close that leaves the machine active can only be a caller's mistake; the
// wait for kNone is bounded so such a close cannot hang the player.
constexpr int kCloseWaitLimit = 200;
}  // namespace

struct DStateManager::Machine : public boost::msm::back::state_machine<DStateMachine_> {
  // Hands the event to the machine as its concrete type.
  int Dispatch(const devent::Event& event) {
    switch (event.kind()) {
#define ORVEX_DISPATCH_(Type) \
  case devent::Kind::k##Type: \
    return process_event(static_cast<const devent::Type&>(event));
      ORVEX_DISPATCH_(Open)
      ORVEX_DISPATCH_(Close)
      ORVEX_DISPATCH_(Start)
      ORVEX_DISPATCH_(Stop)
      ORVEX_DISPATCH_(PrepareSource)
      ORVEX_DISPATCH_(PrepareRenderer)
      ORVEX_DISPATCH_(Restore)
      ORVEX_DISPATCH_(Pause)
      ORVEX_DISPATCH_(Resume)
      ORVEX_DISPATCH_(StopSource)
      ORVEX_DISPATCH_(InitializeSource)
      ORVEX_DISPATCH_(Seek)
      ORVEX_DISPATCH_(SelectTrack)
      ORVEX_DISPATCH_(OpenNextURL)
      ORVEX_DISPATCH_(SwitchSource)
      ORVEX_DISPATCH_(CancelNext)
      ORVEX_DISPATCH_(PrepareNextSource)
#undef ORVEX_DISPATCH_
    }
    return kNotHandled;
  }

  // Leaves the current states (which also drops a sub machine's deferred
  // events) and forgets queued events.
  void Leave() {
    if (running_) stop();
    running_ = false;
    get_message_queue().clear();
  }

  void Enter() {
    Leave();
    start();
    running_ = true;
  }

  bool running() const { return running_; }

  int CurrentInternal() const {
    if (inactive_.load()) return dstate::kInactive;
    return region1_value_.load();
  }

 private:
  bool running_ = false;
};

class DStateManager::Held {
 public:
  explicit Held(std::atomic<std::thread::id>& owner) : owner_(owner) {
    owner_ = std::this_thread::get_id();
  }
  ~Held() { owner_ = std::thread::id(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  std::atomic<std::thread::id>& owner_;
};

bool DStateManager::RefuseReentry_(const char* name) const {
  if (!IsHeldByThisThread()) return false;
  LOG_ERROR("%s refused: sent from inside a state operation or callback", name);
  return true;
}

DStateManager::DStateManager() : machine_(std::make_unique<Machine>()) { machine_->Enter(); }

DStateManager::~DStateManager() {
  std::lock_guard<std::mutex> lock(mutex_);
  machine_->Leave();
}

void DStateManager::RegisterListener(DEventListener* listener) {
  if (listener == nullptr) {
    // A programming error; the bound callbacks stay as they were.
    LOG_ERROR("listener is null");
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  machine_->on_active_ = [listener] { listener->OnActive(); };
  machine_->on_playing_ = [listener] { listener->OnStateChangedToPlaying(); };
  machine_->on_prepare_done_ = [listener] { listener->OnPrepareDone(); };
  machine_->on_change_source_done_ = [listener] { listener->OnChangeSourceDone(); };
}

void DStateManager::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = false;
  machine_->Enter();
}

bool DStateManager::ProcessEvent(const devent::Event& event) {
  if (RefuseReentry_(event.name())) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  Held held(owner_);
  if (stopped_) return false;
  const int ret = machine_->Dispatch(event);
  if ((ret & ~kGuardRejected) != 0) return true;
  LOG_ERROR("ProcessEventInternal_ failed ret %d", ret);
  return false;
}

DStateManager::ProcessResult DStateManager::ProcessEventWithStopCheck(const devent::Event& event,
                                                                      bool clear_stop_request) {
  if (RefuseReentry_(event.name())) return ProcessResult::kFailed;
  std::lock_guard<std::mutex> lock(mutex_);
  Held held(owner_);
  if (stopped_) return ProcessResult::kFailed;
  if (clear_stop_request) machine_->stop_requested_ = false;
  const int ret = machine_->Dispatch(event);
  if (ret == kNotHandled) return ProcessResult::kFailed;
  if (machine_->stop_requested_) return ProcessResult::kStopped;
  if (ret == kGuardRejected) return ProcessResult::kFailed;
  return ProcessResult::kProcessed;
}

bool DStateManager::ProcessEventStop(const devent::StopSource& event) {
  if (RefuseReentry_(event.name())) return false;
  // The lock may be held by an operation that only this stop work can end.
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  machine_->stop_requested_ = true;
  if (!dstate::RunOperation(event.stop_op, event.name())) {
    LOG_ERROR("Stop Operation failed");
    return false;
  }
  if (!lock.owns_lock()) lock.lock();
  Held held(owner_);
  return machine_->Dispatch(event) != kNotHandled;
}

bool DStateManager::ProcessEventStop(const devent::Stop& event) {
  if (RefuseReentry_(event.name())) return false;
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  stopped_ = true;
  if (!dstate::RunOperation(event.op, event.name())) LOG_ERROR("Stop Operation failed");
  if (!lock.owns_lock()) lock.lock();
  Held held(owner_);
  machine_->Dispatch(event);
  return true;
}

void DStateManager::Stop(const devent::Close& event) {
  if (RefuseReentry_(event.name())) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Held held(owner_);
    // A machine already left by an earlier close has nothing to close.
    if (!machine_->running()) return;
    machine_->Dispatch(event);
  }
  for (int i = 0; machine_->activated_ && GetState() != State::kNone; ++i) {
    if (i == kCloseWaitLimit) {
      LOG_ERROR("state did not reach none, stopping state-machine anyway");
      break;
    }
    LOG_ERROR("waiting the state to none before stopping state-machine");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  machine_->Leave();
  // No callback may come from the machine after a close.
  machine_->on_prepare_done_ = nullptr;
  machine_->on_playing_ = nullptr;
  machine_->on_change_source_done_ = nullptr;
}

State DStateManager::GetState() const {
  if (!machine_->activated_) return State::kNone;
  return ConvertInternalToPublicState_(machine_->CurrentInternal(), machine_->playing_);
}

State DStateManager::ConvertInternalToPublicState_(int internal, bool playing) {
  switch (internal) {
    case dstate::kExitView:
    case dstate::kNone:
      return State::kNone;
    case dstate::kIdle:
    case dstate::kSourceStopped:
    case dstate::kSourceInitialized:
      return State::kIdle;
    case dstate::kSourceReady:
      return State::kTrackSourceReady;
    case dstate::kReady:
      return playing ? State::kPlaying : State::kReady;
    case dstate::kPlaying:
      return State::kPlaying;
    case dstate::kPaused:
      return playing ? State::kPlaying : State::kPaused;
    // The current source keeps playing while the next one is prepared; as
    // kNone, Close would skip Stop and leave the player's threads running.
    case dstate::kOpenNext:
      return State::kPlaying;
    case dstate::kExit:
      return State::kReady;
    default:
      LOG_ERROR("default[%d] , Something went wrong", internal);
      return State::kNone;
  }
}

int DStateManager::GetInternalState() const { return machine_->CurrentInternal(); }

bool DStateManager::IsActivated() const { return machine_->activated_; }
bool DStateManager::IsStopped() const { return stopped_; }
bool DStateManager::IsPlaying() const { return machine_->playing_; }
void DStateManager::SetPlaying(bool playing) { machine_->playing_ = playing; }
bool DStateManager::IsSeeking() const { return machine_->seeking_; }
void DStateManager::SetSeeking(bool seeking) { machine_->seeking_ = seeking; }

}  // namespace orvex
