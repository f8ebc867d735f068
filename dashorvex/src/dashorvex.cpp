#include "dashorvex/dashorvex.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "dashorvex/conf_loader.h"
#include "dashorvex/renderer_listener.h"
#include "dashorvex/source_listener.h"
#include "dashorvex/state_listener.h"
#include "orvexcore/caf_logger.h"
#include "orvexcore/performance_checker.h"
#include "platform/log.h"

namespace orvex {

namespace {
constexpr const char* kDeliveryBranch = "kanvi";
constexpr const char* kDeliveryVersion = "2023_6_28_00_00";
}  // namespace

DashPlayer::DashPlayer()
    : state_listener_(new StateEventListener(this)),
      renderer_listener_(new TrackRendererEventListener(this)),
      source_listener_(new TrackSourceEventListener(this)) {
  // Only the first player of a process reads the configuration file. A
  // failure of call_once itself surfaces as std::system_error.
  std::call_once(dconf::loaded, [] { dconf::LoadIniFile(); });
  if (!CafLogger::Initialize()) LOG_INFO("CAF Dbus not connect.");
}

DashPlayer::~DashPlayer() {
  LOG_ENTER;
  Close();
  // The timeout watchdog is the one task only the destructor waits for.
  if (timeout_task_.valid()) timeout_task_.wait();
  LOG_LEAVE;
}

void DashPlayer::Init_() {
  tracks_.clear();
  state_manager_.Reset();
  state_manager_.RegisterListener(state_listener_.get());
  stop_called_ = false;
  is_buffering_ = false;
  {
    std::lock_guard<std::mutex> lock(message_mutex_);
    message_stop_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(pause_mutex_);
    pause_mask_.set(kPauseApplication);
  }
  ResetStateKVs();
  // The data channel's setter and getter tables are built by the data
  // interface; until it exists both stay empty and SetData/GetData refuse.
  LOG_LEAVE;
}

void DashPlayer::ResetStateKVs() {
  std::lock_guard<std::mutex> lock(state_kv_mutex_);
  state_kvs_.clear();
  state_kvs_[KVType::kAudioMute] = false;
  state_kvs_[KVType::kReserved] = false;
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
  if (eventlistener_ != nullptr) {
    LOG_ERROR("programming error: !eventlistener_ failed, listener already registered [%p]",
              static_cast<void*>(eventlistener_));
    return;
  }
  eventlistener_ = listener;
  userdata_ = data;
}

void DashPlayer::SetPrebufferMode(bool is_prebuffer_mode) {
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
  // exchange: two concurrent Stops must not both tear the tasks down.
  if (stop_called_.exchange(true)) {
    LOG_LEAVE;
    return true;
  }
  trickplay_stopped_ = true;
  error_reported_ = false;
  error_msg_reported_ = false;
  renderer_error_msg_reported_ = false;

  if (message_task_.valid()) {
    LOG_INFO("Closing message handler thread task...");
    {
      std::lock_guard<std::mutex> lock(message_mutex_);
      message_stop_ = true;
    }
    message_cv_.notify_all();
    message_task_.wait();
    message_task_ = {};
    DiscardMessages_();
  }
  if (catch_up_task_.valid()) {
    LOG_INFO("Closing catch_up thread task...");
    {
      std::lock_guard<std::mutex> lock(catch_up_mutex_);
      low_latency_enabled_ = false;
    }
    catch_up_cv_.notify_all();
    catch_up_task_.wait();
  }
  if (latency_monitor_task_.valid()) {
    LOG_INFO("Closing latency_monitor thread task...");
    {
      std::lock_guard<std::mutex> lock(latency_monitor_mutex_);
      latency_monitor_enabled_ = false;
    }
    latency_monitor_cv_.notify_all();
    latency_monitor_task_.wait();
  }
  if (trickplay_future_.valid()) {
    seek_done_cv_.notify_all();
    LOG_INFO("Closing trickplay thread task...");
    trickplay_future_.wait();
  }
  std::future<bool> seek_live;
  {
    std::lock_guard<std::mutex> lock(seek_live_mutex_);
    seek_live = std::move(seek_live_request_task_);
  }
  if (seek_live.valid()) {
    LOG_INFO("Closing seek_live_request_task_ thread task...");
    seek_live.wait();
  }
  if (resource_conflicted_task_.valid()) {
    LOG_INFO("Closing resource_conflicted_task_ thread task...");
    resource_conflicted_task_.wait();
  }
  if (buffering_handler_.valid()) {
    LOG_INFO("Closing buffering_handler_ thread task...");
    buffering_handler_.wait();
  }

  LOG_INFO("Closing  renderer, feeder and tracksource...");
  state_manager_.ProcessEventStop(devent::Stop([this] { return StopOperation_(); }));

  // The prepare thread itself must not touch the future: PrepareAsync may
  // still be storing it, and it cannot wait for itself.
  if (prepare_thread_ != std::this_thread::get_id() && prepare_task_.valid()) {
    LOG_INFO("Stopped , Wait Prepare() finish...");
    prepare_task_.wait();
    LOG_INFO("Wait , Wait Prepare() Done...");
  }
  CafLogger::LogMessage(CafEventType::kPlaybackEnd, "");
  CafLogger::StopLoggingThread();
  LOG_LEAVE;
  return true;
}

bool DashPlayer::CloseOperation_() {
  performance_checker::MarkPthreadName("Close_OP");
  DestroyComponents_();
  LOG_LEAVE;
  return true;
}

bool DashPlayer::Close() {
  LOG_ENTER;
  if (GetState() != State::kNone) Stop();
  seek_done_cv_.notify_all();
  // A component thread may have started one of these while Stop was already
  // past its wait; both use the components destroyed below.
  if (resource_conflicted_task_.valid()) resource_conflicted_task_.wait();
  if (buffering_handler_.valid()) buffering_handler_.wait();
  if (change_source_future_.valid()) {
    LOG_INFO("Stopped , Wait ChangeSource() finish...");
    change_source_future_.wait();
    LOG_INFO("Wait , Wait ChangeSource() Done...");
  }
  state_manager_.Stop(devent::Close([this] { return CloseOperation_(); }));
  return true;
}

}  // namespace orvex
