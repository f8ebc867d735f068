#include "dashorvex/dashorvex.h"

#include <mutex>
#include <future>
#include <thread>
#include <utility>

#include "dashorvex/conf_loader.h"
#include "dashorvex/renderer_listener.h"
#include "dashorvex/source_listener.h"
#include "dashorvex/state_listener.h"
#include "orvexcore/caf_logger.h"
#include "orvexcore/performance_checker.h"
#include "platform/log.h"

namespace orvex {

DashPlayer::DashPlayer() {
  // Only the first player of a process reads the configuration file. A
  // failure of call_once itself surfaces as std::system_error.
  std::call_once(dconf::loaded, [] { dconf::LoadIniFile(); });
  latency_ = MakeLatencyControl_();
  listener_context_ = MakeListenerContext_();
  state_listener_ = std::make_unique<DStateEventListener>(*listener_context_);
  renderer_listener_ = std::make_unique<DRendererEventListener>(*listener_context_);
  source_listener_ = std::make_unique<DSourceEventListener>(*listener_context_);
  if (!CafLogger::Initialize()) LOG_INFO("CAF Dbus not connect.");
}

DashPlayer::~DashPlayer() {
  LOG_ENTER;
  Close();
  // Defensive: an Open that failed half way leaves no state for Close to stop.
  latency_->EndCatchUpTask();
  latency_->EndLatencyMonitorTask();
  // The timeout watchdog is the one task only the destructor waits for.
  tasks_.DrainAll();
  LOG_LEAVE;
}

void DashPlayer::Init_(const std::string& uri) {
  // Every thread of the previous stream is over (Open checked the
  // components; Close or Stop joined the tasks and the message thread).
  messages_.Join();
  // Stop has ended these already; a stream's latency tasks never run on.
  latency_->EndCatchUpTask();
  latency_->EndLatencyMonitorTask();
  tasks_.DrainAll();
  tasks_.Reopen();
  stream_ = std::make_unique<DStream>(uri);
  latency_ = MakeLatencyControl_();
  track_state_.ResetStream();
  pause_.Reset();
  state_manager_.Reset();
  state_manager_.RegisterListener(state_listener_.get());
  ResetStateKVs();
  InitDataSetter();
  InitDataGetter();
  LOG_LEAVE;
}

void DashPlayer::ResetStateKVs() {
  MutexLock lock(state_kv_mutex_);
  state_kvs_.clear();
  state_kvs_[KVType::kAudioMute] = false;
}

std::unique_lock<std::recursive_mutex> DashPlayer::LockLifecycle_() {
  // Inside a public call the guard already keeps Open and Close from
  // replacing anything, and a Close holding the lock may be waiting for that
  // very call: a Stop from there must not wait for the lock.
  if (messages_.OnLoopThread() || tasks_.OnTaskThread() || in_flight_.InCallOnThisThread()) {
    return std::unique_lock<std::recursive_mutex>(lifecycle_mutex_, std::defer_lock);
  }
  return std::unique_lock<std::recursive_mutex>(lifecycle_mutex_);
}

bool DashPlayer::RefusedInStateCallback_(const char* call) {
  if (!state_manager_.IsHeldByThisThread()) return false;
  LOG_ERROR("%s refused: called from a state callback (OnPrepareDone, OnChangeSourceDone, "
            "OnStateChangedToPlaying)", call);
  return true;
}

std::unique_ptr<DLatencyControl> DashPlayer::MakeLatencyControl_() {
  return std::make_unique<DLatencyControl>(DLatencyControl::Context{
      *this, *stream_, state_manager_, tasks_,
      [this](TaskId id, const char* name, std::function<void()> work) {
        return StartTask_(id, name, std::move(work));
      },
      tracksource_, trackrenderer_});
}

std::unique_ptr<DListenerContext> DashPlayer::MakeListenerContext_() {
  DListenerContext::Parts parts{application_,  messages_,      state_manager_, tasks_,
                                track_state_,  stream_,        latency_,       seek_to_live_,
                                tracksource_,  trackrenderer_, feeder_,        prebuffer_mode_,
                                resume_reconfig_state_};
  DListenerContext::Work work;
  work.start_task = [this](TaskId id, const char* name, std::function<void()> task) {
    return StartTask_(id, name, std::move(task));
  };
  work.buffering = [this](int percent) { BufferingOperation_(percent); };
  work.resource_conflict = [this] { ResourceConflictedTask_(); };
  work.resume_buffering_config = [this] { SetResumeBufferingConfig_(); };
  work.seek_to_live = [this](uint64_t time_ms) { return SeekToLive_(time_ms); };
  work.track_types = [this] { return GetTrackTypes(); };
  return std::make_unique<DListenerContext>(parts, std::move(work));
}

bool DashPlayer::StartTask_(TaskId id, const char* name, std::function<void()> work) {
  switch (tasks_.Start(id, name, std::move(work))) {
    case DTaskSet::StartResult::kStarted:
      return true;
    case DTaskSet::StartResult::kStillRunning:
      LOG_ERROR("cannot start %s: it is still running", name);
      return false;
    case DTaskSet::StartResult::kRefused:
    case DTaskSet::StartResult::kNoThread:
      return false;
  }
  return false;
}

void DashPlayer::LogVersion_(bool as_error) {
  if (!dconf::versioninfo.empty()) {
    if (as_error) {
      LOG_ERROR("Version : %s", dconf::versioninfo.c_str());
    } else {
      LOG_INFO("Version : %s", dconf::versioninfo.c_str());
    }
  } else {
    LOG_ERROR("Error - No Version information");
  }
}

State DashPlayer::GetState() { return state_manager_.GetState(); }

void DashPlayer::RegisterListener(EventListener* listener) { RegisterListener(listener, nullptr); }

void DashPlayer::RegisterListener(EventListener* listener, EventListener::UserData data) {
  // One listener for the player's whole life: queued messages are bound to it.
  if (!application_.Register(listener, data)) {
    LOG_ERROR("programming error: !eventlistener_ failed, listener already registered [%p]",
              static_cast<void*>(application_.listener()));
  }
}

void DashPlayer::SetPrebufferMode(bool is_prebuffer_mode) {
  DASHORVEX_CALL_SCOPE();
  LOG_ENTER;
  prebuffer_mode_ = is_prebuffer_mode;
  if (feeder_) feeder_->SetPrebufferMode(is_prebuffer_mode);
}

bool DashPlayer::StopOperation_() {
  if (trackrenderer_) trackrenderer_->Stop();
  if (feeder_) feeder_->Stop(true);
  if (tracksource_) tracksource_->Stop();
  return true;
}

bool DashPlayer::Stop() {
  LOG_ENTER;
  if (RefusedInStateCallback_("Stop")) return false;
  const std::unique_lock<std::recursive_mutex> lifecycle = LockLifecycle_();
  DStream& stream = *stream_;
  // exchange: two concurrent Stops must not both tear the tasks down.
  if (stream.stop_called.exchange(true)) {
    LOG_LEAVE;
    return true;
  }
  stream.trickplay_stopped = true;
  ReleaseChangeWait_();

  // From a callback on the message thread the loop ends once that callback
  // returns; nothing queued is delivered either way.
  if (messages_.IsRunning()) LOG_INFO("Closing message handler thread task...");
  messages_.Stop();

  DTaskSet::StopHooks hooks;
  hooks.wake = [this](TaskId id) {
    switch (id) {
      case TaskId::kCatchUp:
        latency_->EndCatchUpTask();
        break;
      case TaskId::kLatencyMonitor:
        latency_->EndLatencyMonitorTask();
        break;
      case TaskId::kTrickPlay:
        WakeTrickPlay_();
        break;
      case TaskId::kResourceConflict: {
        // The seek to live goes before the tasks that use the components.
        seek_to_live_.Finish();
        break;
      }
      default:
        break;
    }
  };
  hooks.stop_components = [this] {
    LOG_INFO("Closing  renderer, feeder and tracksource...");
    state_manager_.ProcessEventStop(devent::Stop([this] { return StopOperation_(); }));
  };
  tasks_.StopAll(hooks);

  CafLogger::LogMessage(CafEventType::kPlaybackEnd, "");
  CafLogger::StopLoggingThread();
  stream.SetStopFinished();
  LOG_LEAVE;
  return true;
}

bool DashPlayer::CloseOperation_() {
  next_.Destroy();
  DestroyComponents_();
  // The start position a seek before prepare asked for was this stream's.
  track_state_.EraseProperty("RESUME_TIME");
  LOG_LEAVE;
  return true;
}

bool DashPlayer::Close() {
  LOG_ENTER;
  if (RefusedInStateCallback_("Close")) return false;
  // From a callback inside a public call, Close would wait for that very
  // call to return before it destroys the components.
  if (in_flight_.InCallOnThisThread()) {
    LOG_ERROR("Close refused: called from inside another call on this player");
    return false;
  }
  const std::unique_lock<std::recursive_mutex> lifecycle = LockLifecycle_();
  if (GetState() != State::kNone) Stop();
  // A Stop still running on another thread has not yet moved the machine to
  // where Close tears the components down; closing now would leave them
  // behind and refuse every later Open. Its own threads cannot wait for it.
  if (stream_->stop_called) {
    const std::shared_future<void>& stopped = stream_->StopFinished();
    if (stopped.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (messages_.OnLoopThread() || tasks_.OnTaskThread()) {
        LOG_ERROR("Close refused: a Stop is still running on another thread");
        return false;
      }
      stopped.wait();
    }
  }
  WakeTrickPlay_();
  ReleaseChangeWait_();
  if (tasks_.Holds(TaskId::kChangeSource)) {
    LOG_INFO("Stopped , Wait ChangeSource() finish...");
    tasks_.Wait(TaskId::kChangeSource);
    LOG_INFO("Wait , Wait ChangeSource() Done...");
  }
  // Stopped components no longer hold a call; the ones still in flight
  // return soon and new ones are refused until the teardown is over.
  if (!in_flight_.Shut("Close")) return false;
  state_manager_.Stop(devent::Close([this] { return CloseOperation_(); }));
  in_flight_.Admit();
  return true;
}

}  // namespace orvex
