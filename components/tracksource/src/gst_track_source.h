#ifndef TRACKSOURCE_SRC_GST_TRACK_SOURCE_H_
#define TRACKSOURCE_SRC_GST_TRACK_SOURCE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dash_pipeline.h"
#include "local_file_server.h"
#include "tracksource/tracksource.h"

namespace orvex {
namespace internal {

// The default TrackSource: a DASH presentation played by a GStreamer
// pipeline (DashPipeline). Local manifests (a path or file://) are served
// to the demuxer by a loopback LocalFileServer, as it fetches fragments over
// HTTP only. Every operation may be called from any thread; Stop(),
// StopSource(), DeleteSource() and destruction unblock a Prepare() in
// progress and every GStreamer thread held by the source.
// Reports: errors, buffering, EOS and seek done come on the source's bus
// thread; OnRecv, OnStopSendingBuffer and OnChange{Audio,Video}Track on the
// streaming thread of the stream concerned, before its next sample. A report
// must not stop or delete the source.
class GstTrackSource : public TrackSource {
 public:
  GstTrackSource();
  ~GstTrackSource() override;

  bool AddSource(const SourceType& type, const std::string& uri, const PropertyMap& properties,
                 uint64_t start_time_ms) override;
  bool AddSource(const std::string& uri, SourceType type, ContentFormat format,
                 const PropertyMap& properties) override;
  void DeleteSource() override;
  void StopSource() override;
  void SetIniProperty(const std::map<std::string, bool>& properties) override;
  bool Prepare() override;
  bool Start() override;
  void Stop() override;
  bool Pause() override;
  bool Resume() override;
  bool Seek(uint64_t time_ms, double rate) override;
  void SetStopPosition(uint64_t time_ms) override;
  bool SelectTrack(TrackType type, int index, uint64_t time_ms) override;
  void Flush(TrackType type) override;
  std::vector<Track> GetTrackInfo() override;
  std::vector<_CaptionTracks> GetCaptionTrackInfo() override;
  void SetBufferConfig(const std::map<std::string, int>& config) override;
  void SetPreferredLanguage(const std::map<TrackType, std::vector<std::string>>& languages) override;
  void SetDrm(const drm::Property& property) override;
  bool GetDuration(int64_t* duration_ms) override;
  void RegisterBufferListener(DecoderInputBufferListener* listener) override;
  void RegisterListener(EventListener* listener) override;
  std::string GetStreamingProperty(const std::string& key) override;
  void SetStreamingProperty(const std::string& key, const std::string& value) override;
  bool GetDashStreamInfo(std::string& info) override;
  void SetNetworkSpeed(const std::string& value) override;
  ErrorType SetPlaybackRate(double rate) override;
  SourceType GetSourceType() override;
  void SetResumeBufferingConfig() override;
  void SetSeekStartBufferingConfig() override;
  bool IsSeamlessSelectable(TrackType type, int active_index) override;
  bool GetLiveStatus() override;
  bool IsLowLatency() override;
  bool IsValidSeekPosition(uint64_t time_ms) override;
  void UpdatePlayingTime(uint64_t time_ms) override;
  unsigned int GetRendererHintA() override;
  unsigned int GetRendererHintB() override;
  bool SetMaxBandwidth(int bandwidth) override;
  bool GetMaxBandwidth(int& bandwidth) override;
  void SetCurrentLatency(int64_t latency_ms) override;
  void SetCatchUpRate(double rate) override;
  int GetTrickPlayMode() override;
  bool NeedPlayingTimeConversion() override;
  bool ConvertPlayingTime(uint64_t time_ms, uint64_t* converted_ms) override;
  void GetServerTime(uint64_t* server_time, uint64_t* start_time) override;
  void GetMqHealth(uint64_t* buffered_ns) override;
  void UpdateAttributes(PropertyMap properties) override;
  int GetAvailableBitstreamCount() override;
  void SetAppId(const std::string& app_id) override;
  bool IsResolutionCapable() override;

 private:
  std::shared_ptr<DashPipeline> CurrentPipeline() const;
  // Ends the pipeline and the file server; `forget` also drops the source.
  void Shutdown(bool forget);
  void ApplyProperties(const PropertyMap& properties);
  // The URL the demuxer fetches: http(s) as given, local files through
  // the loopback server (started here). Empty when unusable.
  std::string ResolveManifestUrl(const std::string& uri);
  static std::string ToSubtitleUri(const std::string& path);

  DashPipeline::Listeners listeners_;

  // Protects every field below up to "End of ..."; never held while the
  // pipeline changes state or a listener runs.
  mutable std::mutex mutex_;
  std::string uri_;
  SourceType type_ = SourceType::kNone;
  ContentFormat format_ = ContentFormat::kNone;
  PropertyMap properties_;
  uint64_t start_ms_ = 0;
  int max_width_ = 0;
  int max_height_ = 0;
  int max_bandwidth_ = 0;
  uint64_t buffer_time_ns_ = 0;
  std::vector<std::string> sidecar_uris_;
  std::map<TrackType, std::vector<std::string>> preferred_languages_;
  std::map<std::string, bool> ini_properties_;
  std::string app_id_;
  uint64_t playing_time_ms_ = 0;
  uint64_t stop_generation_ = 0;  // bumped by every Shutdown(): a Prepare() racing it gives up
  std::shared_ptr<DashPipeline> pipeline_;
  std::unique_ptr<LocalFileServer> file_server_;
  // End of variables protected by mutex_.
};

}  // namespace internal
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_GST_TRACK_SOURCE_H_
