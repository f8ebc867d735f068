/*
 * Implements the exported functions as thin calls through the handle registry. Each forwarding
 * function hands a lambda to Forward or ForwardVoid, which acquires the handle, runs the lambda on
 * the adapter and gives the count back on return. CreatePlayer and DestroyPlayer stand outside
 * this path: one puts a new adapter into the registry, the other takes it out and deletes it. No
 * lock is held while an adapter runs, so calls from several threads can be inside the same player
 * at once.
 */
#include "orvex_wrapper.h"

#include <utility>

#include "handle_registry.h"
#include "video_player_orvex.h"

// Forwards: what an operation accepts and returns is the player's rule. The
// one check here is that the handle is live, so that a null or destroyed
// handle is refused instead of dereferenced.

OrvexRef HandleForPlayer(VideoPlayerOrvex* player) {
  if (player == nullptr) return nullptr;
  // The lookup and Add lock separately. Add searches again under its own lock, so two threads
  // passing the same adapter still get one handle.
  OrvexRef handle = HandleRegistry::Instance().HandleOf(player);
  if (handle != nullptr) return handle;
  return HandleRegistry::Instance().Add(std::unique_ptr<VideoPlayerOrvex>(player));
}

// The pointer comes without a counted call, so DestroyPlayer does not wait for whoever is using
// it. It may be used only while the caller knows that the handle stays live.
VideoPlayerOrvex* PlayerFromHandle(OrvexRef player) {
  return HandleRegistry::Instance().Find(player);
}

namespace {

// Runs `call` on the adapter of a live handle; `refused` otherwise.
template <typename R, typename F>
R Forward(OrvexRef player, const char* name, R refused, F call) {
  // `use` lives until the function returns, after the result has been built, so the adapter cannot
  // be deleted during the call.
  HandleRegistry::Use use = HandleRegistry::Instance().Acquire(player, name);
  // R is deduced from the fallback and is also the return type. Passing -1 makes R an int, so the
  // fallback must have the type that the operation returns.
  if (!use) return refused;
  return call(*use.get());
}

// Separate from Forward because there is no fallback value to return: a refused call leaves only
// its log line.
template <typename F>
void ForwardVoid(OrvexRef player, const char* name, F call) {
  HandleRegistry::Use use = HandleRegistry::Instance().Acquire(player, name);
  if (use) call(*use.get());
}

}  // namespace

