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
#include "orvex/version.h"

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
//
// How to read the comments below (they describe the DASH player, kDASH):
// - States are the public State values; "prepared" means kReady, kPlaying or
//   kPaused. An operation called in a state it does not list is refused: it
//   logs the reason, changes nothing and returns false.
// - "Synchronous" operations have done their work when they return; false
//   then means refused or failed, with the player unchanged. Asynchronous
//   ones return true once the work has started; the outcome arrives through
//   the listener callback named.
// - Threads: unless a comment says otherwise, callbacks run on the player's
//   message thread, one at a time, in the order the events happened. The
//   three state callbacks (OnPrepareDone, OnChangeSourceDone,
//   OnStateChangedToPlaying) run on the thread that made the change, while
//   the player's state lock is held: do not call a state-changing operation
//   from them. Never call Stop, Close or destroy the player from a callback.
// - Operations may be called from any application thread; state-changing
//   ones are serialised. Close waits for calls still running on other
//   threads before it destroys the components; a call made while Open or
//   Close creates or destroys them is refused (false or an empty answer,
//   with an error line). Times are milliseconds.
// - Errors found later (network, decoding) arrive as OnError (the code) and
//   OnErrorMsg (a JSON text, see orvex/types/error.h), once per open.
class Orvex : private boost::noncopyable {
 public:
  using Ptr = std::unique_ptr<Orvex>;

  // The DASH player for kDASH; an empty pointer for any other type.
  static Ptr Create(PlayerType type);
  // The generic (non-DASH) player; defined by liborvex_kanvi.
  static Ptr Create();

  // Destroying a player stops and closes it first (joins every thread).
  virtual ~Orvex() = default;

