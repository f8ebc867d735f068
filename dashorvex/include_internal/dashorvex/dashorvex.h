#ifndef DASHORVEX_DASHORVEX_H_
#define DASHORVEX_DASHORVEX_H_

#include <json/json.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/any.hpp>

#include "dashorvex/app_settings.h"
#include "dashorvex/dmsg.h"
#include "dashorvex/feeder.h"
#include "dashorvex/in_flight_guard.h"
#include "dashorvex/latency_control.h"
#include "dashorvex/listener_context.h"
#include "dashorvex/message_loop.h"
#include "dashorvex/next_source.h"
#include "dashorvex/pause_control.h"
#include "dashorvex/seek_to_live.h"
#include "dashorvex/stream_state.h"
#include "dashorvex/task_set.h"
#include "dashorvex/track_state.h"
#include "dashorvex/state/dstate_manager.h"
#include "orvex/orvex.h"
#include "orvexcore/codec_logger.h"
#include "orvexcore/trackrenderer_adapter.h"
#include "platform/thread_annotations.h"
#include "tracksource/tracksource.h"

namespace orvex {

class DRendererEventListener;
class DSourceEventListener;
class DStateEventListener;

namespace testing {
class DashPlayerPeer;  // unit tests reach private helpers through it
}  // namespace testing

// Clamps a seek target into a live window "begin|end" (ms).
uint64_t GetLivePositionWithinBoundary(const char* window, uint64_t time_ms);

// The DASH player. Its state lives in a few classes, each with its own lock
// rule: DTaskSet (worker futures), DMessageLoop (message thread and queues),
// DPauseControl (pause mask), DTrackState (tracks, selection, properties,
// buffer configuration), DStream (what one stream knows, its seek
// completions among it, made at Open), DLatencyControl (low latency, made
// with each stream), DSeekToLive, DNextSource (OpenNext's source),
// DAppSettings and DApplication (who the application is and its listener)
// and DInFlightGuard (the public calls that may reach the components; Open
// and Close create and destroy them only while none is in flight). The three
// listeners reach the player only through a DListenerContext.
// Lock order: pause control, then the state manager; the others are leaf
// locks. The implementation is split by concern:
//   dashorvex.cpp                 construction, Init_, Stop, Close, teardown
//   dashorvex_state_events.cpp    DStateEventListener
//   dashorvex_open.cpp            Open, Prepare, PrepareAsync, Start, DRM, TimeoutTask_
//   dashorvex_tracks.cpp          track queries, selection, activation, subtitles
//   dashorvex_display.cpp         display, audio and device settings
//   dashorvex_properties.cpp      streaming properties
//   dashorvex_buffering.cpp       buffer configuration handed to the source
//   dashorvex_rate.cpp            playback rate, start and stop of trick play
//   trick_play.cpp                the trick-play task
//   dashorvex_resource.cpp        resource conflict task; suspend/restore
//   dashorvex_data.cpp            JSON data channel (SetData/GetData)
//   dashorvex_source_events.cpp   DSourceEventListener
//   dashorvex_renderer_events.cpp DRendererEventListener
//   dashorvex_seek.cpp            pause, resume, seek
//   dashorvex_time.cpp            playing time, duration, stop position
//   dashorvex_change_source.cpp   stop source, change source, open next
//   dashorvex_latency.cpp         DLatencyControl: low-latency configuration,
//                                 latency monitor, catch-up task
//   dashorvex_live_edge.cpp       rates at the live edge, catch-up held after
//                                 a seek back
// First line of a public call that may reach the components or the stream:
// keeps them alive until the call returns; while Open or Close has shut the
// guard the call is refused with an error line and returns `__VA_ARGS__`.
#define DASHORVEX_CALL_SCOPE(...)                                                 \
  const DInFlightGuard::Scope in_flight_scope_ = in_flight_.Enter(__func__); \
  if (!in_flight_scope_) return __VA_ARGS__

class DashPlayer : public Orvex {
 public:
  DashPlayer();
  ~DashPlayer() override;

  // ---- Lifecycle ----
  bool Open(const std::string& uri) override;
  bool Close() override;
  bool Prepare() override;
  bool PrepareAsync() override;
  bool Start() override;
  bool Stop() override;
  State GetState() override;
  void RegisterListener(EventListener* listener) override;
  void RegisterListener(EventListener* listener, EventListener::UserData data) override;
  void SetPrebufferMode(bool is_prebuffer_mode) override;
  void SetDrm(const drm::Property& property) override;
  void DrmLicenseAcquiredDone(TrackType type) override;

