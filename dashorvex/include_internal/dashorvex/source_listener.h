#ifndef DASHORVEX_SOURCE_LISTENER_H_
#define DASHORVEX_SOURCE_LISTENER_H_

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "dashorvex/listener_context.h"
#include "tracksource/tracksource.h"

namespace orvex {

// Receives the track source's reports on the source's own threads and turns
// each into a direct listener call, a queued message or an action on the
// player. Holds only a pointer back to its player, which outlives it.
class DSourceEventListener : public TrackSource::EventListener {
 public:
  using TaskId = DTaskSet::TaskId;

  explicit DSourceEventListener(const DListenerContext& context) : ctx_(context) {}
  ~DSourceEventListener() override = default;
  DSourceEventListener(const DSourceEventListener&) = delete;
  DSourceEventListener& operator=(const DSourceEventListener&) = delete;

  void OnError(const ErrorType& error_code) override;
  void OnErrorMsg(const ErrorType& error_code, const char* error_msg) override;
  void OnAdaptiveStreamingControlEvent(const StreamingMessageType& type,
                                       const MessageParam& msg) override;
  void OnADEventFromDash(const char* ad_data) override;
  void OnStopSendingBuffer(uint64_t time_ms) override;
  void OnBufferStatus(int percent) override;
  void OnEos() override;
  void OnDelayedLivePlayback(uint64_t time_ms) override;
  void OnChangeAudioTrack(const Track& track) override;
  void OnChangeVideoTrack(const Track& track) override;
  void OnDrmType(drm::Type type) override;
  void OnSeekDone() override;
  void OnDashAudioPreselectionInfo(void* info, unsigned int count) override;
  void OnSubtitleData(const char* data, const int size, const SubtitleType& type,
                      const uint64_t duration,
                      std::unique_ptr<std::list<SubtitleAttr>> attr_list) override;
  void OnExSubtitleTrackAdd(const std::string& path) override;

 private:
  // The type-specific work of OnAdaptiveStreamingControlEvent.
  void HandleBitrateChange_(const std::string& text);
  void HandleConfigLowLatency_(const std::string& text);
  void HandleParDarChange_(const std::string& text);
  // Deactivate, flush and reactivate one track type on a source track change.
  void SwitchTrack_(TrackType type, const Track& track);
  // Stops a renderer that has lost its resources; runs on every error report.
  void StopRendererIfResourcesLost_();

  const DListenerContext& ctx_;
};

}  // namespace orvex

#endif  // DASHORVEX_SOURCE_LISTENER_H_
