/*
 * Separates the code that controls playback from the implementation that fetches and demuxes the
 * media. CreateCompositor() hands the caller sole ownership of a source, which is then driven
 * through the control methods. Results come back along two paths: samples go to the registered
 * DecoderInputBufferListener, and the other reports go to the EventListener. Both arrive on
 * threads of the source, so a listener has to guard whatever state it shares with the thread that
 * makes the control calls.
 */
#ifndef TRACKSOURCE_TRACKSOURCE_H_
#define TRACKSOURCE_TRACKSOURCE_H_

#include <glib.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvex/drm.h"
#include "orvex/track.h"
#include "orvex/types/error.h"
#include "orvex/types/source.h"
#include "orvex/types/streaming_message.h"
#include "orvexcore/decoderinputbuffer.h"

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

namespace orvex {

// Fetches and demuxes a presentation and hands every sample to the registered
// DecoderInputBufferListener on its own streaming threads.
class TrackSource {
 public:
  using Ptr = std::unique_ptr<TrackSource>;
  using PropertyMap = std::map<std::string, std::string>;

  // Reports of the source, raised on the source's own threads.
  class EventListener {
   public:
    // Handlers have empty bodies, so a listener overrides just the reports it needs. The signature
    // must match exactly, or the empty base version keeps being called; marking handlers override
    // lets the compiler catch that.
    virtual ~EventListener() = default;
    virtual void OnError(const ErrorType& /*error_code*/) {}
    // Separate from OnError: overriding one does not receive the calls made to the other.
    virtual void OnErrorMsg(const ErrorType& /*error_code*/, const char* /*error_msg*/) {}
    virtual void OnAdaptiveStreamingControlEvent(const StreamingMessageType& /*type*/,
                                                 const MessageParam& /*msg*/) {}
    virtual void OnCueEvent(const char* /*cue_data*/) {}
    virtual void OnCDNInfo(const char* /*cdn_info*/) {}
    virtual void OnInteractiveAd(const char* /*ad_data*/) {}
    virtual void OnInteractiveAdDiscDetails(int /*disc_type*/, uint64_t /*time*/) {}
    virtual void OnADEventFromDash(const char* /*ad_data*/) {}
    virtual void OnDateRangeEvent(const char* /*date_range_data*/) {}
    virtual void OnStopSendingBuffer(uint64_t /*time_ms*/) {}
    virtual void OnCueOutContEvent(const char* /*cueout_cont_data*/) {}
    virtual void OnSwitchDoneEvent() {}
    virtual void OnSwitchDoneSeekEvent() {}
    virtual void OnBufferStatus(int /*percent*/) {}
    virtual void OnEos() {}
    virtual void OnDelayedLivePlayback(uint64_t /*time_ms*/) {}
    virtual void OnMAInfoEvent(GList* /*info*/) {}
    // The length travels in size, so a receiver should go by it rather than look for a terminating
    // zero.
    virtual void OnPesData(int /*pid*/, const char* /*data*/, int /*size*/) {}
    virtual void OnPSSHData(const StreamingMessageType& /*type*/, const MessageParam& /*msg*/) {}
    virtual void OnSectionData(int /*pid*/, const char* /*data*/, int /*size*/) {}
    virtual void OnChangeAudioTrack(const Track& /*track*/) {}
    virtual void OnChangeVideoTrack(const Track& /*track*/) {}
    virtual void OnDrmType(drm::Type /*type*/) {}
    virtual void OnSeekDone() {}
    // The element type is erased by void*, so the receiver has to agree with the source on the
    // layout before it casts and walks count entries.
    virtual void OnDashAudioPreselectionInfo(void* /*info*/, unsigned int /*count*/) {}
    // attr_list is passed by value as a unique_ptr, so the handler owns the list and it is freed
    // when the handler drops it. Check it for null before use.
    virtual void OnSubtitleData(const char* /*data*/, const int /*size*/,
                                const SubtitleType& /*type*/, const uint64_t /*duration*/,
                                std::unique_ptr<std::list<SubtitleAttr>> /*attr_list*/) {}
    virtual void OnExSubtitleTrackAdd(const std::string& /*path*/) {}
  };

  // Never null: the installed factory's source, else the GStreamer one.
  static Ptr CreateCompositor();

