#ifndef ORVEX_ORVEX_H_
#define ORVEX_ORVEX_H_

#include <boost/core/noncopyable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvex/appinfo.h"
#include "orvex/drm.h"
#include "orvex/eventlistener.h"
#include "orvex/track.h"
#include "orvex/types/buffer.h"
#include "orvex/types/display.h"
#include "orvex/types/error.h"
#include "orvex/types/picturequality.h"
#include "orvex/types/resource.h"
#include "orvex/types/source.h"
#include "orvex/types/streaming_message.h"

namespace orvex {

// Public player state.
enum class State : int {
  kNone = 0,              // no source opened, or closed
  kIdle = 1,              // opened; also while stopped or changing source
  kTypeFinderReady = 2,   // never reported by the DASH player
  kTrackSourceReady = 3,  // source prepared, renderer not yet
  kReady = 4,             // prepared
  kPlaying = 5,
  kPaused = 6,
};

// Snapshot for suspend/restore.
struct PlayerMemento {
  uint64_t playing_time = 0;  // ms
  State state = State::kNone;
  DisplayMode display_mode = DisplayMode::kLetterBox;
  DisplayType display_type = DisplayType::kNone;
  Geometry display_area;
  std::map<std::string, int> buffer_config;
  bool is_live = false;
  double current_playback_rate = 1.0;
  int aspect_radio_num = 0;
  int aspect_radio_den = 0;
};

// The player interface. Every operation has a body: operations a player does
// not support do nothing and return false. No operation throws.
class Orvex : private boost::noncopyable {
 public:
  using Ptr = std::unique_ptr<Orvex>;

  // The DASH player for kDASH; an empty pointer for any other type.
  static Ptr Create(PlayerType type);
  // The generic (non-DASH) player; defined by liborvex_kanvi.
  static Ptr Create();

  virtual ~Orvex() = default;