  // ---- Suspend, restore, memento (dashorvex_resource.cpp) ----
  bool Suspend() override;
  bool Restore(State target_state) override;
  bool GetMemento(PlayerMemento* memento) override;

  // ---- Data channel (dashorvex_data.cpp) ----
  bool SetData(std::string data) override;
  bool GetData(std::string& data) override;

  // ---- Streaming properties ----
  void SetStreamingProperty(const std::string& type, const std::string& value) override;
  std::string GetStreamingProperty(const std::string& type) override;

  // ---- Tracks ----
  std::vector<Track> GetTrackInfo() override;
  std::vector<_CaptionTracks> GetCaptionTrackInfo() override;
  int GetTrackCount(TrackType type) override;
  std::string GetTrackLanguageCode(TrackType type, int index) override;
  std::vector<Track> GetActiveTrackInfo() override;
  bool SelectTrack(TrackType type, int index) override;
  bool Activate(TrackType type) override;
  bool Deactivate(TrackType type) override;
  bool SetCodecType(TrackType type, const PlayerCodecType& codec_type) override;
  bool SetSubtitlePath(const std::string& path) override;
  bool SetPreferredLanguage(TrackType type, const std::string& primary,
                            const std::string& secondary, const std::string& tertiary) override;

  // ---- Display, audio and device ----
  bool SetDisplay(const DisplayType& type, const uint32_t surface_id, const int x, const int y,
                  const int w, const int h) override;
  bool SetDisplay(const DisplayType& type, void* window) override;
  bool SetDisplayMode(const DisplayMode& mode) override;
  bool SetDisplayRoi(const Geometry& roi) override;
  bool SetVideoRoi(const CropArea& area) override;
  bool SetDisplayRotate(const DisplayRotation& rotate) override;
  bool GetDisplayRotate(DisplayRotation* rotate) override;
  bool GetDisplayRotationSupport(bool& is_supported) override;
  bool IsRotatableDevice() override;
  bool SetDisplayVisible(bool is_visible) override;
  void SetWindowStandAloneMode() override;
  void SetVideoStillMode(const StillMode& type) override;
  void SetVideoFrameBufferType(DecodedVideoFrameBufferType type) override;
  bool GetVirtualRscId(RscType type, int* virtual_id) override;
  bool SetAlternativeVideoResource(unsigned int rsc_type) override;
  bool SetAdvancedPictureQualityType(AdvPictureQualityType type) override;
  bool SetAudioMute(bool is_mute) override;
  bool IsMuted() override;
  bool SetVolume(int volume) override;
  bool GetVolume(int* volume) override;
  bool SetAntiAcousticShock() override;
  bool GetTVYear(int& year) override;
  void SetAppId(const std::string& app_id) override;
  void SetAppInfo(const PlayerAppInfo& app_info) override;

  // ---- Pause, resume, seek, playing time, duration, stop position ----
  bool Pause() override;
  bool Resume() override;
  bool Seek(const uint64_t time_millisecond) override;
  void SetStopPosition(const uint64_t time_millisecond) override;
  bool GetPlayingTime(uint64_t* time_in_milliseconds) override;
  bool GetDuration(int64_t* duration_in_milliseconds) override;

  // ---- Playback rate and buffering configuration ----
  bool SetPlaybackRate(const double rate) override;
  bool SetPlaybackRate(const double rate, ErrorType* error) override;
  bool SetPlaybackRateBySeek(const double rate) override;
  bool SetBufferConfig(const std::pair<std::string, int>& config) override;

 private:
  friend class testing::DashPlayerPeer;

  using TaskId = DTaskSet::TaskId;

  // Called from a callback that the state machine delivers with its lock
  // held, a state-changing call would wait for that lock on its own thread:
  // it is refused with an error line instead.
  bool RefusedInStateCallback_(const char* call);
  // lifecycle_mutex_, locked unless called on one of the player's threads or
  // from inside a public call (see in_flight_).
  std::unique_lock<std::recursive_mutex> LockLifecycle_();

  // What TimeoutTask_ watches.
  enum class TaskType : int { kPrepare = 0, kChangeSource = 1 };

  // ---- Lifecycle (dashorvex.cpp) ----
  void Init_(const std::string& uri);
  void ResetStateKVs();
  bool CloseOperation_();
  bool StopOperation_();
  static void LogVersion_(bool as_error);
  // Starts a worker task; false (with an error line) when it cannot run.
  bool StartTask_(TaskId id, const char* name, std::function<void()> work);

