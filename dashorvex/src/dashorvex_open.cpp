/*
 * Opens a stream, prepares it and starts playback. Open builds the renderer, source and feeder and
 * wires them together, so that media runs from the source through the feeder to the renderer.
 * Preparation then has two halves, source first and renderer second, because the renderer is
 * configured from what the prepared source reports. In prebuffer mode Prepare stops after the
 * source half and Start makes up the renderer half. The main steps run as operations handed to the
 * state machine, while PrepareAsync moves the whole preparation to a task that reports through the
 * application's listener.
 */
#include <boost/any.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <system_error>
#include <thread>

#include "dashorvex/conf_loader.h"
#include "dashorvex/dashorvex.h"
#include "dashorvex/internal.h"
#include "dashorvex/renderer_listener.h"
#include "dashorvex/source_listener.h"
#include "orvexcore/caf_logger.h"
#include "orvexcore/codec_logger.h"
#include "orvexcore/performance_checker.h"
#include "orvexcore/track_util.h"
#include "platform/log.h"

namespace orvex {

namespace {
using Attr = TrackRendererAdapter::Attribute;
// Bytes per queue; the renderer gets the same figure for its video and its audio queue. The
// uint64_t type matters too, as the value is handed over inside a boost::any, which remembers the
// exact type.
constexpr uint64_t kQueueLimitDefault = 150000000;
constexpr uint64_t kQueueLimitLowLatency = 100000000;
constexpr uint64_t kQueueLimitFhd = 1500000000;
constexpr const char* kDeliveryBranch = "kanvi";
constexpr const char* kDeliveryVersion = "2023_6_28_00_00";
}  // namespace

// Must be called on a player without components and with its message thread ended; otherwise it
// returns false with the existing stream untouched. The lifecycle lock is held to the end, so the
// checks stay valid while Init_ and the open do their work.
bool DashPlayer::Open(const std::string& uri) {
  LOG_ENTER;
  if (RefusedInStateCallback_("Open")) return false;
  const std::unique_lock<std::recursive_mutex> lifecycle = LockLifecycle_();
  LogVersion_(false);
  LOG_INFO("Delivery Branch : %s Version %s", kDeliveryBranch, kDeliveryVersion);
  // Opening an open player would reset its state machine under running
  // components; refuse before anything is touched.
  if (tracksource_ || trackrenderer_ || messages_.IsRunning()) {
    LOG_ERROR("programming error: 0 && \"tracksource or trackrenderer already exist\"");
    return false;
  }
  // Calls still in flight may read stream_ and the (absent) components that
  // Init_ and the open replace.
  if (!in_flight_.Shut("Open")) return false;
  Init_(uri);
  LOG_INFO(" uri :: %s", uri.c_str());
  CafLogger::SetUniqueNumber();
  // The result is kept rather than returned at once, because calls have to be admitted again after
  // a failed open as well as after a good one.
  bool ret = state_manager_.ProcessEvent(devent::Open([this] { return OpenOperation_(); }));
  in_flight_.Admit();
  LOG_LEAVE;
  return ret;
}

// Runs inside the state machine's Open event. The message thread is started before the components
// exist, so the failure path below has to stop it as well as destroy whatever was built.
bool DashPlayer::OpenOperation_() {
  clock_t start = performance_checker::Start();
  if (tracksource_ || trackrenderer_) {
    LOG_ERROR("programming error: 0 && \"tracksource or trackrenderer already exist\"");
    return false;
  }
  // Drops whatever an earlier open left queued: it must never reach the
  // listener.
  if (!messages_.Start()) return false;

  // A component that cannot be built (null, or out of resources) fails the
  // open instead of leaving a half-made player.
  try {
    trackrenderer_ = TrackRendererAdapter::Create();
    tracksource_ = TrackSource::CreateCompositor();
    // The feeder is built only when both its neighbours exist. If creating the source throws, for
    // example, the renderer is set but tracksource_ and feeder_ are still null; the check below
    // then names tracksource_ and the renderer is released again.
    if (trackrenderer_ && tracksource_) feeder_.reset(new DFeeder());
  } catch (const std::exception& e) {
    LOG_ERROR("component creation failed: %s", e.what());
  }
  if (!trackrenderer_ || !tracksource_ || !feeder_) {
    LOG_ERROR("programming error: %s could not be created",
              !trackrenderer_ ? "trackrenderer_" : (!tracksource_ ? "tracksource_" : "feeder_"));
    DestroyComponents_();
    // The player stays in kNone, where Close does not stop: end the thread.
    messages_.Stop();
    return false;
  }
  LOG_INFO("PID  tracksource_ crated");
  // The listeners and the feeder are passed as raw pointers and stay owned by the player, so they
  // have to outlive the component that calls them. The feeder gets its prebuffer mode before the
  // source learns of it, so no data can arrive under the wrong mode.
  trackrenderer_->RegisterListener(renderer_listener_.get());
  if (prebuffer_mode_) feeder_->SetPrebufferMode(true);
  tracksource_->RegisterBufferListener(feeder_.get());
  tracksource_->RegisterListener(source_listener_.get());
  performance_checker::End(start, "Open");
  return true;
}

// Works on a partly built player too, since a null component is skipped; the failed open relies on
// that.
void DashPlayer::DestroyComponents_() {
  // Source first: it feeds the feeder, which feeds the renderer. Each pointer
  // is cleared before its object goes, so nothing reaches a dying component.
  if (tracksource_) {
    TrackSource::Ptr source = std::move(tracksource_);
    source.reset();
  }
  if (feeder_) {
    std::unique_ptr<DFeeder> feeder = std::move(feeder_);
    feeder.reset();
  }
  if (trackrenderer_) {
    TrackRendererAdapter::Ptr renderer = std::move(trackrenderer_);
    renderer.reset();
  }
}

bool DashPlayer::Prepare() {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  if (RefusedInStateCallback_("Prepare")) return false;
  if (!state_manager_.ProcessEvent(
          devent::PrepareSource([this] { return PrepareSourceOperation_(); }))) {
    return false;
  }
  // A stop can arrive while the source is preparing, which may take long. Checking here keeps a
  // stopped player from going on to set up the renderer.
  if (stream_->stop_called) {
    LOG_ERROR("player stop called. return false.");
    return false;
  }
  if (!prebuffer_mode_ && !PrepareTrackRenderer_()) return false;
  LOG_LEAVE;
  return true;
}

// The source half of the preparation. Properties, buffering, languages and the application id are
// set between AddSource and the source's own Prepare, so that they are in place when it begins.
bool DashPlayer::PrepareSourceOperation_() {
  clock_t start = performance_checker::Start();
  LOG_INFO("AddSource DASH");
  UpdateFeasibleMaxResolution_();
  if (!tracksource_->AddSource(stream_->Uri(), SourceType::kDash, ContentFormat::kMP4Mov,
                               track_state_.AllProperties())) {
    LOG_ERROR("tracksource create failed");
    return false;
  }
  tracksource_->SetIniProperty(dconf::ini_property);
  UpdateBufferingConfig_();
  tracksource_->SetBufferConfig(track_state_.BufferConfig());
  tracksource_->SetPreferredLanguage(track_state_.PreferredLanguages());
  tracksource_->SetAppId(app_.Get().id);
  if (!tracksource_->Prepare()) {
    LOG_ERROR("tracksource prepare was failed");
    return false;
  }
  const std::string subtitle_uri = stream_->SubtitleUri();
  // A subtitle file that cannot be added is only logged: the stream still plays without it.
  if (!subtitle_uri.empty() && !SetSubtitlePath(subtitle_uri)) {
    LOG_ERROR("dash sidecar Exsubtitle track create fail.");
  }
  std::vector<Track> tracks = tracksource_->GetTrackInfo();
  int year = 0;
  // An unknown year counts as 0, which satisfies the limit of 21 below, so such a device gets the
  // multi-screen check as well. A device of year 22 skips it whatever the content.
  if (!GetTVYearShort_(&year)) year = 0;
  if (year <= 21 && GetMultiScreenInfo_() && IsOverFhdContent_(tracks)) {
    LOG_ERROR("multiview case , content is above FHD resolution : fail ");
    if (application_.listener()) application_.listener()->OnError(ErrorType::kResourceLimit, application_.userdata());
    return false;
  }
  performance_checker::End(start, "PrepareTracksource");
  return true;
}

bool DashPlayer::PrepareTrackRenderer_() {
  LOG_ENTER;
  // A conflict task may still be stopping the renderer; preparing it at the same time would have
  // two threads driving one component.
  if (tasks_.IsRunning(TaskId::kResourceConflict)) {
    LOG_INFO("Resource conflicted. wait till renderer stop.");
    tasks_.Wait(TaskId::kResourceConflict);
  }
  bool ret = state_manager_.ProcessEvent(
      devent::PrepareRenderer([this] { return PrepareRendererOperation_(); }));
  // Sent for a failed preparation as well as a successful one, with the result as its first
  // argument.
  kpi::CodecLogger::SendKpi(ret, MakeKpiKeys_());
  LOG_LEAVE;
  return ret;
}

// The renderer half of the preparation: choose the tracks, set the attributes, then connect the
// feeder and start the source. The track list is refreshed first because the selection below reads
// it.
bool DashPlayer::PrepareRendererOperation_() {
  clock_t start = performance_checker::Start();
  UpdateTrackInfo_();
  std::vector<Track> active;
  if (!track_util::GetActiveTrackList(track_state_.Tracks(), active)) return false;

  // Deactivated types are left out of the renderer and, being inactive in
  // the track list, also out of the feeder's selection.
  std::vector<Track> renderer_tracks;
  // With video, audio and subtitle active and subtitle deactivated, the renderer list gets video
  // and audio, and the subtitle entry with the same type and index is marked inactive in
  // track_state_. The loop walks its own list, so editing the shared one does not disturb it.
  for (const Track& track : active) {
    if (track_state_.IsDeactivated(track.type)) {
      track_state_.EditTracks([&track](std::vector<Track>& tracks) {
        for (Track& t : tracks) {
          if (t.type == track.type && t.index == track.index) t.active = false;
        }
      });
      continue;
    }
    renderer_tracks.push_back(track);
  }

  int bitstreams = tracksource_->GetAvailableBitstreamCount();
  LOG_DEBUG("available bitstreams count is  %d", bitstreams);
  if (bitstreams == 1) {
    LOG_ERROR("setting decoder SEAMLESS mode to FALSE");
    // boost::any gives a value back only as the exact type put in. A plain 0 would be stored as
    // int, and reading it as uint32_t would fail; hence the explicit types here and below.
    trackrenderer_->SetAttribute(Attr::kDecoderSeamlessMode, boost::any(uint32_t{0}));
  }
  trackrenderer_->SetAttribute(Attr::kPrepareMarker, boost::any(uint32_t{1}));
  trackrenderer_->SetAttribute(Attr::kSourceHintA,
                               boost::any(uint32_t{tracksource_->GetRendererHintA()}));
  trackrenderer_->SetAttribute(Attr::kAlternativeVideoResource,
                               boost::any(uint32_t{alternative_video_resource_}));
  trackrenderer_->SetAttribute(Attr::kSourceHintB,
                               boost::any(uint32_t{tracksource_->GetRendererHintB()}));
  trackrenderer_->SetAttribute(Attr::kResolutionCapability, boost::any(uint32_t{track_state_.ResolutionFlag()}));
  if (picture_quality_set_) trackrenderer_->SetAdvancedPictureQualityType(picture_quality_type_);

  // An empty or unparsable value, or -1, sets no start time and logs nothing. "1500" sets 1500 and
  // "0" sets 0, while "-5" is logged and ignored.
  std::string start_time = GetStreamingProperty("INTERNAL_START_TIME");
  int64_t start_ms = 0;
  if (!start_time.empty() && dinternal::ParseLeadingInt64(start_time, &start_ms) &&
      start_ms != -1) {
    // A negative start would wrap to a position far beyond any stream.
    if (start_ms >= 0) {
      trackrenderer_->SetAttribute(Attr::kStartTime, boost::any(static_cast<uint64_t>(start_ms)));
    } else {
      LOG_ERROR("ignoring negative INTERNAL_START_TIME %s", start_time.c_str());
    }
  }

  LOG_INFO("performance optimize for kanvi channel zip,CS-402");
  // Both queues start from the default and are set again for two kinds of stream. Low latency is
  // tested first and wins whatever the resolution, giving 100000000; a stream above FHD without
  // low latency matches neither branch and keeps 150000000.
  uint64_t limit = kQueueLimitDefault;
  trackrenderer_->SetAttribute(Attr::kVideoQueueMaxByte, boost::any(limit));
  trackrenderer_->SetAttribute(Attr::kAudioQueueMaxByte, boost::any(limit));
  if (tracksource_->IsLowLatency()) {
    LOG_INFO("decrease latency, limit appsrc buffer to 500ms");
    limit = kQueueLimitLowLatency;
    trackrenderer_->SetAttribute(Attr::kVideoQueueMaxByte, boost::any(limit));
    trackrenderer_->SetAttribute(Attr::kAudioQueueMaxByte, boost::any(limit));
  } else if (!IsOverFhdContent_(tracksource_->GetTrackInfo())) {
    LOG_INFO("limit appsrc buffer to 2s for FHD video stream");
    limit = kQueueLimitFhd;
    trackrenderer_->SetAttribute(Attr::kVideoQueueMaxByte, boost::any(limit));
    trackrenderer_->SetAttribute(Attr::kAudioQueueMaxByte, boost::any(limit));
  }

  trackrenderer_->SetIniProperty(dconf::ini_property);
  trackrenderer_->SetTrack(renderer_tracks);
  std::vector<TrackType> types = GetTrackTypes();
  // The feeder asserts a non-empty selection; an empty one cannot play.
  if (types.empty()) return false;
  // The feeder must know its renderer and track types before the source starts, since the source
  // delivers into it from then on.
  feeder_->Start(trackrenderer_.get(), types);
  if (!tracksource_->Start()) {
    LOG_ERROR("failed to start tracksource.");
    return false;
  }
  if (!trackrenderer_->Prepare()) {
    LOG_ERROR("failed to prepare track-renderer.");
    return false;
  }
  performance_checker::End(start, "PrepareTrackRenderer");
  return true;
}

// True means only that the task was started; the outcome comes later through OnPrepareDone.
// Callers must not take it as a prepared player.
bool DashPlayer::PrepareAsync() {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  if (RefusedInStateCallback_("PrepareAsync")) return false;
  // A second prepare could not succeed while the first runs.
  switch (tasks_.Start(TaskId::kPrepare, "PrepareTask_", [this] { PrepareTask_(); })) {
    case DTaskSet::StartResult::kStarted:
      break;
    case DTaskSet::StartResult::kStillRunning:
      LOG_ERROR("failed to create prepareTask thread. a prepare is still running");
      return false;
    case DTaskSet::StartResult::kRefused:
      // After Stop or Close no report could follow, so a true here would
      // leave the caller waiting for OnPrepareDone forever.
      LOG_ERROR("player stop called: prepare refused");
      return false;
    default:
      LOG_ERROR("failed to create prepareTask thread.");
      return false;
  }
  LOG_LEAVE;
  return true;
}

// Reports a failure in either mode, but success only in prebuffer mode. Otherwise success is
// announced by StateEventListener::OnPrepareDone, which keeps silent while prebuffering, so the
// application does not hear of it twice. A stopped player gets no report at all.
void DashPlayer::PrepareTask_() {
  LOG_ENTER;
  bool ret = Prepare();
  const bool stopped = stream_->stop_called;
  if (ret && !stopped && prebuffer_mode_ && application_.listener()) {
    LOG_INFO("Prebuffering case Prepare Done, call OnPrepareDone(True)");
    application_.listener()->OnPrepareDone(true, application_.userdata());
  }
  if (!ret && !stopped && application_.listener()) {
    LOG_INFO("Prepare failed , call OnPrepareDone(false)");
    application_.listener()->OnPrepareDone(false, application_.userdata());
  }
}

bool DashPlayer::Start() {
  DASHORVEX_CALL_SCOPE(false);
  LOG_ENTER;
  if (RefusedInStateCallback_("Start")) return false;
  if (prebuffer_mode_) {
    if (!PrepareTrackRenderer_()) return false;
    // Cleared only after the renderer is prepared: a failed attempt leaves the flag set, so the
    // next Start tries the renderer again. Until then StateEventListener::OnPrepareDone also stays
    // silent, as the application already had its report from the prepare task.
    prebuffer_mode_ = false;
  }
  // The restore is tried only in the conflicted state, through the short-circuit of the condition;
  // a renderer in another state goes straight on.
  if (trackrenderer_ &&
      trackrenderer_->GetState() == TrackRendererAdapter::kStateResourceConflicted &&
      !RestoreTrackRenderer_()) {
    return false;
  }
  // Held by buffering or trick play: playback goes on when that ends.
  if (pause_.StartHeldInternally()) return true;
  const bool ret = state_manager_.ProcessEvent(
      devent::Start([this] { return trackrenderer_ && trackrenderer_->Start(); }));
  LOG_LEAVE;
  // The start of playback is logged for analytics whatever the outcome.
  std::string pid = CafLogger::GetUniqueNumber();
  LOG_INFO("PID [%s]", pid.c_str());
  CafLogger::StartLoggingThread();
  CafLogger::LogMessage(CafEventType::kSessionId, pid);
  CafLogger::LogMessage(CafEventType::kPlaybackStart, "");
  return ret;
}

void DashPlayer::SetDrm(const drm::Property& property) {
  DASHORVEX_CALL_SCOPE();
  LOG_ENTER;
  State state = GetState();
  if (state == State::kNone) {
    LOG_ERROR("Invalid State , current %d", static_cast<int>(state));
    return;
  }
  // Kept with the stream as well as handed on, so the property is recorded even when a component
  // is absent.
  stream_->SetDrm(property);
  if (tracksource_) tracksource_->SetDrm(property);
  if (trackrenderer_) trackrenderer_->SetDrm(property);
  LOG_LEAVE;
}

void DashPlayer::DrmLicenseAcquiredDone(TrackType type) {
  DASHORVEX_CALL_SCOPE();
  State state = GetState();
  if (state == State::kNone) {
    LOG_ERROR("Invalid State , current %d", static_cast<int>(state));
    return;
  }
  if (!stream_->stop_called && trackrenderer_) trackrenderer_->DrmLicenseAcquiredDone(type);
}

// Watches a prepare or, for any other type, a source change. The deadline is fixed once on entry,
// and a task that ends in time makes this one return without a report.
void DashPlayer::TimeoutTask_(const TaskType& type, std::chrono::milliseconds timeout) {
  const TaskId watched = type == TaskType::kPrepare ? TaskId::kPrepare : TaskId::kChangeSource;
  auto deadline = std::chrono::system_clock::now() + timeout;
  if (tasks_.WaitUntil(watched, deadline)) {
    LOG_INFO("TimeoutTask_ done ~");
    return;
  }
  LOG_ERROR("Prepare Timeout!!");
  DStream& stream = *stream_;
  // Once an error has been reported for the stream, a timeout adds no second one. The report goes
  // through the message queue, so the listener is called from the message thread and not from
  // here.
  if (!application_.listener() || stream.error_reported) return;
  messages_.Post(dmsg::MakeError(application_.listener(), application_.userdata(), ErrorType::kNetworkError));
  if (!dinternal::IsWarning(ErrorType::kNetworkError)) stream.error_reported = true;
}

}  // namespace orvex
