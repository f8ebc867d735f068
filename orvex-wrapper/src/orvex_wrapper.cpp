#include "orvex_wrapper.h"

#include "video_player_orvex.h"

// Pure forwards: what an operation accepts and returns is the player's rule,
// so nothing here validates, locks or logs.

OrvexRef HandleForPlayer(VideoPlayerOrvex* player) { return reinterpret_cast<OrvexRef>(player); }

VideoPlayerOrvex* PlayerFromHandle(OrvexRef player) {
  return reinterpret_cast<VideoPlayerOrvex*>(player);
}

extern "C" {

OrvexRef CreatePlayer(orvex::PlayerType type) {
  std::unique_ptr<VideoPlayerOrvex> adapter(new VideoPlayerOrvex(type));
  // A type neither factory knows yields no player; handing out a handle whose
  // every call would dereference nothing helps no host.
  if (!adapter->HasPlayer()) return nullptr;
  return HandleForPlayer(adapter.release());
}

void DestroyPlayer(OrvexRef player) {
  if (player == nullptr) return;
  delete PlayerFromHandle(player);
}

void RegisterListener(OrvexRef player, OrvexListener* listener, void* user_data) {
  PlayerFromHandle(player)->RegisterListener(listener, user_data);
}

void UnregisterListener(OrvexRef player) { PlayerFromHandle(player)->UnregisterListener(); }

bool Open(OrvexRef player, const std::string& uri) { return PlayerFromHandle(player)->Open(uri); }

bool Close(OrvexRef player) { return PlayerFromHandle(player)->Close(); }

bool StopSource(OrvexRef player) { return PlayerFromHandle(player)->StopSource(); }

bool ChangeSource(OrvexRef player, const std::string& uri, const orvex::SourceType source_type,
                  const orvex::ContentFormat format_type, const uint64_t time_milliseconds,
                  const bool is_seamless) {
  return PlayerFromHandle(player)->ChangeSource(uri, source_type, format_type, time_milliseconds,
                                                is_seamless);
}

void SetAppId(OrvexRef player, const std::string& app_id) {
  PlayerFromHandle(player)->SetAppId(app_id);
}

void SetAppInfo(OrvexRef player, const orvex::PlayerAppInfo& app_info) {
  PlayerFromHandle(player)->SetAppInfo(app_info);
}

void SetDrm(OrvexRef player, const orvex::drm::Property& property) {
  PlayerFromHandle(player)->SetDrm(property);
}

void SetPrebufferMode(OrvexRef player, bool is_prebuffer_mode) {
  PlayerFromHandle(player)->SetPrebufferMode(is_prebuffer_mode);
}

bool SetBufferConfig(OrvexRef player, const std::pair<std::string, int>& config) {
  return PlayerFromHandle(player)->SetBufferConfig(config);
}

bool Prepare(OrvexRef player) { return PlayerFromHandle(player)->Prepare(); }

bool PrepareAsync(OrvexRef player) { return PlayerFromHandle(player)->PrepareAsync(); }

bool Start(OrvexRef player) { return PlayerFromHandle(player)->Start(); }

bool Stop(OrvexRef player) { return PlayerFromHandle(player)->Stop(); }

bool Pause(OrvexRef player) { return PlayerFromHandle(player)->Pause(); }

bool Resume(OrvexRef player) { return PlayerFromHandle(player)->Resume(); }

bool Seek(OrvexRef player, const uint64_t time_millisecond) {
  return PlayerFromHandle(player)->Seek(time_millisecond);
}

void SetStopPosition(OrvexRef player, const uint64_t time_millisecond) {
  PlayerFromHandle(player)->SetStopPosition(time_millisecond);
}

bool SetPlaybackRate(OrvexRef player, const double speed) {
  return PlayerFromHandle(player)->SetPlaybackRate(speed);
}

bool SetPlaybackRateBySeek(OrvexRef player, const double rate) {
  return PlayerFromHandle(player)->SetPlaybackRateBySeek(rate);
}

bool Suspend(OrvexRef player) { return PlayerFromHandle(player)->Suspend(); }

bool Restore(OrvexRef player, orvex::State state) {
  return PlayerFromHandle(player)->Restore(state);
}

bool GetMemento(OrvexRef player, orvex::PlayerMemento* memento) {
  return PlayerFromHandle(player)->GetMemento(memento);
}

orvex::State GetState(OrvexRef player) { return PlayerFromHandle(player)->GetState(); }

bool GetDuration(OrvexRef player, int64_t* duration_in_milliseconds) {
  return PlayerFromHandle(player)->GetDuration(duration_in_milliseconds);
}

bool GetPlayingTime(OrvexRef player, uint64_t* time_in_milliseconds) {
  return PlayerFromHandle(player)->GetPlayingTime(time_in_milliseconds);
}

bool SetDisplay(OrvexRef player, const orvex::DisplayType& type, const uint32_t serface_id,
                const int x, const int y, const int w, const int h) {
  return PlayerFromHandle(player)->SetDisplay(type, serface_id, x, y, w, h);
}

bool SetDisplayMode(OrvexRef player, const orvex::DisplayMode& mode) {
  return PlayerFromHandle(player)->SetDisplayMode(mode);
}

bool SetDisplayRoi(OrvexRef player, const orvex::Geometry& roi) {
  return PlayerFromHandle(player)->SetDisplayRoi(roi);
}

bool SetDisplayRotate(OrvexRef player, const orvex::DisplayRotation& rotate) {
  return PlayerFromHandle(player)->SetDisplayRotate(rotate);
}

bool GetDisplayRotate(OrvexRef player, orvex::DisplayRotation* rotate) {
  return PlayerFromHandle(player)->GetDisplayRotate(rotate);
}

bool GetDisplayRotationSupport(OrvexRef player, bool& can_rotate) {
  return PlayerFromHandle(player)->GetDisplayRotationSupport(can_rotate);
}

bool IsRotatableDevice(OrvexRef player) { return PlayerFromHandle(player)->IsRotatableDevice(); }

bool SetDisplayVisible(OrvexRef player, bool is_visible) {
  return PlayerFromHandle(player)->SetDisplayVisible(is_visible);
}

void SetVideoFrameBufferType(OrvexRef player, const orvex::DecodedVideoFrameBufferType type) {
  PlayerFromHandle(player)->SetVideoFrameBufferType(type);
}

bool GetVirtualRscId(OrvexRef player, const orvex::RscType type, int* virtual_id) {
  return PlayerFromHandle(player)->GetVirtualRscId(type, virtual_id);
}

bool SetVolume(OrvexRef player, int volume) { return PlayerFromHandle(player)->SetVolume(volume); }

bool SetAudioMute(OrvexRef player, bool is_mute) {
  return PlayerFromHandle(player)->SetAudioMute(is_mute);
}

int GetTrackCount(OrvexRef player, orvex::TrackType type) {
  return PlayerFromHandle(player)->GetTrackCount(type);
}

std::vector<orvex::Track> GetTrackInfo(OrvexRef player) {
  return PlayerFromHandle(player)->GetTrackInfo();
}

std::vector<orvex::Track> GetActiveTrackInfo(OrvexRef player) {
  return PlayerFromHandle(player)->GetActiveTrackInfo();
}

std::string GetTrackLanguageCode(OrvexRef player, orvex::TrackType type, int index) {
  return PlayerFromHandle(player)->GetTrackLanguageCode(type, index);
}

bool SelectTrack(OrvexRef player, orvex::TrackType type, int index) {
  return PlayerFromHandle(player)->SelectTrack(type, index);
}

bool Activate(OrvexRef player, const orvex::TrackType type) {
  return PlayerFromHandle(player)->Activate(type);
}

bool Deactivate(OrvexRef player, const orvex::TrackType type) {
  return PlayerFromHandle(player)->Deactivate(type);
}

bool SetSubtitlePath(OrvexRef player, const std::string& path) {
  return PlayerFromHandle(player)->SetSubtitlePath(path);
}

bool SetSilentSubtitle(OrvexRef player, bool onoff) {
  return PlayerFromHandle(player)->SetSilentSubtitle(onoff);
}

bool SetPreferredLanguage(OrvexRef player, orvex::TrackType type,
                          const std::string& primary_language,
                          const std::string& secondary_language,
                          const std::string& tertiary_language) {
  return PlayerFromHandle(player)->SetPreferredLanguage(type, primary_language, secondary_language,
                                                        tertiary_language);
}

void DrmLicenseAcquiredDone(OrvexRef player, orvex::TrackType type) {
  PlayerFromHandle(player)->DrmLicenseAcquiredDone(type);
}

void SetStreamingProperty(OrvexRef player, const std::string& type, const std::string& value) {
  PlayerFromHandle(player)->SetStreamingProperty(type, value);
}

std::string GetStreamingProperty(OrvexRef player, const std::string& type) {
  return PlayerFromHandle(player)->GetStreamingProperty(type);
}

bool SetData(OrvexRef player, const std::string data) {
  return PlayerFromHandle(player)->SetData(data);
}

bool GetData(OrvexRef player, std::string& data) { return PlayerFromHandle(player)->GetData(data); }

}  // extern "C"
