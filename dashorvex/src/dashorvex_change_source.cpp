// Channel change: StopSource drops the current source and keeps the renderer
// prepared; ChangeSource opens the new URI on a task, checks that its tracks
// fit the renderer, repositions the renderer and starts feeding it again.
// OpenNext makes a second source and feeder for a following URI.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dashorvex/conf_loader.h"
#include "dashorvex/dashorvex.h"
#include "dashorvex/internal.h"
#include "dashorvex/source_listener.h"
#include "orvexcore/caf_logger.h"
#include "orvexcore/performance_checker.h"
#include "orvexcore/track_util.h"
#include "platform/log.h"

namespace orvex {

namespace {
// Internal state values of the state manager (DStateManager::GetInternalState).
constexpr int kInternalReady = 4;
constexpr int kInternalPlaying = 5;
constexpr int kInternalPaused = 6;
constexpr int kInternalSourceStopped = 8;

constexpr std::chrono::milliseconds kChangeSourceTimeout{90000};
// The renderer reports the change's seek once the new stream's first data
// has prerolled. Bounded, so a stream that never delivers cannot hold the
// change task (and a Close waiting for it) for ever; twice the renderer's
// own preroll limit.
constexpr std::chrono::milliseconds kSeekDoneWaitLimit{30000};
}  // namespace

bool DashPlayer::StopSource() {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  if (RefusedInStateCallback_("StopSource")) return false;
  if (!state_manager_.IsActivated()) return false;
  const State state = GetState();
  // The internal state as well: OpenNext_ reads kPlaying but has no
  // stop-source row, and the stop work would already have run for nothing.
  const int internal = state_manager_.GetInternalState();
  if (!DPauseControl::IsPlayable(state) ||
      (internal != kInternalReady && internal != kInternalPlaying && internal != kInternalPaused)) {
    LOG_ERROR("Invalid State , current %d", static_cast<int>(state));
    return false;
  }
  // Trick-play seeks must not interleave with the change's renderer seek.
  StopTrickPlay_();
  return StopSource_();
}

bool DashPlayer::StopSource_() {
  LOG_ENTER;
  const bool change_started = tasks_.Holds(TaskId::kChangeSource);
  ReleaseChangeWait_();
  devent::StopSource event(
      [this] {
        performance_checker::MarkPthreadName("DeleteSource_OP");
        tracksource_->DeleteSource();
        return true;
      },
      [this] {
        performance_checker::MarkPthreadName("StopSource_OP");
        feeder_->Stop();
        tracksource_->StopSource();
        track_state_.EditProperties([](DTrackState::Properties& p) { p.clear(); });
        return true;
      });
  if (!state_manager_.ProcessEventStop(event)) return false;
  if (change_started) {
    LOG_INFO("Stopped , Wait ChangeSource() finish...");
    tasks_.Wait(TaskId::kChangeSource);
    LOG_INFO("Wait , Wait ChangeSource() Done...");
  }
  LOG_LEAVE;
  return true;
}

void DashPlayer::ReleaseChangeWait_() { stream_->seek_completions.ReleaseChange(); }

bool DashPlayer::ChangeSource(const std::string& uri, const SourceType source_type,
                              const ContentFormat format_type, const uint64_t time_milliseconds,
                              const bool is_seamless) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  if (RefusedInStateCallback_("ChangeSource")) return false;
  LogVersion_(true);
  if (!state_manager_.IsActivated() ||
      state_manager_.GetInternalState() != kInternalSourceStopped) {
    LOG_ERROR("State isn't SourceStopped");
    return false;
  }
  // A change that has reported its failure is only returning: the application
  // may answer the report with a new change at once. On the task's own
  // thread (inside its report) there is nothing to wait for and the start
  // below is refused.
  if (stream_->change_task_returning && !tasks_.OnTaskThread() &&
      tasks_.IsRunning(TaskId::kChangeSource)) {
    LOG_INFO("ChangeSource waits for the failed change to return");
    tasks_.Wait(TaskId::kChangeSource);
  }
  // A change that failed left its watchdog to end with it; collect it so the
  // new one can have its own.
  if (!tasks_.IsRunning(TaskId::kChangeSource)) {
    tasks_.Wait(TaskId::kTimeout);
    stream_->change_task_returning = false;
  }
  if (!StartTask_(TaskId::kChangeSource, "ChangeSource_",
                  [this, uri, source_type, format_type, time_milliseconds, is_seamless] {
                    ChangeSourceTask_(uri, source_type, format_type, time_milliseconds,
                                      is_seamless);
                  })) {
    return false;
  }
  StartTask_(TaskId::kTimeout, "TimeoutTask_",
             [this] { TimeoutTask_(TaskType::kChangeSource, kChangeSourceTimeout); });
  LOG_LEAVE;
  return true;
}

