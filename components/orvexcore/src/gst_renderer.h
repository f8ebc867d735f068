#ifndef ORVEXCORE_GST_RENDERER_H_
#define ORVEXCORE_GST_RENDERER_H_

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/any.hpp>

#include "gst_renderer_stream.h"
#include "orvexcore/trackrenderer_adapter.h"

namespace orvex {

// The GStreamer track renderer: one pipeline with a branch per audio/video
// track (GstRendererStream), fed by SubmitPacket2.
//
//   SetTrack ──► built (NULL) ──Prepare──► prerolled (PAUSED) ──Start──► PLAYING
//                  ▲                                       ◄─Pause/Resume─►
//                  └──────────────────── Stop (torn down) ◄──────────────┘
//
// Reports (OnSeekDone, OnEos, OnError/OnErrorMsg, OnResourceConflicted,
// OnSubtitleData) are raised on the renderer's bus thread, never while one of
// its locks is held. Display, audio and misc settings live in
// gst_renderer_display.cpp, playback control in gst_renderer_control.cpp.
// A uint64 from an attribute value of any integer type; 0 otherwise.
uint64_t AnyToUint64(const boost::any& value);

class GstRenderer : public TrackRendererBackend {
 public:
  // The player's GetState() contract: only kStateResourceConflicted matters.
  enum : int { kStateNone = 0, kStateReady = 1 };
  // How long Prepare waits for every stream to preroll.
  static constexpr int kPrepareTimeoutMs = 15000;

  GstRenderer();
  ~GstRenderer() override;

  bool RateChangeCapable() const override { return true; }
  void RegisterListener(EventListener* listener) override;
  bool SetTrack(const std::vector<Track>& tracks) override;
  void SetIniProperty(const std::map<std::string, bool>& properties) override;
  void SetAttribute(const Attribute& attr, const boost::any& value) override;
  void GetAttribute(const Attribute& attr, boost::any* value) override;
  bool Prepare() override;
  bool Start() override;
  bool Stop() override;
  bool Pause() override;
  bool Resume() override;
  bool Seek(uint64_t time_ms, double playback_rate, bool audio_mute) override;
  bool SetPlaybackRate(double playback_rate, bool audio_mute) override;
  bool GetPlayingTime(uint64_t* time_ms) override;
  bool Activate(TrackType type, const Track& track) override;
  bool Deactivate(TrackType type) override;
  bool Flush(TrackType type) override;
  bool SubmitPacket2(const DecoderInputBuffer::Ptr& data, SubmitStatus* status) override;
  int GetState() override;
  void SetVideoParDar(uint64_t time_ms, uint32_t par_num, uint32_t par_den, uint32_t dar_num,
                      uint32_t dar_den, int reset) override;
  bool SetDisplay(const DisplayType& type, uint32_t surface_id, int x, int y, int w,
                  int h) override;
  bool SetDisplay(const DisplayType& type, void* window) override;
  bool SetDisplayMode(const DisplayMode& mode) override;
  bool SetDisplayRoi(const Geometry& roi) override;
  bool SetDisplayRotate(const DisplayRotation& rotate) override;
  bool GetDisplayRotate(DisplayRotation* rotate) override;
  bool SetDisplayVisible(bool is_visible) override;
  bool GetDisplay(DisplayType* type, Geometry* area) override;
  bool GetDisplayMode(DisplayMode* mode) override;
  bool SetVideoRoi(const CropArea& area) override;
  bool SetVideoStillMode(const StillMode& type) override;
  bool SetAdvancedPictureQualityType(const AdvPictureQualityType& type) override;
  bool SetAudioMute(bool is_mute) override;
  bool SetVolume(int volume) override;
  bool GetVolume(int* volume) override;
  bool SetAntiAcousticShock() override;
  bool GetVirtualRscId(const RscType type, int* virtual_id) override;
  bool SetMpegHMetadata(std::string metadata) override;
  bool GetMpegHMetadata(std::string& metadata) override;
  bool SetDrm(const drm::Property& property) override;
  void DrmLicenseAcquiredDone(TrackType type) override;
  void SetAppId(const std::string& app_id) override;
  void SetAppInfo(const PlayerAppInfo& app_info) override;

 private:
  using StreamPtr = std::shared_ptr<GstRendererStream>;
  struct PendingSubtitle {
    DecoderInputBuffer::Ptr buffer;
    // Keeps the raw text alive (and in place) until it is handed over.
    std::unique_ptr<std::string> text;
    uint64_t pts_ms = 0;
  };

  // Pipeline and tracks (gst_renderer.cpp); callers hold control_mutex_.
  bool BuildPipeline_();
  void TeardownPipeline_();
  StreamPtr MakeStream_(const Track& track);
  bool KeepStreams_(const std::vector<Track>& tracks);
  void AttachStream_(const StreamPtr& stream, bool while_running);
  void DetachStream_(const StreamPtr& stream);
  StreamPtr FindStream_(TrackType type);
  std::vector<StreamPtr> FindAllStreams_();
  uint64_t MaxBytesFor_(TrackType type) const;
  bool AcceptSubtitle_(const DecoderInputBuffer::Ptr& data);