  // kNone -> kIdle. Synchronous: creates the components for `uri` (a DASH
  // manifest, http(s):// or file://) and starts the message thread; nothing
  // is downloaded yet. False: not in kNone, or the components could not be
  // created. Register the listener before.
  virtual bool Open(const std::string& /*uri*/) { return false; }
  // kPlaying. Asynchronous: prepares `uri` as the next source, to be switched
  // to seamlessly; OnChangeSourceDone(ok) reports it. False: refused.
  virtual bool OpenNext(const std::string& /*uri*/) { return false; }
  // Any state; after Stop when playing. Synchronous: destroys the components
  // and returns once the state is kNone. False: the close was refused (also
  // when called from a callback run inside another call on this player).
  virtual bool Close() { return false; }
  // Any state; synchronous. Identifies the owning application in analytics.
  virtual void SetAppId(const std::string& /*app_id*/) {}
  virtual void SetAppInfo(const PlayerAppInfo& /*app_info*/) {}
  // Before Open; synchronous. In prebuffer mode the source's seek completion
  // is reported (OnSeekDone) instead of the renderer's.
  virtual void SetPrebufferMode(bool /*is_prebuffer_mode*/) {}
  // Prepared. Synchronous: stops the current source but keeps the renderer
  // (first half of a channel change); the state reads kIdle until
  // ChangeSource completes. False: refused.
  virtual bool StopSource() { return false; }
  // After StopSource (kIdle). Asynchronous: opens `uri` at `time_ms` on the
  // kept renderer and ends in kReady, paused there; OnChangeSourceDone(ok)
  // reports the outcome on the change's own thread (OnError with
  // kNetworkError when it does not finish within 90 s). False: refused.
  virtual bool ChangeSource(const std::string& /*uri*/, const SourceType /*source_type*/,
                            const ContentFormat /*format_type*/, const uint64_t /*time_ms*/,
                            const bool /*is_seamless*/) {
    return false;
  }
  // kIdle -> kReady. Synchronous: downloads the manifest, selects tracks and
  // prepares the renderer; returns the outcome (OnPrepareDone is also called,
  // on the calling thread). False: not kIdle, or preparing failed (OnError
  // and OnErrorMsg tell why).
  virtual bool Prepare() { return false; }
  // kIdle. Asynchronous: the same work on a task of the player;
  // OnPrepareDone(ok) reports the outcome on that task's thread. False: not
  // kIdle, or the task could not start. Stop ends a prepare in progress.
  // After Stop or Close (until the next Open) it is refused with false and an
  // error line, and OnPrepareDone is not called.
  virtual bool PrepareAsync() { return false; }
  // kReady or kPaused -> kPlaying. Synchronous; OnStateChangedToPlaying
  // follows on the calling thread. False: refused or the renderer failed.
  virtual bool Start() { return false; }
  // Any state after Open; synchronous. Ends the player's tasks, waits for a
  // prepare in progress, stops renderer and source; the state reads kIdle.
  // Only Close (or destruction) may follow. False: nothing to stop.
  virtual bool Stop() { return false; }
  // kReady or kPlaying -> kPaused. Synchronous. False: refused.
  virtual bool Pause() { return false; }
  // kPaused (or kReady) -> kPlaying. Synchronous; OnStateChangedToPlaying
  // follows. False: refused, or another reason (buffering) still holds the
  // pause.
  virtual bool Resume() { return false; }
  // Prepared. Asynchronous: true once the seek has started; OnSeekDone
  // reports its completion; GetPlayingTime reads `time_millisecond` until
  // then. False: outside the stream (on demand: beyond the duration) or a
  // seek already in progress. In kNone/kIdle the position is kept as the
  // start position of the coming prepare and true is returned.
  virtual bool Seek(const uint64_t /*time_millisecond*/) { return false; }
  // Prepared; synchronous. OnStopReachEvent(true) is called once playback
  // reaches `time_millisecond`.
  virtual void SetStopPosition(const uint64_t /*time_millisecond*/) {}
  // Prepared. Synchronous: releases the renderer's hardware, keeping what
  // GetMemento reports. False: refused.
  virtual bool Suspend() { return false; }
  // After Suspend. Synchronous: rebuilds the renderer and returns to
  // `target_state` (kReady, kPlaying or kPaused). False: refused or failed.
  virtual bool Restore(State /*target_state*/) { return false; }
  // After Open; synchronous. Fills `memento` (position, state, display,
  // buffer configuration, rate). False: null pointer or nothing open.
  virtual bool GetMemento(PlayerMemento* /*memento*/) { return false; }
  // Display and picture (synchronous; before prepare the value is kept and
  // applied when the renderer exists). False: refused by the renderer or an
  // unsupported value.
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
  // After Open; synchronous. False: no renderer to apply it to.
  virtual bool SetAudioMute(bool /*is_mute*/) { return false; }
  // After Open; synchronous; the map reaches the source at prepare. Keys
  // "total_buffer_size_in_time" (ms, 1..3600000) and
  // "total_buffer_size_in_byte" (1..1 GiB); other keys are passed on as they
  // are. False: not opened, or a value out of range (the map is unchanged).
  virtual bool SetBufferConfig(const std::pair<std::string, int>& /*config*/) { return false; }
  // Any state, any thread; never blocks on a running operation.
  virtual State GetState() { return State::kNone; }
  // Track queries: prepared (empty, 0 or "" before). Synchronous.
  virtual std::string GetTrackLanguageCode(TrackType /*type*/, int /*index*/) { return {}; }
  virtual int GetTrackCount(TrackType /*type*/) { return 0; }
  virtual std::vector<Track> GetTrackInfo() { return {}; }
  virtual std::vector<_CaptionTracks> GetCaptionTrackInfo() { return {}; }
  virtual std::vector<Track> GetActiveTrackInfo() { return {}; }
  // From kTrackSourceReady on; synchronous. False: not known yet. Live
  // streams report where the available window ends (the live edge), in the
  // playing time's terms; GetStreamingProperty("GET_LIVE_DURATION") gives
  // both ends as "<begin>|<end>".
  virtual bool GetDuration(int64_t* /*duration_in_milliseconds*/) { return false; }
  // Prepared; synchronous. While a seek runs: its target. False: no position.
  virtual bool GetPlayingTime(uint64_t* /*time_in_milliseconds*/) { return false; }
  // Any state; synchronous. False: the platform does not say.
  virtual bool GetTVYear(int& /*year*/) { return false; }
  // Not supported by the DASH player: returns false.
  virtual bool SetSilentSubtitle(bool /*onoff*/) { return false; }
  // Prepared. Synchronous for rates 0 < rate <= 2 (the renderer changes
  // rate); rates below 0 or above 2 start trick play, a task of timed
  // seeks. False: refused; the second form says why in `error`
  // (kInvalidParameter, kInvalidState, ...).
  virtual bool SetPlaybackRate(const double /*rate*/) { return false; }
  virtual bool SetPlaybackRate(const double /*rate*/, ErrorType* /*error*/) { return false; }
  // Prepared. Trick play by seeks at any rate. False: refused.
  virtual bool SetPlaybackRateBySeek(const double /*rate*/) { return false; }
  // Before prepare; synchronous. DRM of the coming prepare; OnDrmInitData
  // asks the application for the licence, DrmLicenseAcquiredDone answers.
  virtual void SetDrm(const drm::Property& /*property*/) {}
  virtual void DrmLicenseAcquiredDone(TrackType /*type*/) {}
  // Any state after Open; synchronous. Most keys only take effect at the
  // next prepare; GetStreamingProperty also asks the source ("IS_LIVE",
  // "GET_LIVE_DURATION", ...) and returns "" for an unknown key.
  virtual void SetStreamingProperty(const std::string& /*type*/, const std::string& /*value*/) {}
  virtual std::string GetStreamingProperty(const std::string& /*type*/) { return {}; }
  // Prepared. Synchronous: switches to track `index` of `type` (indices as
  // GetTrackInfo gives them). False: no such track or refused.
  virtual bool SelectTrack(TrackType /*type*/, int /*index*/) { return false; }
  // Once, before Open. The listener must outlive the player; `data` comes
  // back as the last argument of every callback.
  virtual void RegisterListener(EventListener* /*listener*/) {}
  virtual void RegisterListener(EventListener* /*listener*/, EventListener::UserData /*data*/) {}
  // Any state after Open; synchronous. Side-loads a subtitle file (WebVTT,
  // SRT); cues arrive through OnSubtitleData. False: no such file or refused.
  virtual bool SetSubtitlePath(const std::string& /*path*/) { return false; }
  // Does nothing in the DASH player.
  virtual void AdjustSubtitleSync(int /*sync_time_ms*/) {}
  virtual void SetVideoStillMode(const StillMode& /*type*/) {}
  virtual void SetWindowStandAloneMode() {}
  // Before prepare; synchronous. Languages (ISO 639) preferred when the
  // tracks are chosen. False: refused.
  virtual bool SetPreferredLanguage(TrackType /*type*/, const std::string& /*primary*/,
                                    const std::string& /*secondary*/,
                                    const std::string& /*tertiary*/) {
    return false;
  }
  // Returns false in the DASH player.
  virtual bool GetMALOGStatus() { return false; }
  // Prepared; synchronous. Turns a whole track type on or off (Activate
  // resumes it at the current position). False: refused.
  virtual bool Activate(TrackType /*type*/) { return false; }
  virtual bool Deactivate(TrackType /*type*/) { return false; }
  // Before prepare; synchronous. Hardware or software decoding per type.
  virtual bool SetCodecType(TrackType /*type*/, const PlayerCodecType& /*codec_type*/) {
    return false;
  }
  virtual void SetVideoFrameBufferType(DecodedVideoFrameBufferType /*type*/) {}
  virtual bool GetVirtualRscId(RscType /*type*/, int* /*virtual_id*/) { return false; }
  virtual bool SetAlternativeVideoResource(unsigned int /*rsc_type*/) { return false; }
  virtual bool SetAdvancedPictureQualityType(AdvPictureQualityType /*type*/) { return false; }
  // Not used by the DASH player: no effect.
  virtual void OpenSecInfoCb(int /*pid*/) {}
  virtual void OpenPesInfoCb(int /*pid*/) {}
  virtual void CloseSecInfo(int /*pid*/) {}
  virtual void ClosePesInfo(int /*pid*/) {}
  virtual bool SetAntiAcousticShock() { return false; }
  // After Open; synchronous. A JSON object with "max-bandwidth",
  // "mpegh-metadata" or "dash-stream-info"; GetData fills the members asked
  // for. False: not JSON, unknown key, or nothing open.
  virtual bool SetData(std::string /*json*/) { return false; }
  virtual bool GetData(std::string& /*json*/) { return false; }
  // After Open; synchronous. Volume 0 to 100. False: out of range or no
  // renderer.
  virtual bool SetVolume(int /*volume*/) { return false; }
  virtual bool GetVolume(int* /*volume*/) { return false; }
  virtual bool IsMuted() { return false; }
  // The operations below are not supported by the DASH player: they return
  // false and change nothing.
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