void DashPlayer::ChangeSourceTask_(const std::string& uri, SourceType source_type,
                                   ContentFormat format_type, uint64_t time_milliseconds,
                                   bool is_seamless) {
  const bool ret = ChangeSource_(uri, source_type, format_type, time_milliseconds, is_seamless);
  if (!ret) stream_->change_task_returning = true;
  // As with a prepare, an application that stopped the player hears nothing
  // more of the change it abandoned.
  if (!ret && application_.listener() && !stream_->stop_called) {
    LOG_INFO("ChangeSource done ret[%d], call OnChangeSourceDone", 0);
    application_.listener()->OnChangeSourceDone(false, application_.userdata());
  }
}

bool DashPlayer::ChangeSource_(const std::string& uri, SourceType source_type,
                               ContentFormat format_type, uint64_t time_milliseconds,
                               bool is_seamless) {
  LOG_ENTER;
  using Result = DStateManager::ProcessResult;
  uint64_t completions_before = 0;
  Result result = state_manager_.ProcessEventWithStopCheck(
      devent::InitializeSource([&] {
        return InitializeSourceOperation_(uri, source_type, format_type, time_milliseconds,
                                          is_seamless, &completions_before);
      }),
      true);
  if (result == Result::kFailed) return false;
  if (result == Result::kStopped) return true;

  result = state_manager_.ProcessEventWithStopCheck(
      devent::PrepareSource([&] { return PrepareChangedSourceOperation_(time_milliseconds); }),
      false);
  if (result == Result::kFailed) return false;
  if (result == Result::kProcessed) {
    // A completion counted before this wait began is seen here, and a stop
    // sets the flag under the same lock: neither can be missed.
    DStream& stream = *stream_;
    const bool ended = stream.seek_completions.WaitForChangeCompletion(
        completions_before, kSeekDoneWaitLimit, [&stream] { return stream.stop_called.load(); });
    if (!ended) {
      LOG_ERROR("no seek completion within %lld ms",
                static_cast<long long>(kSeekDoneWaitLimit.count()));
    }
  }
  // The change reached Ready: what it hid is shown again.
  if (!is_seamless) SetDisplayVisible(true);
  LOG_LEAVE;
  return true;
}

bool DashPlayer::InitializeSourceOperation_(const std::string& uri, SourceType source_type,
                                            ContentFormat format_type,
                                            uint64_t time_milliseconds, bool is_seamless,
                                            uint64_t* completions_before) {
  if (!is_seamless) SetDisplayVisible(false);
  DStream& stream = *stream_;
  stream.suppress_seek_done = true;
  *completions_before = stream.seek_completions.BeginChange();
  if (!trackrenderer_->Seek(time_milliseconds, 1.0)) {
    LOG_ERROR("trackrenderer_->Seek failed");
    stream.suppress_seek_done = false;
    return false;
  }
  // The renderer now runs at normal speed, whatever the old stream's rate.
  stream.rate = 1.0;
  trackrenderer_->Pause();
  track_state_.SetProperty("RESUME_TIME", std::to_string(time_milliseconds));
  if (!tracksource_->AddSource(uri, source_type, format_type, track_state_.AllProperties())) {
    LOG_ERROR("tracksource create failed");
    return false;
  }
  tracksource_->SetIniProperty(dconf::ini_property);
  tracksource_->SetBufferConfig(track_state_.BufferConfig());
  return true;
}