  // Control and reports (gst_renderer_control.cpp).
  bool SetPipelineState_(GstState state);
  uint64_t StartTimeMs_() const;
  void StartSegmentAt_(uint64_t time_ms);
  bool SendSeek_(uint64_t time_ms, double rate);
  void StartBusThread_();
  void StopBusThread_();
  void BusLoop_(GstBus* bus);
  void HandleMessage_(GstMessage* message);
  void HandleError_(GstMessage* message);
  void CheckResources_();
  void DeliverSubtitles_();
  void ReportUnsupported_(TrackType type, const std::string& caps);
  TrackType StreamTypeOf_(GstObject* object);

  // Display and audio (gst_renderer_display.cpp).
  GstRendererSinkConfig SinkConfig_() const;
  static GstBusSyncReply OnSyncMessage_(GstBus* bus, GstMessage* message, gpointer self);
  void ApplySettings_(const StreamPtr& stream);
  void ApplyAudio_();
  int DrmHandle_() const;
  void ReportDrmInitData_(GstMessage* message);

  std::atomic<EventListener*> listener_{nullptr};
  // Read without a lock by GetState(), which any thread may call.
  std::atomic<bool> resources_lost_{false};
  std::atomic<std::thread::id> bus_thread_id_{};

  // Serialises the control operations (track set-up, prepare, start, stop,
  // pause, seek, rate, activation). Never taken by the bus thread or by
  // SubmitPacket2, so neither waits behind a long Prepare. Lock order:
  // control_mutex_ before mutex_.
  std::mutex control_mutex_;
  std::future<void> bus_task_;         // the bus thread while a pipeline exists
  std::atomic<bool> bus_running_{false};
  std::future<void> stale_bus_task_;   // a bus thread that stopped itself
  std::vector<Track> tracks_;          // what SetTrack asked for (active ones)
  // End of variables protected by control_mutex_.

  // Protects the pipeline state shared with the bus thread and the feeder's
  // threads; held only briefly and never across a state change or a report.
  mutable std::mutex mutex_;
  std::condition_variable cond_;       // preroll done, error or stop
  GstElement* pipeline_ = nullptr;     // written under both locks
  // Runs the pipeline's tasks on threads joined at teardown. Made in the
  // constructor, constant afterwards (the bus sync handler reads it).
  GstTaskPool* task_pool_ = nullptr;
  std::map<TrackType, StreamPtr> streams_;
  bool accepting_ = false;             // SubmitPacket2 takes media
  bool prerolled_ = false;
  bool failed_ = false;                // an error since the last Prepare
  uint64_t stop_generation_ = 0;       // bumped by Stop to cut waits short
  bool seeking_ = false;
  uint32_t seek_id_ = 0;              // the latest seek
  bool seek_marked_ = false;           // its mark went through the bus
  double rate_ = 1.0;                  // the pace playback runs at
  double segment_rate_ = 1.0;          // the rate of the last flushing seek
  uint64_t last_position_ms_ = 0;
  std::deque<PendingSubtitle> subtitles_;
  Track subtitle_track_;
  bool has_subtitle_track_ = false;
  // End of variables protected by mutex_.

  // Protects the stored settings below (display, audio, attributes, ids).
  mutable std::mutex settings_mutex_;
  DisplayType display_type_ = DisplayType::kNone;
  Geometry display_area_;
  void* window_ = nullptr;
  DisplayMode display_mode_ = DisplayMode::kLetterBox;
  Geometry display_roi_;
  DisplayRotation rotation_ = DisplayRotation::kNone;
  bool visible_ = true;
  CropArea video_roi_;
  StillMode still_mode_ = StillMode::kNone;
  AdvPictureQualityType picture_quality_ = AdvPictureQualityType::kKanvi;
  int volume_ = 100;
  bool user_mute_ = false;
  bool rate_mute_ = false;             // muted while playing at another rate
  std::string mpegh_metadata_;
  drm::Property drm_property_;
  // Init data reported through OnDrmInitData, with the handle it was
  // reported for: the application may read both after the report was
  // queued, so they stay until the renderer goes (a few per prepare).
  struct DrmInitData {
    int handle = 0;
    std::vector<unsigned char> bytes;
  };
  std::deque<std::unique_ptr<DrmInitData>> drm_init_data_;
  std::string app_id_;
  PlayerAppInfo app_info_;
  std::map<std::string, bool> ini_properties_;
  std::map<int, boost::any> attributes_;
  // End of variables protected by settings_mutex_.
};

}  // namespace orvex

#endif  // ORVEXCORE_GST_RENDERER_H_
