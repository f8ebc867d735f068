#ifndef ORVEX_WRAPPER_ORVEX_WRAPPER_H_
#define ORVEX_WRAPPER_ORVEX_WRAPPER_H_

// Flat API over an opaque player handle, for host processes (TV daemons).
//
// The functions are exported under their plain, unmangled names but take and
// return standard-library types, so a host must be built against the same
// standard library as this library.
//
// Every function except CreatePlayer and DestroyPlayer forwards to the player
// operation of the same name and returns its result unchanged.
//
// Handles: a handle is live from CreatePlayer until DestroyPlayer. The library
// keeps a registry of live handles and never dereferences any other value: a
// null, destroyed or made-up handle is refused with an error line in the log
// and the function answers false, -1 (GetTrackCount), State::kNone
// (GetState), an empty string or vector, or does nothing (void functions);
// out-parameters are left untouched. Handles are numbers that are never
// reused, so a destroyed handle cannot reach a player created later.
// DestroyPlayer refuses the handle for every later call at once, then waits
// for calls still running on it on other threads before destroying the
// player; a DestroyPlayer called from within a call on the same handle (from
// a callback reported inside that call) is refused and leaves it live.
//
// Callbacks: after RegisterListener, each player event calls one field of the
// host's OrvexListener on the thread the player reports it from (mostly the
// player's message thread). A null field drops its event. The table and
// whatever user_data points to must stay valid until DestroyPlayer returns,
// because a callback already under way may still run after
// UnregisterListener returns. closed_caption_data_callback and
// state_changed_to_playing_callback are never called: the change to playing
// arrives through playing_callback, on every transition into playing (so
// several times for one Start when buffering after a seek or a track change
// pauses and resumes the player; see OnStateChangedToPlaying in
// orvex/eventlistener.h).

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvex/orvex.h"

// Never defined: gives handles a pointer type of their own.
struct Orvex;
typedef struct Orvex* OrvexRef;

// One subtitle attribute as the host sees it. `value` encodes the attribute's
// value by its type: for int, unsigned int and float attributes it holds the
// 32-bit pattern of the value itself (decode by `type`); for text attributes it
// points to a NUL-terminated copy that is valid only during the callback;
// for an unsupported value type it is null.
struct SubtitleAttribute {
  SubtitleAttribute(orvex::SubtitleAttrType type_in, uint32_t start_time_in, uint32_t stop_time_in,
                    const void* value_in, int extsub_index_in)
      : type(type_in),
        start_time(start_time_in),
        stop_time(stop_time_in),
        value(value_in),
        extsub_index(extsub_index_in) {}
  const orvex::SubtitleAttrType type;
  const uint32_t start_time;
  const uint32_t stop_time;
  const void* const value;
  const int extsub_index;
};
typedef std::list<SubtitleAttribute> SubtitleAttributeList;
typedef std::unique_ptr<SubtitleAttributeList> SubtitleAttributeListPtr;

typedef void (*OnPlayerPrepared)(bool ret, void* user_data);
typedef void (*OnPlayerSeekCompleted)(void* user_data);
typedef void (*OnPlayerResourceConflicted)(void* user_data);
typedef void (*OnPlayerBuffering)(int percent, void* user_data);
typedef void (*OnPlayerCompleted)(void* user_data);
typedef void (*OnPlayerPlaying)(void* user_data);
typedef void (*OnPlayerError)(const orvex::ErrorType& error_code, void* user_data);
typedef void (*OnPlayerErrorMessage)(const orvex::ErrorType& error_code, const char* error_msg,
                                     void* user_data);
typedef void (*OnPlayerAdaptiveStreamingControl)(const orvex::StreamingMessageType& type,
                                                 const orvex::MessageParam& msg, void* user_data);
typedef void (*OnPlayerDrmInitData)(int* drmhandle, unsigned int len, unsigned char* psshdata,
                                    orvex::TrackType type, void* user_data);