  // ---- Open, prepare, start (dashorvex_open.cpp) ----
  bool OpenOperation_();
  bool PrepareSourceOperation_();
  bool PrepareTrackRenderer_();
  bool PrepareRendererOperation_();
  void PrepareTask_();
  void TimeoutTask_(const TaskType& type, std::chrono::milliseconds timeout);
  void DestroyComponents_();

  // ---- Tracks (dashorvex_tracks.cpp) ----
  void UpdateTrackInfo_();
  void UpdateFeasibleMaxResolution_();
  void UpdateTracksCodecType(std::vector<Track>& tracks, const PlayerCodecType& audio,
                             const PlayerCodecType& video);
  bool CompareTrackInfo_(const std::vector<Track>& previous, const std::vector<Track>& current);
  bool IsOverFhdContent_(const std::vector<Track>& tracks);
  std::vector<TrackType> GetTrackTypes();
  bool SelectTrackPreparing_(TrackType type, int index);
  bool SelectTrackPlaying_(TrackType type, int index);
  uint64_t RendererPlayingTime_();
  // `time_ms` of the renderer, but never past the media queued for it
  // (dashorvex_time.cpp).
  uint64_t WithinReceivedMedia_(uint64_t time_ms) const;

  // ---- Display and device (dashorvex_display.cpp) ----
  int GetResolutionType_();
  bool GetMultiScreenInfo_();
  kpi::CodecLoggerKeys MakeKpiKeys_();
  // The TV's year as two digits (21 for 2021); false when unknown.
  bool GetTVYearShort_(int* year);

  // ---- Properties (dashorvex_properties.cpp) ----
  void UpdateAtrributes();

  std::unique_ptr<DListenerContext> MakeListenerContext_();

  // ---- Low latency (DLatencyControl) ----
  std::unique_ptr<DLatencyControl> MakeLatencyControl_();
  // Before the application's seek on live: one behind the live edge holds
  // the catch-up at normal speed, one at the edge releases it
  // (dashorvex_live_edge.cpp).
  void NoteApplicationSeek_(uint64_t position_ms);

  // ---- Buffering configuration (dashorvex_buffering.cpp) ----
  // Fixes the byte size of the buffer configuration for content above full
  // HD; the application's value is replaced.
  void UpdateBufferingConfig_();
  void SetResumeBufferingConfig_();
  void SetSeekStartBufferingConfig_();

  // ---- Playback rate and trick play (dashorvex_rate.cpp, trick_play.cpp) ----
  // Ends a running trick-play task and waits for its clean-up; true when one
  // was running. Never called with a lock the task's clean-up takes.
  bool StopTrickPlay_();
  // Wakes the trick-play task from its waits so that it sees a stop.
  void WakeTrickPlay_();
  void TrickPlayTask_();
  // Waits for the renderer's completion of the trick-play seek started
  // after `completions_before` was read, or for a stop.
  void WaitForTrickPlaySeekDone_(uint64_t completions_before);
  // Waits, from `seek_started`, until the step's time is over or a stop.
  void WaitForTrickPlayStep_(std::chrono::steady_clock::time_point seek_started);

  // ---- Resource conflict (dashorvex_resource.cpp) ----
  void ResourceConflictedTask_();
  bool RestoreTrackRenderer_();
  // The work of the Restore event: the renderer rebuilt and fed again.
  bool RestoreOperation_();
  // Until the source was rewound to the conflict's position (bounded).
  void WaitForConflictRewind_();
  void StopDataPathForRetry_(int64_t position);

  // ---- Data channel (dashorvex_data.cpp) ----
  using DataSetter = std::function<bool(const Json::Value&)>;
  using DataGetter = std::function<bool(Json::Value&)>;
  using DataSetters = std::map<std::string, DataSetter>;
  using DataGetters = std::map<std::string, DataGetter>;
  // Refill the key tables; called by every Open.
  void InitDataSetter();
  void InitDataGetter();
  bool SetMaxBandwidth(int bandwidth);
  bool GetMaxBandwidth(int& bandwidth);
  bool SetMpegHMetadata(std::string text);
  bool GetMpegHMetadata(std::string& text);

  // ---- Pause, resume, seek helpers (dashorvex_seek.cpp) ----
  bool Pause_(bool user_request);
  bool Resume_(bool user_request);
  bool Seek_(uint64_t time_ms, double rate);
  // The work of the Seek event: renderer, then source, then the feeder.
  bool SeekOperation_(uint64_t target, double rate);
  bool SeekToLive_(uint64_t time_ms);
  // Runs after the application heard of a buffering report.
  void BufferingOperation_(int percent);