  virtual bool Open(const std::string& /*uri*/) { return false; }
  virtual bool OpenNext(const std::string& /*uri*/) { return false; }
  virtual bool Close() { return false; }
  virtual void SetAppId(const std::string& /*app_id*/) {}
  virtual void SetAppInfo(const PlayerAppInfo& /*app_info*/) {}
  virtual void SetPrebufferMode(bool /*is_prebuffer_mode*/) {}
  virtual bool StopSource() { return false; }
  virtual bool ChangeSource(const std::string& /*uri*/, const SourceType /*source_type*/,
                            const ContentFormat /*format_type*/, const uint64_t /*time_ms*/,
                            const bool /*is_seamless*/) {
    return false;
  }
  virtual bool Prepare() { return false; }
  virtual bool PrepareAsync() { return false; }
  virtual bool Start() { return false; }
  virtual bool Stop() { return false; }
  virtual bool Pause() { return false; }
  virtual bool Resume() { return false; }
  virtual bool Seek(const uint64_t /*time_millisecond*/) { return false; }
  virtual void SetStopPosition(const uint64_t /*time_millisecond*/) {}
  virtual bool Suspend() { return false; }
  virtual bool Restore(State /*target_state*/) { return false; }
  virtual bool GetMemento(PlayerMemento* /*memento*/) { return false; }
  virtual bool SetDisplay(const DisplayType& /*type*/, const uint32_t /*surface_id*/,
                          const int /*x*/, const int /*y*/, const int /*w*/, const int /*h*/) {
    return false;
  }
  virtual bool SetDisplay(const DisplayType& /*type*/, void* /*window*/) { return false; }
  virtual bool SetDisplayMode(const DisplayMode& /*mode*/) { return false; }
  virtual bool SetDisplayRoi(const Geometry& /*roi*/) { return false; }
  virtual bool SetDisplayRotate(const DisplayRotation& /*rotate*/) { return false; }
  virtual bool GetDisplayRotate(DisplayRotation* /*rotate*/) { return false; }
  virtual bool GetDisplayRotationSupport(bool& /*is_supported*/) { return false; }
  virtual bool IsRotatableDevice() { return false; }
  virtual bool SetDisplayVisible(bool /*is_visible*/) { return false; }
  virtual bool SetVideoRoi(const CropArea& /*area*/) { return false; }
  virtual bool SetAudioMute(bool /*is_mute*/) { return false; }
  virtual bool SetBufferConfig(const std::pair<std::string, int>& /*config*/) { return false; }
  virtual State GetState() { return State::kNone; }
  virtual std::string GetTrackLanguageCode(TrackType /*type*/, int /*index*/) { return {}; }
  virtual int GetTrackCount(TrackType /*type*/) { return 0; }
  virtual std::vector<Track> GetTrackInfo() { return {}; }
  virtual std::vector<_CaptionTracks> GetCaptionTrackInfo() { return {}; }
  virtual std::vector<Track> GetActiveTrackInfo() { return {}; }
  virtual bool GetDuration(int64_t* /*duration_in_milliseconds*/) { return false; }
  virtual bool GetPlayingTime(uint64_t* /*time_in_milliseconds*/) { return false; }
  virtual bool GetTVYear(int& /*year*/) { return false; }
  virtual bool SetSilentSubtitle(bool /*onoff*/) { return false; }
  virtual bool SetPlaybackRate(const double /*rate*/) { return false; }
  virtual bool SetPlaybackRate(const double /*rate*/, ErrorType* /*error*/) { return false; }
  virtual bool SetPlaybackRateBySeek(const double /*rate*/) { return false; }
  virtual void SetDrm(const drm::Property& /*property*/) {}
  virtual void DrmLicenseAcquiredDone(TrackType /*type*/) {}
  virtual void SetStreamingProperty(const std::string& /*type*/, const std::string& /*value*/) {}
  virtual std::string GetStreamingProperty(const std::string& /*type*/) { return {}; }
  virtual bool SelectTrack(TrackType /*type*/, int /*index*/) { return false; }
  virtual void RegisterListener(EventListener* /*listener*/) {}
  virtual void RegisterListener(EventListener* /*listener*/, EventListener::UserData /*data*/) {}
  virtual bool SetSubtitlePath(const std::string& /*path*/) { return false; }
  virtual void AdjustSubtitleSync(int /*sync_time_ms*/) {}
  virtual void SetVideoStillMode(const StillMode& /*type*/) {}
  virtual void SetWindowStandAloneMode() {}
  virtual bool SetPreferredLanguage(TrackType /*type*/, const std::string& /*primary*/,
                                    const std::string& /*secondary*/,
                                    const std::string& /*tertiary*/) {
    return false;
  }
  virtual bool GetMALOGStatus() { return false; }
  virtual bool Activate(TrackType /*type*/) { return false; }
  virtual bool Deactivate(TrackType /*type*/) { return false; }
  virtual bool SetCodecType(TrackType /*type*/, const PlayerCodecType& /*codec_type*/) {
    return false;
  }
  virtual void SetVideoFrameBufferType(DecodedVideoFrameBufferType /*type*/) {}
  virtual bool GetVirtualRscId(RscType /*type*/, int* /*virtual_id*/) { return false; }
  virtual bool SetAlternativeVideoResource(unsigned int /*rsc_type*/) { return false; }
  virtual bool SetAdvancedPictureQualityType(AdvPictureQualityType /*type*/) { return false; }
  virtual void OpenSecInfoCb(int /*pid*/) {}
  virtual void OpenPesInfoCb(int /*pid*/) {}
  virtual void CloseSecInfo(int /*pid*/) {}
  virtual void ClosePesInfo(int /*pid*/) {}
  virtual bool SetAntiAcousticShock() { return false; }
  virtual bool SetData(std::string /*json*/) { return false; }
  virtual bool GetData(std::string& /*json*/) { return false; }
  virtual bool SetVolume(int /*volume*/) { return false; }
  virtual bool GetVolume(int* /*volume*/) { return false; }
  virtual bool IsMuted() { return false; }
  virtual bool SetVideoCloneMode(bool /*enable*/) { return false; }
  virtual bool SetDisplayCloneModeRoi(const Geometry& /*src*/, const Geometry& /*dst*/) {
    return false;
  }
  virtual bool SwitchUri(int64_t /*param*/) { return false; }
  virtual bool SubscribeTimeline(const char* /*timeline_selector*/, bool /*subscribe*/) {
    return false;
  }
  virtual bool GetTimelinePlayPosition(const char* /*timeline_selector*/,
                                       unsigned int* /*units_per_tick*/,
                                       unsigned int* /*units_per_second*/,
                                       int64_t* /*content_time*/, bool* /*paused*/) {
    return false;
  }
  virtual bool SyncTimeline(const char* /*timeline_selector*/, int64_t /*content_time*/,
                            int64_t /*wallclock_time*/, int /*timeout*/) {
    return false;
  }
  virtual bool SetWallClock(const char* /*wallclock_url*/) { return false; }
  virtual bool SetMemoryBuffer(const void* /*data*/, int /*size*/) { return false; }

 protected:
  Orvex() = default;
};

}  // namespace orvex

#endif  // ORVEX_ORVEX_H_