typedef void (*OnPlayerClosedCaptionData)(std::unique_ptr<char[]> data, int size, void* user_data);
typedef void (*OnPlayerCueEvent)(const char* data, void* user_data);
typedef void (*OnPlayerDateRangeEvent)(const char* data, void* user_data);
typedef void (*OnPlayerStopReachEvent)(bool stop_reach, void* user_data);
typedef void (*OnPlayerCueOutContEvent)(const char* data, void* user_data);
typedef void (*OnPlayerChangeSourceDone)(bool ret, void* user_data);
typedef void (*OnPlayerStateChangedToPlaying)(void* user_data);
typedef void (*OnPlayerDrmType)(orvex::drm::Type drmtype, void* user_data);
// The list belongs to the callback: move it out of attr_list to keep it
// (its text values still die when the callback returns); otherwise it is
// freed after the callback. `data` is valid only during the callback.
typedef void (*OnPlayerSubtitleData)(char* data, int size, const orvex::SubtitleType& type,
                                     uint64_t duration, SubtitleAttributeListPtr attr_list,
                                     void* user_data);

// The host's callback table; any field may be null.
struct OrvexListener {
  OnPlayerPrepared prepared_callback;
  OnPlayerSeekCompleted seek_completed_callback;
  OnPlayerResourceConflicted resource_conflicted_callback;
  OnPlayerBuffering buffering_callback;
  OnPlayerCompleted completed_callback;
  OnPlayerPlaying playing_callback;
  OnPlayerError error_callback;
  OnPlayerErrorMessage error_message_callback;
  OnPlayerAdaptiveStreamingControl adaptive_streaming_control_callback;
  OnPlayerDrmInitData drm_init_data_callback;
  OnPlayerClosedCaptionData closed_caption_data_callback;
  OnPlayerCueEvent cue_event_callback;
  OnPlayerDateRangeEvent data_range_event_callback;
  OnPlayerStopReachEvent stop_reach_event_callback;
  OnPlayerCueOutContEvent cue_out_cont_event_callback;
  OnPlayerChangeSourceDone change_source_done_callback;
  OnPlayerStateChangedToPlaying state_changed_to_playing_callback;
  OnPlayerDrmType drm_type_callback;
  OnPlayerSubtitleData subtitle_data_callback;
};

#define ORVEX_WRAPPER_API __attribute__((visibility("default")))

