#ifndef ORVEX_WRAPPER_VIDEO_PLAYER_ORVEX_H_
#define ORVEX_WRAPPER_VIDEO_PLAYER_ORVEX_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvex/orvex.h"
#include "orvex_wrapper.h"

// The object behind a handle: owns one player, forwards each C call to it, and
// is the player's listener, turning each event into one call of the host's
// table (on the thread the player reports from; no lock, no thread switch).
class ORVEX_WRAPPER_API VideoPlayerOrvex : public orvex::EventListener {
 public:
  // kDefault: the generic player; any other value goes to the DASH factory,
  // which yields nothing for values other than kDASH (see HasPlayer()).
  explicit VideoPlayerOrvex(orvex::PlayerType type);
  // Adopts an existing player (used to drive the adapter with a test player).
  explicit VideoPlayerOrvex(orvex::Orvex::Ptr player);
  ~VideoPlayerOrvex() override;

  VideoPlayerOrvex(const VideoPlayerOrvex&) = delete;
  VideoPlayerOrvex& operator=(const VideoPlayerOrvex&) = delete;

  bool HasPlayer() const { return orvex_player_ != nullptr; }

  // Stores the table, then registers with the player on the first call only:
  // the player accepts one registration in its lifetime, so a later call just
  // swaps the table and the first call's user_data stays the one delivered.
  void RegisterListener(OrvexListener* listener, void* user_data);
  // Forgets the table; the player's registration stays and events are dropped.
  void UnregisterListener();

  bool Open(const std::string& uri);
  bool Close();
  bool StopSource();
  bool ChangeSource(const std::string& uri, const orvex::SourceType source_type,
                    const orvex::ContentFormat format_type, const uint64_t time_milliseconds,
                    const bool is_seamless);
  void SetAppId(const std::string& app_id);
  void SetAppInfo(const orvex::PlayerAppInfo& app_info);
  void SetDrm(const orvex::drm::Property& property);
  void SetPrebufferMode(bool is_prebuffer_mode);
  bool SetBufferConfig(const std::pair<std::string, int>& config);
  bool Prepare();
  bool PrepareAsync();
  bool Start();
  bool Stop();
  bool Pause();
  bool Resume();
  bool Seek(const uint64_t time_millisecond);
  void SetStopPosition(const uint64_t time_millisecond);
  bool SetPlaybackRate(const double speed);
  bool SetPlaybackRateBySeek(const double rate);
  bool Suspend();
  bool Restore(orvex::State state);
  bool GetMemento(orvex::PlayerMemento* memento);
  orvex::State GetState();
  bool GetDuration(int64_t* duration_in_milliseconds);
  bool GetPlayingTime(uint64_t* time_in_milliseconds);
  bool SetDisplay(const orvex::DisplayType& type, const uint32_t serface_id, const int x,
                  const int y, const int w, const int h);
  bool SetDisplayMode(const orvex::DisplayMode& mode);
  bool SetDisplayRoi(const orvex::Geometry& roi);
  bool SetDisplayRotate(const orvex::DisplayRotation& rotate);
  bool GetDisplayRotate(orvex::DisplayRotation* rotate);
  bool GetDisplayRotationSupport(bool& can_rotate);
  bool IsRotatableDevice();
  bool SetDisplayVisible(bool is_visible);
  void SetVideoFrameBufferType(const orvex::DecodedVideoFrameBufferType type);
  bool GetVirtualRscId(const orvex::RscType type, int* virtual_id);
  bool SetVolume(int volume);
  bool SetAudioMute(bool is_mute);
  int GetTrackCount(orvex::TrackType type);
  std::vector<orvex::Track> GetTrackInfo();
  std::vector<orvex::Track> GetActiveTrackInfo();
  std::string GetTrackLanguageCode(orvex::TrackType type, int index);
  bool SelectTrack(orvex::TrackType type, int index);
  bool Activate(const orvex::TrackType type);
  bool Deactivate(const orvex::TrackType type);
  bool SetSubtitlePath(const std::string& path);
  bool SetSilentSubtitle(bool onoff);
  bool SetPreferredLanguage(orvex::TrackType type, const std::string& primary_language,
                            const std::string& secondary_language,
                            const std::string& tertiary_language);
  void DrmLicenseAcquiredDone(orvex::TrackType type);
  void SetStreamingProperty(const std::string& type, const std::string& value);
  std::string GetStreamingProperty(const std::string& type);
  bool SetData(std::string data);
  bool GetData(std::string& data);

  // orvex::EventListener
  void OnError(const orvex::ErrorType& error_code, UserData userdata) override;
  void OnErrorMsg(const orvex::ErrorType& error_code, const char* error_msg,
                  UserData userdata) override;
  void OnBufferStatus(const int percent, UserData userdata) override;
  void OnResourceConflicted(UserData userdata) override;
  void OnEos(UserData userdata) override;
  void OnClosedCaptionData(std::unique_ptr<char[]> data, const int size,
                           UserData userdata) override;
  void OnAdaptiveStreamingControlEvent(const orvex::StreamingMessageType& type,
                                       const orvex::MessageParam& msg, UserData userdata) override;
  void OnCueEvent(const char* cue_data, UserData userdata) override;
  void OnDateRangeEvent(const char* date_range_data, UserData userdata) override;
  void OnStopReachEvent(bool stop_reach, UserData userdata) override;
  void OnCueOutContEvent(const char* cueout_cont_data, UserData userdata) override;
  void OnPrepareDone(bool ret, UserData userdata) override;
  void OnSeekDone(UserData userdata) override;
  void OnChangeSourceDone(bool ret, UserData userdata) override;
  void OnSubtitleData(std::unique_ptr<char[]> data, const int size, const orvex::SubtitleType& type,
                      const uint64_t duration, orvex::SubtitleAttrListPtr attr_list,
                      UserData userdata) override;
  void OnStateChangedToPlaying(UserData userdata) override;
  void OnDrmInitData(int* drmhandle, unsigned int len, unsigned char* psshdata,
                     orvex::TrackType type, UserData userdata) override;
  void OnDrmType(orvex::drm::Type drmtype, UserData userdata) override;

 private:
  orvex::Orvex::Ptr orvex_player_;
  // Written on the host's thread, read on the player's threads: single
  // atomic loads and stores, no lock.
  std::atomic<OrvexListener*> listener_{nullptr};
  // Touched only by RegisterListener, on the host's thread.
  bool registered_at_player_ = false;
};

// HandleForPlayer registers the adapter as a live handle and takes ownership
// (DestroyPlayer deletes it); the same adapter always yields the same handle.
// PlayerFromHandle gives the adapter of a live handle, null for any other.
ORVEX_WRAPPER_API OrvexRef HandleForPlayer(VideoPlayerOrvex* player);
ORVEX_WRAPPER_API VideoPlayerOrvex* PlayerFromHandle(OrvexRef player);

#endif  // ORVEX_WRAPPER_VIDEO_PLAYER_ORVEX_H_