  // ---- Members, in initialisation order ----
  // Application settings, kept across streams; set from the application's
  // thread before the stream they are for.
  DApplication application_;
  std::atomic<bool> prebuffer_mode_{false};
  unsigned int alternative_video_resource_ = 0;
  AdvPictureQualityType picture_quality_type_ = AdvPictureQualityType::kKanvi;
  bool picture_quality_set_ = false;
  DAppSettings app_;

  DStateManager state_manager_;
  DTrackState track_state_;
  DPauseControl pause_{state_manager_};
  DMessageLoop messages_;
  DTaskSet tasks_;
  // The current stream; replaced only by Open (see DStream).
  std::unique_ptr<DStream> stream_ = std::make_unique<DStream>();
  // lifecycle_mutex_ serialises Open, Stop and Close called from application
  // threads, so that an Open never replaces stream_ or the components under
  // a Stop or Close still using them. The player's own threads (message
  // loop, tasks) do not take it: Open already joins them before it replaces
  // anything, and the Stop they might wait on could be joining them.
  // Recursive: Close calls Stop.
  std::recursive_mutex lifecycle_mutex_;
  // Taken by the public calls (DASHORVEX_CALL_SCOPE); shut by Open and Close
  // around creating and destroying the components and stream_, after their
  // Stop so that no call is still blocked inside a component.
  DInFlightGuard in_flight_;

  // 0 before the player's first playing, 1 once played, 2 once the buffering
  // follow-up has been started: once per player, not per stream.
  std::atomic<int> resume_reconfig_state_{0};

  // The current stream's low latency; replaced with stream_, never null.
  std::unique_ptr<DLatencyControl> latency_;

  // Error of the last rate change, for the two-argument SetPlaybackRate.
  std::atomic<ErrorType> last_rate_error_{ErrorType::kNone};

  // The seek to live a live source asks for; stopped with the tasks.
  DSeekToLive seek_to_live_;

  // What the three listeners reach of the player; made by the constructor,
  // before them.
  std::unique_ptr<DListenerContext> listener_context_;
  std::unique_ptr<DStateEventListener> state_listener_;
  std::unique_ptr<DRendererEventListener> renderer_listener_;
  std::unique_ptr<DSourceEventListener> source_listener_;
  // Made by Open, destroyed by Close; read by every thread in between.
  std::unique_ptr<DFeeder> feeder_;
  TrackSource::Ptr tracksource_;
  TrackRendererAdapter::Ptr trackrenderer_;

  // data_mutex_ protects the data channel's key tables (refilled by Open,
  // read by SetData/GetData). A leaf lock: the callables run without it.
  Mutex data_mutex_;
  DataSetters data_setters_ GUARDED_BY(data_mutex_);
  DataGetters data_getters_ GUARDED_BY(data_mutex_);

  // state_kv_mutex_ protects state_kvs_ (read by IsMuted on any thread).
  enum class KVType : int { kAudioMute = 0 };
  Mutex state_kv_mutex_;
  std::map<KVType, boost::any> state_kvs_ GUARDED_BY(state_kv_mutex_);

  // ---- Source change (dashorvex_change_source.cpp) ----
 public:
  bool StopSource() override;
  bool ChangeSource(const std::string& uri, const SourceType source_type,
                    const ContentFormat format_type, const uint64_t time_milliseconds,
                    const bool is_seamless) override;
  bool OpenNext(const std::string& uri) override;

 private:
  bool StopSource_();
  void ChangeSourceTask_(const std::string& uri, SourceType source_type, ContentFormat format_type,
                         uint64_t time_milliseconds, bool is_seamless);
  bool ChangeSource_(const std::string& uri, SourceType source_type, ContentFormat format_type,
                     uint64_t time_milliseconds, bool is_seamless);
  // The two events of a change, run under the state lock on the change task.
  bool InitializeSourceOperation_(const std::string& uri, SourceType source_type,
                                  ContentFormat format_type, uint64_t time_milliseconds,
                                  bool is_seamless, uint64_t* completions_before);
  bool PrepareChangedSourceOperation_(uint64_t time_milliseconds);
  // Ends a change task's wait for its seek completion (stop, close, teardown).
  void ReleaseChangeWait_();
  bool OpenNextOperation_();

  // The source and feeder of OpenNext.
  DNextSource next_;
};

}  // namespace orvex

#endif  // DASHORVEX_DASHORVEX_H_
