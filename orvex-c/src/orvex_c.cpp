// The C functions: each checks its pointers, converts C types to the C++
// interface's and back, and calls the operation of the same name.
#include "orvex/orvex_c.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "c_player.h"
#include "orvex/orvex.h"
#include "orvex/version.h"

using orvex::Orvex;

// The C enums are the C++ values.
static_assert(ORVEX_STATE_PAUSED == static_cast<int>(orvex::State::kPaused), "state values");
// Both sides are cast to int because they belong to different enum types.
static_assert(static_cast<int>(ORVEX_TRACK_SUBTITLE) == static_cast<int>(orvex::kTrackTypeSubtitle),
              "track type values");
// The C side uses error codes as plain ints, so the two lists have to agree number by number.
// Three codes are compared here; a code added to one enum has to be given the same value in the
// other.
static_assert(ORVEX_ERROR_NETWORK == static_cast<int>(orvex::ErrorType::kNetworkError),
              "error values");
static_assert(ORVEX_ERROR_UNKNOWN == static_cast<int>(orvex::ErrorType::kUnknown), "error values");
static_assert(ORVEX_ERROR_NOT_SUPPORTED_SUBTITLE ==
                  static_cast<int>(orvex::ErrorType::kNotSupportedSubtitle),
              "error values");

