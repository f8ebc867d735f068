// Interim default source: refuses every operation with an error line until the
// GStreamer source is in place.
#include "platform/log.h"
#include "tracksource_default.h"

namespace orvex {
namespace internal {
namespace {

// Holds no state, so no call depends on an earlier one. Most operations go through Refuse, which
// logs their name; listener registrations, playing-time and latency updates and some plain queries
// return quietly with neutral values.
class RefusingTrackSource : public TrackSource {
 public:
  bool AddSource(const SourceType&, const std::string&, const PropertyMap&, uint64_t) override {
    return Refuse("AddSource");
  }
  bool AddSource(const std::string&, SourceType, ContentFormat, const PropertyMap&) override {
    return Refuse("AddSource");
  }
  // In void methods Refuse's false is dropped, so the log line is the one sign that nothing
  // happened.
  void DeleteSource() override { Refuse("DeleteSource"); }
  void StopSource() override { Refuse("StopSource"); }
  void SetIniProperty(const std::map<std::string, bool>&) override { Refuse("SetIniProperty"); }
  bool Prepare() override { return Refuse("Prepare"); }
  bool Start() override { return Refuse("Start"); }
  void Stop() override { Refuse("Stop"); }
  bool Pause() override { return Refuse("Pause"); }
  bool Resume() override { return Refuse("Resume"); }
  bool Seek(uint64_t, double) override { return Refuse("Seek"); }
  void SetStopPosition(uint64_t) override { Refuse("SetStopPosition"); }
  bool SelectTrack(TrackType, int, uint64_t) override { return Refuse("SelectTrack"); }
  void Flush(TrackType) override { Refuse("Flush"); }
  // The empty list looks the same as a source without tracks; only the log tells them apart.
  std::vector<Track> GetTrackInfo() override {
    Refuse("GetTrackInfo");
    return {};
  }
  std::vector<_CaptionTracks> GetCaptionTrackInfo() override {
    Refuse("GetCaptionTrackInfo");
    return {};
  }
  void SetBufferConfig(const std::map<std::string, int>&) override { Refuse("SetBufferConfig"); }
  void SetPreferredLanguage(const std::map<TrackType, std::vector<std::string>>&) override {
    Refuse("SetPreferredLanguage");
  }
  void SetDrm(const drm::Property&) override { Refuse("SetDrm"); }
  // The output is left unwritten on refusal, so a caller must check the result before reading it.
  // The same holds for GetDashStreamInfo, GetMaxBandwidth and ConvertPlayingTime.
  bool GetDuration(int64_t*) override { return Refuse("GetDuration"); }
  // The pointer is not kept, so the listener's lifetime does not matter here and no callback ever
  // comes.
  void RegisterBufferListener(DecoderInputBufferListener*) override {}
  void RegisterListener(EventListener*) override {}
  std::string GetStreamingProperty(const std::string&) override {
    Refuse("GetStreamingProperty");
    return {};
  }
  void SetStreamingProperty(const std::string&, const std::string&) override {
    Refuse("SetStreamingProperty");
  }
  bool GetDashStreamInfo(std::string&) override { return Refuse("GetDashStreamInfo"); }
  void SetNetworkSpeed(const std::string&) override { Refuse("SetNetworkSpeed"); }
  // Refuse's false does not fit this return type, so the error code is returned separately.
  ErrorType SetPlaybackRate(double) override {
    Refuse("SetPlaybackRate");
    return ErrorType::kInvalidOperation;
  }
  // No AddSource call succeeds, so there is never a source type to report.
  SourceType GetSourceType() override { return SourceType::kNone; }
  void SetResumeBufferingConfig() override { Refuse("SetResumeBufferingConfig"); }
  void SetSeekStartBufferingConfig() override { Refuse("SetSeekStartBufferingConfig"); }
  bool IsSeamlessSelectable(TrackType, int) override { return Refuse("IsSeamlessSelectable"); }
  bool GetLiveStatus() override { return false; }
  bool IsLowLatency() override { return false; }
  bool IsValidSeekPosition(uint64_t) override { return Refuse("IsValidSeekPosition"); }
  // Does not log, so frequent position updates leave no error lines.
  void UpdatePlayingTime(uint64_t) override {}
  unsigned int GetRendererHintA() override { return 0; }
  unsigned int GetRendererHintB() override { return 0; }
  bool SetMaxBandwidth(int) override { return Refuse("SetMaxBandwidth"); }
  bool GetMaxBandwidth(int&) override { return Refuse("GetMaxBandwidth"); }
  void SetCurrentLatency(int64_t) override {}
  void SetCatchUpRate(double) override {}
  int GetTrickPlayMode() override { return 2; }
  bool NeedPlayingTimeConversion() override { return false; }
  bool ConvertPlayingTime(uint64_t, uint64_t*) override { return Refuse("ConvertPlayingTime"); }
  // With no return value to signal failure, zeros are written so that the caller does not read
  // unset variables. Each pointer is checked by itself: passing null for one still fills the
  // other.
  void GetServerTime(uint64_t* server_time, uint64_t* start_time) override {
    if (server_time) *server_time = 0;
    if (start_time) *start_time = 0;
  }
  // Zero reads as nothing buffered; a null pointer is skipped.
  void GetMqHealth(uint64_t* buffered_ns) override {
    if (buffered_ns) *buffered_ns = 0;
  }
  void UpdateAttributes(PropertyMap) override {}
  int GetAvailableBitstreamCount() override { return 0; }
  void SetAppId(const std::string&) override {}
  bool IsResolutionCapable() override { return false; }

 private:
  // Returns a constant false so that a bool method can log and fail in one statement: Prepare()
  // logs "Prepare refused: no track source implementation available" and returns false.
  static bool Refuse(const char* operation) {
    LOG_ERROR("%s refused: no track source implementation available", operation);
    return false;
  }
};

}  // namespace

// Each call makes a separate object that the caller owns. The class is local to this file, so
// callers reach it only through the TrackSource interface.
TrackSource::Ptr CreateDefaultTrackSource() { return std::make_unique<RefusingTrackSource>(); }

}  // namespace internal
}  // namespace orvex
