#ifndef DASHORVEX_DASHORVEX_H_
#define DASHORVEX_DASHORVEX_H_

#include <json/json.h>

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/any.hpp>

#include "dashorvex/dmsg.h"
#include "dashorvex/feeder.h"
#include "dashorvex/lowlatency.h"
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

// The DASH player. Members are declared in the order they are initialised;
// the implementation is split by concern:
//   dashorvex.cpp                 construction, Init_, Stop, Close, teardown
//   dashorvex_messages.cpp        message queues, MsgTask_, StateEventListener
//   dashorvex_open.cpp            Open, Prepare, PrepareAsync, Start, DRM, TimeoutTask_
//   dashorvex_tracks.cpp          track queries, selection, activation, subtitles
//   dashorvex_display.cpp         display, audio and device settings
//   dashorvex_properties.cpp      streaming properties
//   dashorvex_buffering.cpp       buffer configuration handed to the source
//   dashorvex_resource.cpp        resource conflict task; suspend/restore
//   dashorvex_source_events.cpp   TrackSourceEventListener
//   dashorvex_renderer_events.cpp TrackRendererEventListener
//   dashorvex_seek.cpp            pause, resume, seek
//   dashorvex_time.cpp            playing time, duration, stop position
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

  // ---- Not available yet: refused with an error line ----
  bool Suspend() override;
  bool Restore(State target_state) override;
  bool GetMemento(PlayerMemento* memento) override;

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

  // ---- Pause, resume, seek, playing time, duration, stop position (events) ----
  bool Pause() override;
  bool Resume() override;
  bool Seek(const uint64_t time_millisecond) override;
  void SetStopPosition(const uint64_t time_millisecond) override;
  bool GetPlayingTime(uint64_t* time_in_milliseconds) override;
  bool GetDuration(int64_t* duration_in_milliseconds) override;
  // ---- end of the events block ----

 private:
  friend class testing::DashPlayerPeer;

  class StateEventListener;
  class TrackSourceEventListener;
  class TrackRendererEventListener;

  // Guards its figures; its operation arrives with the buffering handling.
  class BufferManager {
   public:
    std::mutex mutex_;  // protects the source query of the buffered time
  };
  // Guards the latency computation; arrives with the latency monitor.
  class LatencyManager {
   public:
    std::mutex mutex_;  // protects the latency computation
  };

  // Keys of the state key-value map.
  enum class KVType : int { kAudioMute = 0, kReserved = 1 };
  // What TimeoutTask_ watches.
  enum class TaskType : int { kPrepare = 0, kChangeSource = 1 };

  // Bits of pause_mask_.
  static constexpr size_t kPauseInternal = 0;
  static constexpr size_t kPauseApplication = 1;

  // Last picture geometry instruction of the source.
  struct VideoParDar {
    uint32_t par_num = 0;
    uint32_t par_den = 0;
    uint32_t dar_num = 0;
    uint32_t dar_den = 0;
    int reset = 0;
  };

  // ---- Lifecycle (dashorvex.cpp) ----
  void Init_();
  void ResetStateKVs();
  bool CloseOperation_();
  bool StopOperation_();
  static void LogVersion_(bool as_error);

  // ---- Messages (dashorvex_messages.cpp) ----
  void DefaultPushBackMsgQueue_(std::unique_ptr<dmsg::Base> msg);
  void PriorityPushBackMsgQueue_(std::unique_ptr<dmsg::Base> msg);
  void MsgTask_();
  // Drops queued messages of an ended message thread without running them.
  void DiscardMessages_();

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

  // ---- Display and device (dashorvex_display.cpp) ----
  int GetResolutionType_();
  bool GetMultiScreenInfo_();
  kpi::CodecLoggerKeys MakeKpiKeys_();

  // ---- Properties (dashorvex_properties.cpp) ----
  void UpdateAtrributes();
  void ConfigLowLatency_(int64_t target_latency_ms, int64_t max_latency_ms,
                         float max_playback_rate, bool flag);

  // ---- Buffering configuration (dashorvex_buffering.cpp) ----
  void UpdateBufferingConfig_();
  void SetResumeBufferingConfig_();

  // ---- Resource conflict (dashorvex_resource.cpp) ----
  void ResourceConflictedTask_();
  bool RestoreTrackRenderer_();

  // ---- Pause, resume, seek helpers (events) ----
  bool Pause_(bool user_request);
  bool Resume_(bool user_request);
  // Ready, Playing or Paused: where a held-back start or resume can go on.
  static bool IsPlayableState_(State state) {
    return state == State::kReady || state == State::kPlaying || state == State::kPaused;
  }
  bool Seek_(uint64_t time_ms, double rate);
  // The work of the Seek event: renderer, then source, then the feeder.
  bool SeekOperation_(uint64_t target, double rate);
  bool SeekToLive_(uint64_t time_ms);
  // Runs after the application heard of a buffering report (buffering
  // handling; reduced until the buffering configuration arrives).
  void BufferingOperation_(int percent);
  // Takes the pending seek-to-live task out under seek_live_mutex_ and waits
  // for it; an exception it stored is logged, never rethrown.
  void ConsumeSeekToLiveTask_();
  // ---- end of the events helpers ----

  // ---- Members, in initialisation order ----
  const std::string kMaxBandwidthKey_ = "max-bandwidth";
  const std::string kMpegHMetadataKey_ = "mpegh-metadata";
  const std::string kDashStreamInfoKey_ = "dash-stream-info";

  std::string uri_;
  std::string subtitle_uri_;  // sidecar subtitle announced by the source
  std::vector<Track> tracks_;
  EventListener* eventlistener_ = nullptr;  // not owned; set once
  EventListener::UserData userdata_ = nullptr;
  std::map<std::string, std::string> properties_;
  DStateManager state_manager_;
  std::map<std::string, int> buffer_config_;
  std::map<TrackType, std::vector<std::string>> preferred_languages_;

  // message_mutex_ protects message_stop_, priority_message_queue_ and
  // message_queue_; it is never held while a message executes.
  bool message_stop_ = false;
  std::mutex message_mutex_;
  std::condition_variable message_cv_;
  std::deque<std::unique_ptr<dmsg::Base>> priority_message_queue_;
  std::deque<std::unique_ptr<dmsg::Base>> message_queue_;
  std::future<void> message_task_;

  std::future<void> buffering_handler_;

  // catch_up_mutex_ protects low_latency_enabled_ changes (read lock-free).
  std::atomic<bool> low_latency_enabled_{false};
  std::mutex catch_up_mutex_;
  std::condition_variable catch_up_cv_;
  std::future<void> catch_up_task_;

  // latency_monitor_mutex_ protects latency_monitor_enabled_ changes.
  std::atomic<bool> latency_monitor_enabled_{false};
  std::mutex latency_monitor_mutex_;
  std::condition_variable latency_monitor_cv_;
  std::future<void> latency_monitor_task_;

  unsigned int alternative_video_resource_ = 0;
  AdvPictureQualityType picture_quality_type_ = AdvPictureQualityType::kKanvi;
  bool picture_quality_set_ = false;
  unsigned int resolution_flag_ = 0;

  // seek_done_mutex_ pairs with seek_done_cv_, woken by the renderer's seek
  // completion and by Stop, Close and the source stop.
  std::mutex seek_done_mutex_;
  std::condition_variable seek_done_cv_;
  std::atomic<bool> suppress_seek_done_{false};
  std::future<bool> seek_live_request_task_;

  std::unique_ptr<StateEventListener> state_listener_;
  std::unique_ptr<TrackRendererEventListener> renderer_listener_;
  std::unique_ptr<TrackSourceEventListener> source_listener_;
  std::unique_ptr<DFeeder> feeder_;
  TrackSource::Ptr tracksource_;
  TrackRendererAdapter::Ptr trackrenderer_;

  std::string next_uri_;
  std::unique_ptr<DFeeder> n_feeder_;
  TrackSource::Ptr n_tracksource_;

  std::future<void> prepare_task_;
  // The prepare task's thread while it runs: Stop from its failure report
  // must not wait for the task it is running on.
  std::atomic<std::thread::id> prepare_thread_{};
  std::future<void> change_source_future_;
  std::future<void> timeout_task_;
  std::future<void> resource_conflicted_task_;

  std::atomic<double> rate_{1.0};
  std::future<void> trickplay_future_;
  std::atomic<bool> trickplay_stopped_{true};
  std::atomic<bool> prebuffer_mode_{false};
  std::atomic<bool> source_stopped_sending_{false};
  std::atomic<uint64_t> source_stop_position_ms_{0};
  std::atomic<bool> stop_called_{false};  // set by Stop, cleared only by Init_
  std::atomic<bool> is_buffering_{false};
  std::atomic<int> buffering_percent_{0};

  // pause_mutex_ protects pause_mask_; taken before the state manager's mutex.
  std::mutex pause_mutex_;
  std::bitset<2> pause_mask_;

  ErrorType last_rate_error_ = ErrorType::kNone;
  std::atomic<int64_t> seek_position_ms_{-1};
  drm::Property drm_property_;
  std::atomic<int> resume_reconfig_state_{0};

  std::string app_id_;
  std::string app_version_;
  std::string app_type_;
  PlayerCodecType video_codec_type_ = kPlayerCodecTypeHW;
  PlayerCodecType audio_codec_type_ = kPlayerCodecTypeHW;
  std::array<bool, 3> deactivated_{{false, false, false}};  // by TrackType

  // One-shot error reports per open; warnings never set them.
  std::atomic<bool> error_reported_{false};
  std::atomic<bool> error_msg_reported_{false};
  std::atomic<bool> renderer_error_msg_reported_{false};

  // state_kv_mutex_ protects state_kvs_ (read by IsMuted on any thread).
  std::mutex state_kv_mutex_;
  std::map<KVType, boost::any> state_kvs_;

  std::map<std::string, std::function<bool(const Json::Value&)>> data_setters_;
  std::map<std::string, std::function<bool(Json::Value&)>> data_getters_;

  BufferManager buffer_manager_;
  LatencyManager latency_manager_;
  LLCatchup ll_;

  // Tracks (see dashorvex_tracks.cpp).
  int fixed_max_width_ = 0;
  int fixed_max_height_ = 0;
  uint64_t deactivate_time_ms_ = 0;

  // Source and renderer events.
  VideoParDar video_par_dar_;
  std::atomic<uint64_t> multiview_stop_time_ms_{0};
  // seek_live_mutex_ protects seek_live_request_task_ (started on the
  // source's event thread, consumed on another source thread, awaited by
  // Stop). Never held while the task is awaited.
  std::mutex seek_live_mutex_;
  // The seek-to-live task's thread while it runs, and whether the source
  // reported its seek done on that very thread (nobody could wait for it
  // there; the next seek to live collects it).
  std::atomic<std::thread::id> seek_live_thread_{};
  std::atomic<bool> seek_live_reported_inline_{false};
  // Counts the renderer's seek completions: lets Seek_ notice a completion
  // that arrived while its own operation was still running.
  std::atomic<uint64_t> renderer_seek_done_count_{0};
};

}  // namespace orvex

#endif  // DASHORVEX_DASHORVEX_H_