namespace {

// Hands text to the host as a malloc block, to match the free in orvex_free. The extra byte
// carries the terminator, so "eng" takes 4 bytes. Returns null when the allocation fails.
char* CopyOf(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

orvex::TrackType Type(orvex_track_type type) { return static_cast<orvex::TrackType>(type); }

// A list and its strings in one allocation each: the entries, then the text.
orvex_track_list* ListOf(const std::vector<orvex::Track>& tracks) {
  // No tracks gives null rather than a list with count 0, so a host must test the pointer before
  // it reads count.
  if (tracks.empty()) return nullptr;
  size_t text = 0;
  for (const orvex::Track& t : tracks) {
    // The 5 stands for the terminators of the five strings. A track with "video/mp4" as its
    // mimetype and four empty strings needs 9 + 5 = 14 bytes. A further string has to be added to
    // this sum as well as to the copying below, or the text would run past the block.
    text += t.mimetype.size() + t.streamtype.size() + t.container_type.size() +
            t.language_code.size() + t.subtitle_format.size() + 5;
  }
  // Size of the header and the entry array together, which is also the offset where the text
  // begins.
  const size_t entries = sizeof(orvex_track_list) + tracks.size() * sizeof(orvex_track);
  char* block = static_cast<char*>(std::malloc(entries + text));
  if (!block) return nullptr;
  auto* list = reinterpret_cast<orvex_track_list*>(block);
  list->count = tracks.size();
  // The array starts right behind the header, inside the same block, so it must not be freed on
  // its own.
  list->tracks = reinterpret_cast<orvex_track*>(block + sizeof(orvex_track_list));
  char* next = block + entries;
  // Appends one string with its terminator at next, moves next past it and returns where the copy
  // starts. It does no bounds check and relies on the sum above having counted the same strings.
  auto put = [&next](const std::string& s) {
    std::memcpy(next, s.c_str(), s.size() + 1);
    const char* at = next;
    next += s.size() + 1;
    return at;
  };
  for (size_t i = 0; i < tracks.size(); ++i) {
    const orvex::Track& t = tracks[i];
    orvex_track& c = list->tracks[i];
    c.index = t.index;
    c.id = t.id;
    c.type = static_cast<orvex_track_type>(t.type);
    // These pointers lead into the block's text area, not into the C++ tracks, so the list stays
    // valid after the vector is gone.
    c.mimetype = put(t.mimetype);
    c.streamtype = put(t.streamtype);
    c.container_type = put(t.container_type);
    c.language_code = put(t.language_code);
    c.subtitle_format = put(t.subtitle_format);
    c.width = t.width;
    c.height = t.height;
    c.maxwidth = t.maxwidth;
    c.maxheight = t.maxheight;
    c.framerate_num = t.framerate_num;
    c.framerate_den = t.framerate_den;
    c.sample_rate = t.sample_rate;
    c.channels = t.channels;
    c.bitrate = t.bitrate;
    c.active = t.active;
  }
  return list;
}

// Looks a key up without inserting it. A missing key gives -1, which lets the host tell "not
// configured" from a stored 0.
int64_t ConfigOf(const orvex::PlayerMemento& memento, const char* key) {
  const auto it = memento.buffer_config.find(key);
  return it == memento.buffer_config.end() ? -1 : it->second;
}

}  // namespace

namespace orvex_c {

// Takes ownership of the player and returns null if there is none or the handle cannot be
// allocated; in the latter case the player is destroyed with the parameter. The caller ends a
// returned handle with orvex_player_destroy.
orvex_player* Adopt(Orvex::Ptr player) {
  if (!player) return nullptr;
  auto* handle = new (std::nothrow) orvex_player;
  if (!handle) return nullptr;
  handle->listener = std::make_unique<CListener>();
  handle->player = std::move(player);
  // Registered last, once the handle owns both objects. The listener has no table yet, so events
  // that arrive before orvex_player_set_callbacks are dropped. The null user data is enough
  // because CListener ignores it.
  handle->player->RegisterListener(handle->listener.get(), nullptr);
  return handle;
}

}  // namespace orvex_c

extern "C" {

const char* orvex_version(void) { return ORVEX_VERSION_STRING; }

// Null means either that the player could not be created, as Adopt passes a null player through,
// or that type is not one of the two known values.
orvex_player* orvex_player_create(orvex_player_type type) {
  switch (type) {
    case ORVEX_PLAYER_DEFAULT:
      return orvex_c::Adopt(Orvex::Create());
    case ORVEX_PLAYER_DASH:
      return orvex_c::Adopt(Orvex::Create(orvex::PlayerType::kDASH));
  }
  return nullptr;
}

// Deleting null does nothing, so a host may destroy a handle it never got. Pointers lent to
// callbacks by this player must not be used afterwards.
void orvex_player_destroy(orvex_player* player) { delete player; }

void orvex_player_set_callbacks(orvex_player* player, const orvex_callbacks* callbacks,
                                size_t callbacks_size, void* user_data) {
  // The table is copied during the call, so the host may release its own struct afterwards;
  // whatever user_data points to must live on.
  if (player) player->listener->SetCallbacks(callbacks, callbacks_size, user_data);
}

// Operations without arguments or with plain ones.
#define ORVEX_C_CALL(fallback, call) \
  do {                               \
    if (!player) return fallback;    \
    return player->player->call;     \
  } while (0)

bool orvex_player_open(orvex_player* player, const char* uri) {
  // Pointer arguments are tested before the macro, which checks the handle alone. The macro finds
  // the handle by name, so a function using it needs a parameter called player.
  if (!uri) return false;
  ORVEX_C_CALL(false, Open(uri));
}
bool orvex_player_close(orvex_player* player) { ORVEX_C_CALL(false, Close()); }
bool orvex_player_prepare(orvex_player* player) { ORVEX_C_CALL(false, Prepare()); }
bool orvex_player_prepare_async(orvex_player* player) { ORVEX_C_CALL(false, PrepareAsync()); }
bool orvex_player_start(orvex_player* player) { ORVEX_C_CALL(false, Start()); }
bool orvex_player_stop(orvex_player* player) { ORVEX_C_CALL(false, Stop()); }
bool orvex_player_pause(orvex_player* player) { ORVEX_C_CALL(false, Pause()); }
bool orvex_player_resume(orvex_player* player) { ORVEX_C_CALL(false, Resume()); }
bool orvex_player_seek(orvex_player* player, uint64_t time_ms) {
  ORVEX_C_CALL(false, Seek(time_ms));
}
void orvex_player_set_stop_position(orvex_player* player, uint64_t time_ms) {
  // The empty first argument turns the null case into a plain return. The macro also returns the
  // call's result, which a void function may do only if the operation itself returns void.
  ORVEX_C_CALL(, SetStopPosition(time_ms));
}
bool orvex_player_set_playback_rate(orvex_player* player, double rate) {
  ORVEX_C_CALL(false, SetPlaybackRate(rate));
}
bool orvex_player_set_playback_rate_by_seek(orvex_player* player, double rate) {
  ORVEX_C_CALL(false, SetPlaybackRateBySeek(rate));
}
// Written out instead of using the macro because the result needs a cast to the C enum. A null
// handle reports ORVEX_STATE_NONE.
orvex_state orvex_player_get_state(orvex_player* player) {
  if (!player) return ORVEX_STATE_NONE;
  return static_cast<orvex_state>(player->player->GetState());
}
bool orvex_player_get_duration(orvex_player* player, int64_t* duration_ms) {
  if (!duration_ms) return false;
  ORVEX_C_CALL(false, GetDuration(duration_ms));
}
bool orvex_player_get_playing_time(orvex_player* player, uint64_t* time_ms) {
  if (!time_ms) return false;
  ORVEX_C_CALL(false, GetPlayingTime(time_ms));
}

bool orvex_player_stop_source(orvex_player* player) { ORVEX_C_CALL(false, StopSource()); }
bool orvex_player_change_source(orvex_player* player, const char* uri, uint64_t time_ms,
                                bool is_seamless) {
  if (!uri) return false;
  // The C interface offers no choice of source type or format: it names DASH and leaves the
  // content format at kNone.
  ORVEX_C_CALL(false, ChangeSource(uri, orvex::SourceType::kDash, orvex::ContentFormat::kNone,
                                   time_ms, is_seamless));
}
bool orvex_player_suspend(orvex_player* player) { ORVEX_C_CALL(false, Suspend()); }
bool orvex_player_restore(orvex_player* player, orvex_state target_state) {
  // The cast relies on the C and C++ state enums having equal values.
  ORVEX_C_CALL(false, Restore(static_cast<orvex::State>(target_state)));
}
// Fills a C++ memento first and copies it over field by field. The host's struct is written only
// after GetMemento succeeds, so on false it keeps its old contents.
bool orvex_player_get_memento(orvex_player* player, orvex_memento* memento) {
  if (!player || !memento) return false;
  orvex::PlayerMemento m;
  if (!player->player->GetMemento(&m)) return false;
  memento->playing_time_ms = m.playing_time;
  memento->state = static_cast<orvex_state>(m.state);
  memento->display_mode = static_cast<int>(m.display_mode);
  memento->display_type = static_cast<int>(m.display_type);
  memento->display_x = m.display_area.x;
  memento->display_y = m.display_area.y;
  memento->display_w = m.display_area.w;
  memento->display_h = m.display_area.h;
  // With 10000 stored under this key the host sees 10000; without the key it sees -1. The byte
  // size below works the same way.
  memento->buffer_time_ms = ConfigOf(m, "total_buffer_size_in_time");
  memento->buffer_bytes = ConfigOf(m, "total_buffer_size_in_byte");
  memento->is_live = m.is_live;
  memento->playback_rate = m.current_playback_rate;
  memento->aspect_ratio_num = m.aspect_radio_num;
  memento->aspect_ratio_den = m.aspect_radio_den;
  return true;
}

void orvex_player_set_app_id(orvex_player* player, const char* app_id) {
  if (!app_id) return;
  ORVEX_C_CALL(, SetAppId(app_id));
}
void orvex_player_set_prebuffer_mode(orvex_player* player, bool is_prebuffer_mode) {
  ORVEX_C_CALL(, SetPrebufferMode(is_prebuffer_mode));
}
bool orvex_player_set_buffer_config(orvex_player* player, const char* key, int value) {
  if (!key) return false;
  // The braces build the key and value pair in place. They sit inside the call's parentheses, so
  // the preprocessor does not split the macro argument at the comma.
  ORVEX_C_CALL(false, SetBufferConfig({key, value}));
}
void orvex_player_set_streaming_property(orvex_player* player, const char* key, const char* value) {
  if (!key || !value) return;
  ORVEX_C_CALL(, SetStreamingProperty(key, value));
}
char* orvex_player_get_streaming_property(orvex_player* player, const char* key) {
  if (!player || !key) return nullptr;
  // The host gets its own copy and releases it with orvex_free.
  return CopyOf(player->player->GetStreamingProperty(key));
}
bool orvex_player_set_data(orvex_player* player, const char* json) {
  if (!json) return false;
  ORVEX_C_CALL(false, SetData(json));
}
char* orvex_player_get_data(orvex_player* player, const char* json) {
  if (!player || !json) return nullptr;
  // GetData uses this string both ways: it starts as the host's JSON and holds the answer
  // afterwards. The host's buffer is never written; the answer goes out as a new copy, or null if
  // GetData returns false.
  std::string data(json);
  return player->player->GetData(data) ? CopyOf(data) : nullptr;
}

orvex_track_list* orvex_player_get_track_info(orvex_player* player) {
  // Null covers a null handle, no tracks and a failed allocation alike. A list that is returned
  // belongs to the host.
  return player ? ListOf(player->player->GetTrackInfo()) : nullptr;
}
orvex_track_list* orvex_player_get_active_track_info(orvex_player* player) {
  return player ? ListOf(player->player->GetActiveTrackInfo()) : nullptr;
}
int orvex_player_get_track_count(orvex_player* player, orvex_track_type type) {
  ORVEX_C_CALL(0, GetTrackCount(Type(type)));
}
char* orvex_player_get_track_language_code(orvex_player* player, orvex_track_type type, int index) {
  return player ? CopyOf(player->player->GetTrackLanguageCode(Type(type), index)) : nullptr;
}
bool orvex_player_select_track(orvex_player* player, orvex_track_type type, int index) {
  ORVEX_C_CALL(false, SelectTrack(Type(type), index));
}
bool orvex_player_activate(orvex_player* player, orvex_track_type type) {
  ORVEX_C_CALL(false, Activate(Type(type)));
}
bool orvex_player_deactivate(orvex_player* player, orvex_track_type type) {
  ORVEX_C_CALL(false, Deactivate(Type(type)));
}
bool orvex_player_set_subtitle_path(orvex_player* player, const char* path) {
  if (!path) return false;
  ORVEX_C_CALL(false, SetSubtitlePath(path));
}
bool orvex_player_set_preferred_language(orvex_player* player, orvex_track_type type,
                                         const char* primary, const char* secondary,
                                         const char* tertiary) {
  // A null language is passed on as an empty string, so a host can leave out the ones it does not
  // need.
  ORVEX_C_CALL(false, SetPreferredLanguage(Type(type), primary ? primary : "",
                                           secondary ? secondary : "", tertiary ? tertiary : ""));
}
void orvex_player_drm_license_acquired_done(orvex_player* player, orvex_track_type type) {
  ORVEX_C_CALL(, DrmLicenseAcquiredDone(Type(type)));
}

bool orvex_player_set_display(orvex_player* player, int type, uint32_t surface_id, int x, int y,
                              int w, int h) {
  // The host passes the enum's number, for example 1 for kOverlay or 3 for kMixer.
  ORVEX_C_CALL(false, SetDisplay(static_cast<orvex::DisplayType>(type), surface_id, x, y, w, h));
}
bool orvex_player_set_display_mode(orvex_player* player, int mode) {
  // Here too the number is the enum's own, such as 5 for kDstRoi.
  ORVEX_C_CALL(false, SetDisplayMode(static_cast<orvex::DisplayMode>(mode)));
}
bool orvex_player_set_display_roi(orvex_player* player, int x, int y, int w, int h) {
  // Packs the four values into the struct the C++ call expects, in the same order and unit.
  orvex::Geometry roi;
  roi.x = x;
  roi.y = y;
  roi.w = w;
  roi.h = h;
  ORVEX_C_CALL(false, SetDisplayRoi(roi));
}
bool orvex_player_set_display_visible(orvex_player* player, bool is_visible) {
  ORVEX_C_CALL(false, SetDisplayVisible(is_visible));
}
bool orvex_player_set_volume(orvex_player* player, int volume) {
  ORVEX_C_CALL(false, SetVolume(volume));
}
bool orvex_player_get_volume(orvex_player* player, int* volume) {
  if (!volume) return false;
  ORVEX_C_CALL(false, GetVolume(volume));
}
bool orvex_player_set_audio_mute(orvex_player* player, bool is_mute) {
  ORVEX_C_CALL(false, SetAudioMute(is_mute));
}

// One free releases the header, entries and strings, since ListOf puts them in a single block. The
// strings of a list must not be passed to orvex_free one by one.
void orvex_track_list_free(orvex_track_list* list) { std::free(list); }
// For the strings made by CopyOf. They come from malloc, so delete would not match; null is
// allowed and does nothing.
void orvex_free(void* memory) { std::free(memory); }

}  // extern "C"