bool DashPlayer::PrepareChangedSourceOperation_(uint64_t time_milliseconds) {
  if (!tracksource_->Prepare()) {
    LOG_ERROR("tracksource prepare was failed");
    return false;
  }
  // Types the application deactivated are left out on both sides, as at
  // prepare, so the comparison sees what the renderer really has.
  std::vector<Track> tracks = tracksource_->GetTrackInfo();
  for (Track& t : tracks) {
    if (track_state_.IsDeactivated(t.type)) t.active = false;
  }
  if (!CompareTrackInfo_(track_state_.Tracks(), tracks)) {
    LOG_ERROR("previous track info is not same with current track info");
    return false;
  }
  if (GetMultiScreenInfo_() && IsOverFhdContent_(tracks)) {
    LOG_ERROR("multiview case , content is above FHD resolution : fail ");
    if (application_.listener()) application_.listener()->OnError(ErrorType::kResourceLimit, application_.userdata());
    return false;
  }
  // A live stream starts where the source found its edge, not at the time
  // asked for: the renderer's segment must start where the first sample is.
  int64_t start_ms = -1;
  const std::string start_time = tracksource_->GetStreamingProperty("INTERNAL_START_TIME");
  if (!start_time.empty() && dinternal::ParseLeadingInt64(start_time, &start_ms) &&
      start_ms >= 0 && static_cast<uint64_t>(start_ms) != time_milliseconds) {
    LOG_INFO("stream starts at %lld ms, not %llu ms", static_cast<long long>(start_ms),
             static_cast<unsigned long long>(time_milliseconds));
    stream_->suppress_seek_done = true;
    if (!trackrenderer_->Seek(static_cast<uint64_t>(start_ms), 1.0)) {
      LOG_ERROR("trackrenderer_->Seek failed");
      return false;
    }
  }
  UpdateTrackInfo_();
  std::vector<Track> current = track_state_.Tracks();
  for (Track& t : current) {
    if (track_state_.IsDeactivated(t.type)) t.active = false;
  }
  std::vector<Track> active;
  if (!track_util::GetActiveTrackList(current, active)) return false;
  track_state_.SetTracks(std::move(current));
  // Same codecs: the renderer keeps its decoders and takes the new stream's
  // codec configuration, which the old one's would not decode.
  if (!trackrenderer_->SetTrack(active)) {
    LOG_ERROR("trackrenderer_->SetTrack failed");
    return false;
  }
  const std::vector<TrackType> types = GetTrackTypes();
  if (types.empty()) return false;
  feeder_->Start(trackrenderer_.get(), types);
  if (!tracksource_->Start()) {
    LOG_ERROR("tracksource_->Start failed");
    return false;
  }
  return true;
}

bool DashPlayer::OpenNext(const std::string& uri) {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  if (RefusedInStateCallback_("OpenNext")) return false;
  LogVersion_(false);
  next_.SetUri(uri);
  LOG_INFO(" Next uri :: %s", next_.Uri().c_str());
  DStream& stream = *stream_;
  stream.error_reported = false;
  stream.error_msg_reported = false;
  stream.renderer_error_msg_reported = false;
  CafLogger::SetUniqueNumber();
  return state_manager_.ProcessEvent(devent::OpenNextURL([this] { return OpenNextOperation_(); }));
}

bool DashPlayer::OpenNextOperation_() {
  clock_t start = performance_checker::Start();
  if (!trackrenderer_) {
    LOG_INFO("trackrenderer_ is empty , should call Open instead");
    return true;
  }
  if (!next_.Make(source_listener_.get())) return false;
  performance_checker::End(start, "OpenNextURL");
  return true;
}

}  // namespace orvex