  // Virtual because Ptr deletes the concrete source through this base class.
  virtual ~TrackSource() = default;

  // The two overloads order their arguments differently: this one starts with the type and takes a
  // start time, the other starts with the URI and takes a content format instead.
  virtual bool AddSource(const SourceType& type, const std::string& uri,
                         const PropertyMap& properties, uint64_t start_time_ms) = 0;
  virtual bool AddSource(const std::string& uri, SourceType type, ContentFormat format,
                         const PropertyMap& properties) = 0;
  virtual void DeleteSource() = 0;
  virtual void StopSource() = 0;
  virtual void SetIniProperty(const std::map<std::string, bool>& properties) = 0;
  virtual bool Prepare() = 0;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;
  virtual bool Seek(uint64_t time_ms, double rate) = 0;
  virtual void SetStopPosition(uint64_t time_ms) = 0;
  virtual bool SelectTrack(TrackType type, int index, uint64_t time_ms) = 0;
  virtual void Flush(TrackType type) = 0;
  virtual std::vector<Track> GetTrackInfo() = 0;
  virtual std::vector<_CaptionTracks> GetCaptionTrackInfo() = 0;
  virtual void SetBufferConfig(const std::map<std::string, int>& config) = 0;
  virtual void SetPreferredLanguage(
      const std::map<TrackType, std::vector<std::string>>& languages) = 0;
  virtual void SetDrm(const drm::Property& property) = 0;
  // The bool is the only sign of failure, so check it before using *duration_ms.
  virtual bool GetDuration(int64_t* duration_ms) = 0;
  // Both Register calls take a raw pointer and so transfer no ownership: a listener has to outlive
  // the source's use of it.
  virtual void RegisterBufferListener(DecoderInputBufferListener* listener) = 0;
  virtual void RegisterListener(EventListener* listener) = 0;
  virtual std::string GetStreamingProperty(const std::string& key) = 0;
  virtual void SetStreamingProperty(const std::string& key, const std::string& value) = 0;
  virtual bool GetDashStreamInfo(std::string& info) = 0;
  virtual void SetNetworkSpeed(const std::string& value) = 0;
  virtual ErrorType SetPlaybackRate(double rate) = 0;
  virtual SourceType GetSourceType() = 0;
  virtual void SetResumeBufferingConfig() = 0;
  virtual void SetSeekStartBufferingConfig() = 0;
  virtual bool IsSeamlessSelectable(TrackType type, int active_index) = 0;
  virtual bool GetLiveStatus() = 0;
  virtual bool IsLowLatency() = 0;
  virtual bool IsValidSeekPosition(uint64_t time_ms) = 0;
  virtual void UpdatePlayingTime(uint64_t time_ms) = 0;
  virtual unsigned int GetRendererHintA() = 0;
  virtual unsigned int GetRendererHintB() = 0;
  // The limit is an int here, while abr::Caps holds a uint64_t in which 0 means none. A negative
  // value must not be converted unchecked: -1 would become 18446744073709551615.
  virtual bool SetMaxBandwidth(int bandwidth) = 0;
  virtual bool GetMaxBandwidth(int& bandwidth) = 0;
  virtual void SetCurrentLatency(int64_t latency_ms) = 0;
  virtual void SetCatchUpRate(double rate) = 0;
  virtual int GetTrickPlayMode() = 0;  // 2: trick play by seeking
  virtual bool NeedPlayingTimeConversion() = 0;
  virtual bool ConvertPlayingTime(uint64_t time_ms, uint64_t* converted_ms) = 0;
  // Returns nothing that could signal failure, so initialise both variables before the call.
  virtual void GetServerTime(uint64_t* server_time, uint64_t* start_time) = 0;
  // In nanoseconds, unlike the _ms parameters of the other calls: two seconds are 2000000000 here
  // and 2000 there.
  virtual void GetMqHealth(uint64_t* buffered_ns) = 0;
  // The map is taken by value, so later changes to the caller's map do not reach the source.
  virtual void UpdateAttributes(PropertyMap properties) = 0;
  virtual int GetAvailableBitstreamCount() = 0;
  virtual void SetAppId(const std::string& app_id) = 0;
  virtual bool IsResolutionCapable() = 0;
};

}  // namespace orvex

#pragma GCC visibility pop

#endif  // TRACKSOURCE_TRACKSOURCE_H_
