/*
 * Splits rendering into a concrete front that the player calls and an abstract backend that does
 * the work. Tracks, samples and display or audio settings go down through the adapter to the one
 * backend it owns, while results, errors and subtitle data come back through the registered
 * EventListener. The two classes lean on each other: the adapter holds a pointer to the backend,
 * and the backend borrows the adapter's nested enums and listener type. A new operation therefore
 * needs a method in both classes and an implementation in each concrete backend.
 */
#ifndef ORVEXCORE_TRACKRENDERER_ADAPTER_H_
#define ORVEXCORE_TRACKRENDERER_ADAPTER_H_

#include <boost/any.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvex/appinfo.h"
#include "orvex/drm.h"
#include "orvex/track.h"
#include "orvex/types/display.h"
#include "orvex/types/error.h"
#include "orvex/types/picturequality.h"
#include "orvex/types/resource.h"
#include "orvexcore/decoderinputbuffer.h"

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

namespace orvex {

// Declared ahead because the adapter comes first and needs just a pointer to it, whereas the
// backend needs the complete adapter for its type aliases.
class TrackRendererBackend;

// Decodes and presents the tracks the player hands it. A thin, non-virtual
// front over a backend (GStreamer by default; tests install their own through
// orvexcore/trackrenderer_testing.h).
class TrackRendererAdapter {
 public:
  using Ptr = std::unique_ptr<TrackRendererAdapter>;

  // The values are explicit and have gaps, so give a new entry its own number. An unnumbered one
  // placed after kVideoQueueMaxByte would become 7 and collide with kAudioQueueMaxByte.
  enum class Attribute : int {
    kVideoQueueMaxByte = 6,
    kAudioQueueMaxByte = 7,
    kDisplayRotationSupport = 12,
    kWindowStandAloneMode = 19,
    kSourceHintA = 20,
    kStartTime = 25,
    kAlternativeVideoResource = 27,
    kDecoderSeamlessMode = 28,
    kSourceHintB = 29,
    kResolutionCapability = 30,
    kPrepareMarker = 32,
  };

  // The detailed outcome of SubmitPacket2(), delivered through its status pointer beside the bool
  // result.
  enum class SubmitStatus : int { kNotPrepared, kHold, kFull, kSuccess, kDrop };
  enum class EventType : int { kNone, kResolutionChanged };
  // len is a field of its own and is not derived from data, so whoever fills a message sets both.
  struct EventMsg {
    std::string data;
    uint64_t len = 0;
  };
  enum class BufferStatus : int { kUnderrun, kOverrun };
  enum class LatencyStatus : int { kLow, kMid, kHigh };

  // Resources taken away: the only state value the player tests.
  static constexpr int kStateResourceConflicted = 2;

  // Each callback has an empty body, so a listener overrides just the ones it needs. Mark
  // overrides with "override": a signature that differs slightly would otherwise compile as a new
  // function and never be called.
  class EventListener {
   public:
    virtual ~EventListener() = default;
    virtual void OnError(const ErrorType& /*error_code*/) {}
    virtual void OnErrorMsg(const ErrorType& /*error_code*/, char* /*error_msg*/) {}
    virtual void OnResourceConflicted() {}
    virtual void OnSeekDone() {}
    virtual void OnEos() {}
    virtual void OnEvent(const EventType& /*event*/, const EventMsg& /*msg*/) {}
    // The listener sees the sample by const reference and cannot take it over. Overriding one
    // OnSubtitleData overload hides the other when it is called through the derived type.
    virtual void OnSubtitleData(const DecoderInputBuffer::Ptr& /*buf*/,
                                const SubtitleType& /*type*/) {}
    // Ownership of attr_list passes to the callee, so the list is freed on return unless the
    // listener moves it elsewhere. The length of data is given by size; do not count on a
    // terminator.
    virtual void OnSubtitleData(const char* /*data*/, const int /*size*/,
                                const SubtitleType& /*type*/, const uint64_t /*duration*/,
                                std::unique_ptr<std::list<SubtitleAttr>> /*attr_list*/) {}
    virtual void OnClosedCaptionData(const char* /*data*/, const int /*size*/) {}
    virtual void OnDrmInitData(int* /*drmhandle*/, unsigned int /*len*/,
                               unsigned char* /*psshdata*/, TrackType /*type*/) {}
    virtual void OnBufferStatus(const TrackType& /*type*/, const BufferStatus& /*status*/) {}
    virtual void OnSeekData(const TrackType& /*type*/, const uint64_t /*offset*/) {}
    virtual void OnFlushDone() {}
    virtual void OnFirstDecodingDone() {}
    virtual void OnVideoDecoderUnderrun() {}
    virtual void OnVideoLatencyStatus(const LatencyStatus& /*status*/) {}
    virtual void OnAudioLatencyStatus(const LatencyStatus& /*status*/) {}
    virtual void OnVideoHighLatency() {}
    virtual void OnAudioHighLatency() {}
    virtual void OnMultiviewStartVideo() {}
    virtual void OnMultiviewStopVideo() {}
    virtual void OnMetadataUpdated(const char* /*data*/, const unsigned int /*size*/) {}
  };