extern "C" {

// kDefault: the generic player; kDASH: the DASH player; any other value
// creates nothing and returns a null handle.
ORVEX_WRAPPER_API OrvexRef CreatePlayer(orvex::PlayerType type);
// Destroys the player behind the handle; a null handle is ignored, a
// destroyed or unknown one is refused with an error line.
ORVEX_WRAPPER_API void DestroyPlayer(OrvexRef player);

// Stores the table and registers with the player. A second call on the same
// handle only replaces the table: the player keeps its first registration,
// so callbacks keep receiving the user_data of the first call.
ORVEX_WRAPPER_API void RegisterListener(OrvexRef player, OrvexListener* listener, void* user_data);
// Forgets the table; the player keeps running and its events are dropped.
ORVEX_WRAPPER_API void UnregisterListener(OrvexRef player);

ORVEX_WRAPPER_API bool Open(OrvexRef player, const std::string& uri);
ORVEX_WRAPPER_API bool Close(OrvexRef player);
ORVEX_WRAPPER_API bool StopSource(OrvexRef player);
ORVEX_WRAPPER_API bool ChangeSource(OrvexRef player, const std::string& uri,
                                    const orvex::SourceType source_type,
                                    const orvex::ContentFormat format_type,
                                    const uint64_t time_milliseconds, const bool is_seamless);

ORVEX_WRAPPER_API void SetAppId(OrvexRef player, const std::string& app_id);
ORVEX_WRAPPER_API void SetAppInfo(OrvexRef player, const orvex::PlayerAppInfo& app_info);
ORVEX_WRAPPER_API void SetDrm(OrvexRef player, const orvex::drm::Property& property);
ORVEX_WRAPPER_API void SetPrebufferMode(OrvexRef player, bool is_prebuffer_mode);
ORVEX_WRAPPER_API bool SetBufferConfig(OrvexRef player, const std::pair<std::string, int>& config);

ORVEX_WRAPPER_API bool Prepare(OrvexRef player);
ORVEX_WRAPPER_API bool PrepareAsync(OrvexRef player);
ORVEX_WRAPPER_API bool Start(OrvexRef player);
ORVEX_WRAPPER_API bool Stop(OrvexRef player);
ORVEX_WRAPPER_API bool Pause(OrvexRef player);
ORVEX_WRAPPER_API bool Resume(OrvexRef player);
ORVEX_WRAPPER_API bool Seek(OrvexRef player, const uint64_t time_millisecond);
ORVEX_WRAPPER_API void SetStopPosition(OrvexRef player, const uint64_t time_millisecond);
ORVEX_WRAPPER_API bool SetPlaybackRate(OrvexRef player, const double speed);
ORVEX_WRAPPER_API bool SetPlaybackRateBySeek(OrvexRef player, const double rate);
ORVEX_WRAPPER_API bool Suspend(OrvexRef player);
ORVEX_WRAPPER_API bool Restore(OrvexRef player, orvex::State state);
ORVEX_WRAPPER_API bool GetMemento(OrvexRef player, orvex::PlayerMemento* memento);
ORVEX_WRAPPER_API orvex::State GetState(OrvexRef player);
ORVEX_WRAPPER_API bool GetDuration(OrvexRef player, int64_t* duration_in_milliseconds);
ORVEX_WRAPPER_API bool GetPlayingTime(OrvexRef player, uint64_t* time_in_milliseconds);

ORVEX_WRAPPER_API bool SetDisplay(OrvexRef player, const orvex::DisplayType& type,
                                  const uint32_t serface_id, const int x, const int y, const int w,
                                  const int h);
ORVEX_WRAPPER_API bool SetDisplayMode(OrvexRef player, const orvex::DisplayMode& mode);
ORVEX_WRAPPER_API bool SetDisplayRoi(OrvexRef player, const orvex::Geometry& roi);
ORVEX_WRAPPER_API bool SetDisplayRotate(OrvexRef player, const orvex::DisplayRotation& rotate);
ORVEX_WRAPPER_API bool GetDisplayRotate(OrvexRef player, orvex::DisplayRotation* rotate);
ORVEX_WRAPPER_API bool GetDisplayRotationSupport(OrvexRef player, bool& can_rotate);
ORVEX_WRAPPER_API bool IsRotatableDevice(OrvexRef player);
ORVEX_WRAPPER_API bool SetDisplayVisible(OrvexRef player, bool is_visible);
ORVEX_WRAPPER_API void SetVideoFrameBufferType(OrvexRef player,
                                               const orvex::DecodedVideoFrameBufferType type);
ORVEX_WRAPPER_API bool GetVirtualRscId(OrvexRef player, const orvex::RscType type, int* virtual_id);

ORVEX_WRAPPER_API bool SetVolume(OrvexRef player, int volume);
ORVEX_WRAPPER_API bool SetAudioMute(OrvexRef player, bool is_mute);

ORVEX_WRAPPER_API int GetTrackCount(OrvexRef player, orvex::TrackType type);
ORVEX_WRAPPER_API std::vector<orvex::Track> GetTrackInfo(OrvexRef player);
ORVEX_WRAPPER_API std::vector<orvex::Track> GetActiveTrackInfo(OrvexRef player);
ORVEX_WRAPPER_API std::string GetTrackLanguageCode(OrvexRef player, orvex::TrackType type,
                                                   int index);
ORVEX_WRAPPER_API bool SelectTrack(OrvexRef player, orvex::TrackType type, int index);
ORVEX_WRAPPER_API bool Activate(OrvexRef player, const orvex::TrackType type);
ORVEX_WRAPPER_API bool Deactivate(OrvexRef player, const orvex::TrackType type);
ORVEX_WRAPPER_API bool SetSubtitlePath(OrvexRef player, const std::string& path);
ORVEX_WRAPPER_API bool SetSilentSubtitle(OrvexRef player, bool onoff);
ORVEX_WRAPPER_API bool SetPreferredLanguage(OrvexRef player, orvex::TrackType type,
                                            const std::string& primary_language,
                                            const std::string& secondary_language,
                                            const std::string& tertiary_language);

ORVEX_WRAPPER_API void DrmLicenseAcquiredDone(OrvexRef player, orvex::TrackType type);

ORVEX_WRAPPER_API void SetStreamingProperty(OrvexRef player, const std::string& type,
                                            const std::string& value);
ORVEX_WRAPPER_API std::string GetStreamingProperty(OrvexRef player, const std::string& type);
ORVEX_WRAPPER_API bool SetData(OrvexRef player, const std::string data);
ORVEX_WRAPPER_API bool GetData(OrvexRef player, std::string& data);

}  // extern "C"

#endif  // ORVEX_WRAPPER_ORVEX_WRAPPER_H_
