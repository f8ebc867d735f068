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

#include "dashorvex/buffer_manager.h"
#include "dashorvex/dmsg.h"
#include "dashorvex/feeder.h"
#include "dashorvex/in_flight_guard.h"
#include "dashorvex/latency_manager.h"
#include "dashorvex/lowlatency.h"
#include "dashorvex/message_loop.h"
#include "dashorvex/pause_control.h"
#include "dashorvex/stream_state.h"
#include "dashorvex/task_set.h"
#include "dashorvex/track_state.h"
#include "dashorvex/state/dstate_manager.h"
#include "orvex/orvex.h"
#include "orvexcore/codec_logger.h"
#include "orvexcore/trackrenderer_adapter.h"
#include "tracksource/tracksource.h"

namespace orvex {

namespace testing {
class DashPlayerPeer;  // unit tests reach private helpers through it
}  // namespace testing

// Clamps a seek target into a live window "begin|end" (ms).
uint64_t GetLivePositionWithinBoundary(const char* window, uint64_t time_ms);

// The DASH player. Its state lives in a few classes, each with its own lock
// rule: DTaskSet (worker futures), DMessageLoop (message thread and queues),
// DPauseControl (pause mask), DTrackState (tracks, selection, properties,
// buffer configuration), DStream (what one stream knows, made at Open) and
// DInFlightGuard (the public calls that may reach the components; Open and
// Close create and destroy them only while none is in flight).
// Lock order: pause control, then the state manager; the others are leaf
// locks. The implementation is split by concern:
//   dashorvex.cpp                 construction, Init_, Stop, Close, teardown
//   dashorvex_state_events.cpp    StateEventListener
//   dashorvex_open.cpp            Open, Prepare, PrepareAsync, Start, DRM, TimeoutTask_
//   dashorvex_tracks.cpp          track queries, selection, activation, subtitles
//   dashorvex_display.cpp         display, audio and device settings
//   dashorvex_properties.cpp      streaming properties
//   dashorvex_buffering.cpp       buffer configuration handed to the source
//   dashorvex_rate.cpp            playback rate, start and stop of trick play
//   trick_play.cpp                the trick-play task
//   dashorvex_resource.cpp        resource conflict task; suspend/restore
//   dashorvex_data.cpp            JSON data channel (SetData/GetData)
//   dashorvex_source_events.cpp   TrackSourceEventListener
//   dashorvex_renderer_events.cpp TrackRendererEventListener
//   dashorvex_seek.cpp            pause, resume, seek
//   dashorvex_time.cpp            playing time, duration, stop position
//   dashorvex_change_source.cpp   stop source, change source, open next
//   dashorvex_latency.cpp         low-latency configuration, latency monitor,
//                                 catch-up task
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

  class StateEventListener;
  class TrackSourceEventListener;
  class TrackRendererEventListener;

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

  // ---- Low latency (dashorvex_latency.cpp) ----
  void ConfigLowLatency_(LLCatchup::Origin origin, const dinternal::LowLatencyConfig& config);
  void CatchUpTask_();
  void LatencyMonitorTask_();
  // Wait for the task's next cycle; false once its flag is off. The monitor
  // then records that it ends; the catch-up task does so once it has
  // restored normal speed (see catch_up_mutex_).
  bool NextCatchUpCycle_();
  bool NextLatencyMonitorCycle_();
  // One cycle of the catch-up task; `catching_since` is the task's clock.
  void CatchUpCycle_(bool capable, std::chrono::steady_clock::time_point* catching_since);
  // The catch-up's rate on the renderer (itself when it can, else by the
  // player's rate change) and then on the source.
  void ApplyCatchUpRate_(bool capable, double rate, bool mute);
  // Clear the task's flag and wake it; it ends after its current cycle.
  void EndCatchUpTask_();
  void EndLatencyMonitorTask_();
  // Starts the latency monitor unless it runs; it runs while low latency
  // or the live-edge watch wants it.
  void StartLatencyMonitor_();
  // After an application's rate above 1.0 on live: the monitor returns the
  // rate to 1.0 once the position reaches the live edge.
  void WatchLiveEdge_();
  void CheckLiveEdge_();
  // Before the application's seek on live: one behind the live edge holds
  // the catch-up at normal speed, one at the edge releases it.
  void NoteApplicationSeek_(uint64_t position_ms);

  // ---- Buffering configuration (dashorvex_buffering.cpp) ----
  // The application's buffer configuration with what this stream adds.
  std::map<std::string, int> StreamBufferConfig_();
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
  // Takes the pending seek-to-live task out under seek_live_mutex_ and waits
  // for it; an exception it stored is logged, never rethrown.
  void ConsumeSeekToLiveTask_();