  // Never null: the installed factory's backend, else the GStreamer one.
  static Ptr Create();
  // Takes sole ownership of the backend, which lives as long as the adapter.
  explicit TrackRendererAdapter(std::unique_ptr<TrackRendererBackend> backend);
  // Must be defined where TrackRendererBackend is complete, because destroying the unique_ptr
  // deletes it. A defaulted body here would not compile.
  ~TrackRendererAdapter();
  TrackRendererAdapter(const TrackRendererAdapter&) = delete;
  TrackRendererAdapter& operator=(const TrackRendererAdapter&) = delete;

  // True when the renderer itself plays at another rate; false when rate
  // changes have to be made by seeking. Fixed for the adapter's lifetime.
  const bool rate_change_capable;

  // A raw pointer passes no ownership, so the listener has to stay alive while callbacks can still
  // reach it.
  void RegisterListener(EventListener* listener);
  bool SetTrack(const std::vector<Track>& tracks);
  void SetIniProperty(const std::map<std::string, bool>& properties);
  // The value is type-erased, and boost::any_cast matches the exact type: a value stored as int
  // cannot be read as unsigned int. Caller and backend must agree on the type for each attribute.
  void SetAttribute(const Attribute& attr, const boost::any& value);
  void GetAttribute(const Attribute& attr, boost::any* value);

  bool Prepare();
  bool Start();
  bool Stop();
  bool Pause();
  bool Resume();
  // The backend has just the three-argument Seek, so this overload has to choose audio_mute before
  // forwarding.
  bool Seek(uint64_t time_ms, double playback_rate);
  bool Seek(uint64_t time_ms, double playback_rate, bool audio_mute);
  bool SetPlaybackRate(double playback_rate, bool audio_mute);
  bool GetPlayingTime(uint64_t* time_ms);
  bool Activate(TrackType type, const Track& track);
  bool Deactivate(TrackType type);
  bool Flush(TrackType type);
  // The const reference leaves the sample with the caller, so after kFull or kHold the same one
  // can be offered again.
  bool SubmitPacket2(const DecoderInputBuffer::Ptr& data, SubmitStatus* status);
  // A plain int rather than an enum; compare it with kStateResourceConflicted.
  int GetState();
  // Each ratio travels as a numerator and denominator, so a 16:9 display aspect is dar_num 16 and
  // dar_den 9.
  void SetVideoParDar(uint64_t time_ms, uint32_t par_num, uint32_t par_den, uint32_t dar_num,
                      uint32_t dar_den, int reset);

  // The target is either a surface id with a rectangle, as here, or a window pointer without one,
  // as in the next overload.
  bool SetDisplay(const DisplayType& type, uint32_t surface_id, int x, int y, int w, int h);
  bool SetDisplay(const DisplayType& type, void* window);
  bool SetDisplayMode(const DisplayMode& mode);
  bool SetDisplayRoi(const Geometry& roi);
  bool SetDisplayRotate(const DisplayRotation& rotate);
  bool GetDisplayRotate(DisplayRotation* rotate);
  bool SetDisplayVisible(bool is_visible);
  bool GetDisplay(DisplayType* type, Geometry* area);
  bool GetDisplayMode(DisplayMode* mode);
  bool SetVideoRoi(const CropArea& area);
  bool SetVideoStillMode(const StillMode& type);
  bool SetAdvancedPictureQualityType(const AdvPictureQualityType& type);
  bool SetAudioMute(bool is_mute);
  bool SetVolume(int volume);
  bool GetVolume(int* volume);
  bool SetAntiAcousticShock();
  bool GetVirtualRscId(const RscType type, int* virtual_id);
  bool SetMpegHMetadata(std::string metadata);
  // Fills the caller's string through a reference, unlike the other getters here, which write
  // through pointers.
  bool GetMpegHMetadata(std::string& metadata);
  bool SetDrm(const drm::Property& property);
  void DrmLicenseAcquiredDone(TrackType type);
  void SetAppId(const std::string& app_id);
  void SetAppInfo(const PlayerAppInfo& app_info);