extern "C" {

OrvexRef CreatePlayer(orvex::PlayerType type) {
  // Owned here until the handle is made, so the early return below deletes an adapter without a
  // player.
  std::unique_ptr<VideoPlayerOrvex> adapter(new VideoPlayerOrvex(type));
  // A type neither factory knows yields no player; handing out a handle whose
  // every call would dereference nothing helps no host.
  if (!adapter->HasPlayer()) return nullptr;
  // Ownership passes through the raw pointer to the registry, so nothing here may use or delete
  // the adapter afterwards.
  return HandleForPlayer(adapter.release());
}

void DestroyPlayer(OrvexRef player) {
  // Returns before the registry is asked. For any other handle this call can block until calls on
  // other threads have returned, and the adapter is then deleted on the calling thread. A refused
  // Remove gives null, and nothing is deleted.
  if (player == nullptr) return;
  // Destroyed outside the registry's lock: the player's teardown may report,
  // and a callback calling back in finds the handle already refused.
  std::unique_ptr<VideoPlayerOrvex> adapter = HandleRegistry::Instance().Remove(player);
}

void RegisterListener(OrvexRef player, OrvexListener* listener, void* user_data) {
  // Capturing by reference is sound here and in the functions below because the lambda runs before
  // the function returns and is not stored. The table itself is not copied, only its address is
  // handed on.
  ForwardVoid(player, "RegisterListener", [&](VideoPlayerOrvex& p) { p.RegisterListener(listener, user_data); });
}

void UnregisterListener(OrvexRef player) {
  ForwardVoid(player, "UnregisterListener", [&](VideoPlayerOrvex& p) { p.UnregisterListener(); });
}

bool Open(OrvexRef player, const std::string& uri) {
  // False has two meanings, a refused handle or a failure reported by the player. Only the error
  // line in the log tells them apart. The name string is used for that line alone and should match
  // the function.
  return Forward(player, "Open", false,
                 [&](VideoPlayerOrvex& p) { return p.Open(uri); });
}

bool Close(OrvexRef player) {
  return Forward(player, "Close", false,
                 [&](VideoPlayerOrvex& p) { return p.Close(); });
}

bool StopSource(OrvexRef player) {
  return Forward(player, "StopSource", false,
                 [&](VideoPlayerOrvex& p) { return p.StopSource(); });
}

bool ChangeSource(OrvexRef player, const std::string& uri, const orvex::SourceType source_type,
                  const orvex::ContentFormat format_type, const uint64_t time_milliseconds,
                  const bool is_seamless) {
  return Forward(player, "ChangeSource", false,
                 [&](VideoPlayerOrvex& p) { return p.ChangeSource(uri, source_type, format_type, time_milliseconds, is_seamless); });
}

void SetAppId(OrvexRef player, const std::string& app_id) {
  ForwardVoid(player, "SetAppId", [&](VideoPlayerOrvex& p) { p.SetAppId(app_id); });
}

void SetAppInfo(OrvexRef player, const orvex::PlayerAppInfo& app_info) {
  ForwardVoid(player, "SetAppInfo", [&](VideoPlayerOrvex& p) { p.SetAppInfo(app_info); });
}

void SetDrm(OrvexRef player, const orvex::drm::Property& property) {
  ForwardVoid(player, "SetDrm", [&](VideoPlayerOrvex& p) { p.SetDrm(property); });
}

void SetPrebufferMode(OrvexRef player, bool is_prebuffer_mode) {
  ForwardVoid(player, "SetPrebufferMode", [&](VideoPlayerOrvex& p) { p.SetPrebufferMode(is_prebuffer_mode); });
}

bool SetBufferConfig(OrvexRef player, const std::pair<std::string, int>& config) {
  return Forward(player, "SetBufferConfig", false,
                 [&](VideoPlayerOrvex& p) { return p.SetBufferConfig(config); });
}

// A callback reported inside this call may call back in on the same handle. For handle 3 the
// thread's list grows from {3} to {3, 3} and the count from 1 to 2, and both fall back as the
// calls return.
bool Prepare(OrvexRef player) {
  return Forward(player, "Prepare", false,
                 [&](VideoPlayerOrvex& p) { return p.Prepare(); });
}

// The call is counted only until this function returns. Preparation that goes on afterwards does
// not hold up the wait in DestroyPlayer.
bool PrepareAsync(OrvexRef player) {
  return Forward(player, "PrepareAsync", false,
                 [&](VideoPlayerOrvex& p) { return p.PrepareAsync(); });
}

bool Start(OrvexRef player) {
  return Forward(player, "Start", false,
                 [&](VideoPlayerOrvex& p) { return p.Start(); });
}

// Nothing here puts calls in order. A Stop on one thread can enter the player while a Start is
// still running on another, so a host that needs an order must keep it itself.
bool Stop(OrvexRef player) {
  return Forward(player, "Stop", false,
                 [&](VideoPlayerOrvex& p) { return p.Stop(); });
}

bool Pause(OrvexRef player) {
  return Forward(player, "Pause", false,
                 [&](VideoPlayerOrvex& p) { return p.Pause(); });
}

bool Resume(OrvexRef player) {
  return Forward(player, "Resume", false,
                 [&](VideoPlayerOrvex& p) { return p.Resume(); });
}

// The time is unsigned and not range-checked here. A host that passes -1 sends
// 18446744073709551615 to the player.
bool Seek(OrvexRef player, const uint64_t time_millisecond) {
  return Forward(player, "Seek", false,
                 [&](VideoPlayerOrvex& p) { return p.Seek(time_millisecond); });
}

void SetStopPosition(OrvexRef player, const uint64_t time_millisecond) {
  ForwardVoid(player, "SetStopPosition", [&](VideoPlayerOrvex& p) { p.SetStopPosition(time_millisecond); });
}

bool SetPlaybackRate(OrvexRef player, const double speed) {
  return Forward(player, "SetPlaybackRate", false,
                 [&](VideoPlayerOrvex& p) { return p.SetPlaybackRate(speed); });
}

bool SetPlaybackRateBySeek(OrvexRef player, const double rate) {
  return Forward(player, "SetPlaybackRateBySeek", false,
                 [&](VideoPlayerOrvex& p) { return p.SetPlaybackRateBySeek(rate); });
}

bool Suspend(OrvexRef player) {
  return Forward(player, "Suspend", false,
                 [&](VideoPlayerOrvex& p) { return p.Suspend(); });
}

bool Restore(OrvexRef player, orvex::State state) {
  return Forward(player, "Restore", false,
                 [&](VideoPlayerOrvex& p) { return p.Restore(state); });
}

// The pointer is handed on without a null check, as in the other functions with pointer
// out-parameters.
bool GetMemento(OrvexRef player, orvex::PlayerMemento* memento) {
  return Forward(player, "GetMemento", false,
                 [&](VideoPlayerOrvex& p) { return p.GetMemento(memento); });
}

// The state is a snapshot: another thread or the player may change it as soon as this returns.
orvex::State GetState(OrvexRef player) {
  return Forward(player, "GetState", orvex::State::kNone,
                 [&](VideoPlayerOrvex& p) { return p.GetState(); });
}

// Check the result before reading the value. If the host preset the variable to 0 and the handle
// is refused, it still reads 0, which looks like a real duration.
bool GetDuration(OrvexRef player, int64_t* duration_in_milliseconds) {
  return Forward(player, "GetDuration", false,
                 [&](VideoPlayerOrvex& p) { return p.GetDuration(duration_in_milliseconds); });
}

bool GetPlayingTime(OrvexRef player, uint64_t* time_in_milliseconds) {
  return Forward(player, "GetPlayingTime", false,
                 [&](VideoPlayerOrvex& p) { return p.GetPlayingTime(time_in_milliseconds); });
}

// x, y, w and h are all ints, so swapping two of them still compiles. Keep the order the same
// here, in the lambda and in the adapter.
bool SetDisplay(OrvexRef player, const orvex::DisplayType& type, const uint32_t serface_id,
                const int x, const int y, const int w, const int h) {
  return Forward(player, "SetDisplay", false,
                 [&](VideoPlayerOrvex& p) { return p.SetDisplay(type, serface_id, x, y, w, h); });
}

bool SetDisplayMode(OrvexRef player, const orvex::DisplayMode& mode) {
  return Forward(player, "SetDisplayMode", false,
                 [&](VideoPlayerOrvex& p) { return p.SetDisplayMode(mode); });
}

bool SetDisplayRoi(OrvexRef player, const orvex::Geometry& roi) {
  return Forward(player, "SetDisplayRoi", false,
                 [&](VideoPlayerOrvex& p) { return p.SetDisplayRoi(roi); });
}

bool SetDisplayRotate(OrvexRef player, const orvex::DisplayRotation& rotate) {
  return Forward(player, "SetDisplayRotate", false,
                 [&](VideoPlayerOrvex& p) { return p.SetDisplayRotate(rotate); });
}

bool GetDisplayRotate(OrvexRef player, orvex::DisplayRotation* rotate) {
  return Forward(player, "GetDisplayRotate", false,
                 [&](VideoPlayerOrvex& p) { return p.GetDisplayRotate(rotate); });
}

// The reference reaches the player through the lambda, so the host's own variable is written. Read
// it only when the function returns true.
bool GetDisplayRotationSupport(OrvexRef player, bool& can_rotate) {
  return Forward(player, "GetDisplayRotationSupport", false,
                 [&](VideoPlayerOrvex& p) { return p.GetDisplayRotationSupport(can_rotate); });
}

// False can mean a refused handle as well as a device that does not rotate.
bool IsRotatableDevice(OrvexRef player) {
  return Forward(player, "IsRotatableDevice", false,
                 [&](VideoPlayerOrvex& p) { return p.IsRotatableDevice(); });
}

bool SetDisplayVisible(OrvexRef player, bool is_visible) {
  return Forward(player, "SetDisplayVisible", false,
                 [&](VideoPlayerOrvex& p) { return p.SetDisplayVisible(is_visible); });
}

void SetVideoFrameBufferType(OrvexRef player, const orvex::DecodedVideoFrameBufferType type) {
  ForwardVoid(player, "SetVideoFrameBufferType", [&](VideoPlayerOrvex& p) { p.SetVideoFrameBufferType(type); });
}

bool GetVirtualRscId(OrvexRef player, const orvex::RscType type, int* virtual_id) {
  return Forward(player, "GetVirtualRscId", false,
                 [&](VideoPlayerOrvex& p) { return p.GetVirtualRscId(type, virtual_id); });
}

// No clamping happens here, so the volume reaches the adapter exactly as the host gave it.
bool SetVolume(OrvexRef player, int volume) {
  return Forward(player, "SetVolume", false,
                 [&](VideoPlayerOrvex& p) { return p.SetVolume(volume); });
}

bool SetAudioMute(OrvexRef player, bool is_mute) {
  return Forward(player, "SetAudioMute", false,
                 [&](VideoPlayerOrvex& p) { return p.SetAudioMute(is_mute); });
}

// The fallback of -1 keeps a refused handle apart from a player with 0 tracks. A loop such as i =
// 0; i < count runs zero times for both.
int GetTrackCount(OrvexRef player, orvex::TrackType type) {
  return Forward(player, "GetTrackCount", -1,
                 [&](VideoPlayerOrvex& p) { return p.GetTrackCount(type); });
}

std::vector<orvex::Track> GetTrackInfo(OrvexRef player) {
  // The empty vector is built before the handle is looked up, on every call. An empty result alone
  // does not show whether the handle was refused.
  return Forward(player, "GetTrackInfo", std::vector<orvex::Track>(),
                 [&](VideoPlayerOrvex& p) { return p.GetTrackInfo(); });
}

std::vector<orvex::Track> GetActiveTrackInfo(OrvexRef player) {
  return Forward(player, "GetActiveTrackInfo", std::vector<orvex::Track>(),
                 [&](VideoPlayerOrvex& p) { return p.GetActiveTrackInfo(); });
}

std::string GetTrackLanguageCode(OrvexRef player, orvex::TrackType type, int index) {
  // The fallback has to be a std::string object. A plain "" would make R a const char*, and the
  // string returned by the lambda would not convert to it.
  return Forward(player, "GetTrackLanguageCode", std::string(),
                 [&](VideoPlayerOrvex& p) { return p.GetTrackLanguageCode(type, index); });
}

bool SelectTrack(OrvexRef player, orvex::TrackType type, int index) {
  return Forward(player, "SelectTrack", false,
                 [&](VideoPlayerOrvex& p) { return p.SelectTrack(type, index); });
}

bool Activate(OrvexRef player, const orvex::TrackType type) {
  return Forward(player, "Activate", false,
                 [&](VideoPlayerOrvex& p) { return p.Activate(type); });
}

bool Deactivate(OrvexRef player, const orvex::TrackType type) {
  return Forward(player, "Deactivate", false,
                 [&](VideoPlayerOrvex& p) { return p.Deactivate(type); });
}

bool SetSubtitlePath(OrvexRef player, const std::string& path) {
  return Forward(player, "SetSubtitlePath", false,
                 [&](VideoPlayerOrvex& p) { return p.SetSubtitlePath(path); });
}

bool SetSilentSubtitle(OrvexRef player, bool onoff) {
  return Forward(player, "SetSilentSubtitle", false,
                 [&](VideoPlayerOrvex& p) { return p.SetSilentSubtitle(onoff); });
}

// The three languages have the same type, so only their position tells them apart. The order must
// stay the same through the lambda.
bool SetPreferredLanguage(OrvexRef player, orvex::TrackType type,
                          const std::string& primary_language,
                          const std::string& secondary_language,
                          const std::string& tertiary_language) {
  return Forward(player, "SetPreferredLanguage", false,
                 [&](VideoPlayerOrvex& p) { return p.SetPreferredLanguage(type, primary_language, secondary_language, tertiary_language); });
}

void DrmLicenseAcquiredDone(OrvexRef player, orvex::TrackType type) {
  ForwardVoid(player, "DrmLicenseAcquiredDone", [&](VideoPlayerOrvex& p) { p.DrmLicenseAcquiredDone(type); });
}

void SetStreamingProperty(OrvexRef player, const std::string& type, const std::string& value) {
  ForwardVoid(player, "SetStreamingProperty", [&](VideoPlayerOrvex& p) { p.SetStreamingProperty(type, value); });
}

std::string GetStreamingProperty(OrvexRef player, const std::string& type) {
  return Forward(player, "GetStreamingProperty", std::string(),
                 [&](VideoPlayerOrvex& p) { return p.GetStreamingProperty(type); });
}

// The parameter is already a copy of the host's string, and the adapter takes its own by value.
// Because the parameter is const, it is copied again here and cannot be moved.
bool SetData(OrvexRef player, const std::string data) {
  return Forward(player, "SetData", false,
                 [&](VideoPlayerOrvex& p) { return p.SetData(data); });
}

// On a refused handle the string keeps its earlier contents, so a host reusing one string must
// check the result to avoid reading old data.
bool GetData(OrvexRef player, std::string& data) {
  return Forward(player, "GetData", false,
                 [&](VideoPlayerOrvex& p) { return p.GetData(data); });
}

}  // extern "C"