  // ---- Members, in initialisation order ----
  // Application settings, kept across streams; set from the application's
  // thread before the stream they are for.
  EventListener* eventlistener_ = nullptr;  // not owned; set once
  EventListener::UserData userdata_ = nullptr;
  std::atomic<bool> prebuffer_mode_{false};
  unsigned int alternative_video_resource_ = 0;
  AdvPictureQualityType picture_quality_type_ = AdvPictureQualityType::kKanvi;
  bool picture_quality_set_ = false;
  std::string app_id_;
  std::string app_version_;
  std::string app_type_;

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

  // Low latency. ll_config_mutex_ serialises ConfigLowLatency_ (the
  // application's thread and the source's event thread both configure), so
  // one configuration's rule load, figures and task start are never mixed
  // with another's; taken before catch_up_mutex_ and
  // latency_monitor_mutex_; the tasks themselves never take it.
  std::mutex ll_config_mutex_;
  // catch_up_mutex_ protects catch_up_running_ (a task exists that has not
  // yet decided to end) and orders every write of low_latency_enabled_ with
  // the task's check of it, so a wake through catch_up_cv_ is never lost
  // and a configuration either reaches the running task or starts a new
  // one. Held only around the checks and the wait, not for a cycle's work
  // (a rate change may wait for the state machine). The flag is atomic for
  // its lock-free readers (buffering). The same rule holds for the monitor's
  // members (its two flags, either keeps it running).
  std::mutex catch_up_mutex_;
  std::condition_variable catch_up_cv_;
  bool catch_up_running_ = false;
  std::atomic<bool> low_latency_enabled_{false};
  std::mutex latency_monitor_mutex_;
  std::condition_variable latency_monitor_cv_;
  bool latency_monitor_running_ = false;
  std::atomic<bool> latency_monitor_enabled_{false};
  std::atomic<bool> live_edge_watch_{false};
  LLCatchup ll_;
  LatencyManager latency_manager_;

  // seek_done_mutex_ protects seek_done_count_: the renderer's seek
  // completions, counted under it so that the trick-play task, which reads
  // the count before its seek and waits for it to move, cannot miss one that
  // comes before its wait. seek_done_cv_ is notified after each completion
  // and by every stop of trick play (which take the mutex first, for the
  // same reason). A leaf lock: nothing is called while it is held.
  std::mutex seek_done_mutex_;
  std::condition_variable seek_done_cv_;
  uint64_t seek_done_count_ = 0;

  // Error of the last rate change, for the two-argument SetPlaybackRate.
  std::atomic<ErrorType> last_rate_error_{ErrorType::kNone};
  // How much media the source holds, for the latency rules.
  BufferManager buffer_manager_;

  // seek_live_mutex_ protects seek_live_request_task_ (started on the
  // source's event thread, consumed on another source thread, awaited by
  // Stop). Never held while the task is awaited by Stop.
  std::mutex seek_live_mutex_;
  std::future<bool> seek_live_request_task_;
  // The seek-to-live task's thread while it runs, and whether the source
  // reported its seek done on that very thread (nobody could wait for it
  // there; the next seek to live collects it).
  std::atomic<std::thread::id> seek_live_thread_{};
  std::atomic<bool> seek_live_reported_inline_{false};

  std::unique_ptr<StateEventListener> state_listener_;
  std::unique_ptr<TrackRendererEventListener> renderer_listener_;
  std::unique_ptr<TrackSourceEventListener> source_listener_;
  // Made by Open, destroyed by Close; read by every thread in between.
  std::unique_ptr<DFeeder> feeder_;
  TrackSource::Ptr tracksource_;
  TrackRendererAdapter::Ptr trackrenderer_;

  // data_mutex_ protects the data channel's key tables (refilled by Open,
  // read by SetData/GetData). A leaf lock: the callables run without it.
  std::mutex data_mutex_;
  DataSetters data_setters_;
  DataGetters data_getters_;

  // state_kv_mutex_ protects state_kvs_ (read by IsMuted on any thread).
  enum class KVType : int { kAudioMute = 0 };
  std::mutex state_kv_mutex_;
  std::map<KVType, boost::any> state_kvs_;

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
  void DestroyNextComponents_();

  // seek_done_mutex_ (above) also protects change_wait_released_: set by a
  // stop, a close or the teardown so that the change task's final wait ends
  // even when no seek completion is coming; cleared when a change begins.
  bool change_wait_released_ = false;
  // The URI given to OpenNext; the application's thread only.
  std::string next_uri_;
  // The next source and feeder of OpenNext: made by its event under the
  // state lock, destroyed by Close (source first).
  TrackSource::Ptr n_tracksource_;
  std::unique_ptr<DFeeder> n_feeder_;
};

}  // namespace orvex

#endif  // DASHORVEX_DASHORVEX_H_