 private:
  std::unique_ptr<TrackRendererBackend> backend_;
};

// What a renderer implementation provides; the adapter forwards to it.
class TrackRendererBackend {
 public:
  using Attribute = TrackRendererAdapter::Attribute;
  using SubmitStatus = TrackRendererAdapter::SubmitStatus;
  using EventListener = TrackRendererAdapter::EventListener;

  // Virtual because the adapter deletes the implementation through a pointer to this base.
  virtual ~TrackRendererBackend() = default;
  // The adapter exposes the capability as a const member set at construction, so an answer that
  // changed later would not reach the player.
  virtual bool RateChangeCapable() const = 0;

  // Everything from here down is pure virtual, so a backend, including one made for tests, must
  // implement it all before it can be instantiated.
  virtual void RegisterListener(EventListener* listener) = 0;
  virtual bool SetTrack(const std::vector<Track>& tracks) = 0;
  virtual void SetIniProperty(const std::map<std::string, bool>& properties) = 0;
  virtual void SetAttribute(const Attribute& attr, const boost::any& value) = 0;
  virtual void GetAttribute(const Attribute& attr, boost::any* value) = 0;
  virtual bool Prepare() = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;
  // The single seek entry point: both adapter overloads have to arrive here with audio_mute
  // decided.
  virtual bool Seek(uint64_t time_ms, double playback_rate, bool audio_mute) = 0;
  virtual bool SetPlaybackRate(double playback_rate, bool audio_mute) = 0;
  virtual bool GetPlayingTime(uint64_t* time_ms) = 0;
  virtual bool Activate(TrackType type, const Track& track) = 0;
  virtual bool Deactivate(TrackType type) = 0;
  virtual bool Flush(TrackType type) = 0;
  // An implementation cannot keep the DecoderInputBuffer itself; to hold the media past the call
  // it needs its own GstBuffer reference.
  virtual bool SubmitPacket2(const DecoderInputBuffer::Ptr& data, SubmitStatus* status) = 0;
  virtual int GetState() = 0;
  virtual void SetVideoParDar(uint64_t time_ms, uint32_t par_num, uint32_t par_den,
                              uint32_t dar_num, uint32_t dar_den, int reset) = 0;
  virtual bool SetDisplay(const DisplayType& type, uint32_t surface_id, int x, int y, int w,
                          int h) = 0;
  virtual bool SetDisplay(const DisplayType& type, void* window) = 0;
  virtual bool SetDisplayMode(const DisplayMode& mode) = 0;
  virtual bool SetDisplayRoi(const Geometry& roi) = 0;
  virtual bool SetDisplayRotate(const DisplayRotation& rotate) = 0;
  virtual bool GetDisplayRotate(DisplayRotation* rotate) = 0;
  virtual bool SetDisplayVisible(bool is_visible) = 0;
  virtual bool GetDisplay(DisplayType* type, Geometry* area) = 0;
  virtual bool GetDisplayMode(DisplayMode* mode) = 0;
  virtual bool SetVideoRoi(const CropArea& area) = 0;
  virtual bool SetVideoStillMode(const StillMode& type) = 0;
  virtual bool SetAdvancedPictureQualityType(const AdvPictureQualityType& type) = 0;
  virtual bool SetAudioMute(bool is_mute) = 0;
  virtual bool SetVolume(int volume) = 0;
  virtual bool GetVolume(int* volume) = 0;
  virtual bool SetAntiAcousticShock() = 0;
  virtual bool GetVirtualRscId(const RscType type, int* virtual_id) = 0;
  virtual bool SetMpegHMetadata(std::string metadata) = 0;
  virtual bool GetMpegHMetadata(std::string& metadata) = 0;
  virtual bool SetDrm(const drm::Property& property) = 0;
  virtual void DrmLicenseAcquiredDone(TrackType type) = 0;
  virtual void SetAppId(const std::string& app_id) = 0;
  virtual void SetAppInfo(const PlayerAppInfo& app_info) = 0;
};

}  // namespace orvex

#pragma GCC visibility pop

#endif  // ORVEXCORE_TRACKRENDERER_ADAPTER_H_
