#ifndef ORVEX_ORVEX_C_H_
#define ORVEX_ORVEX_C_H_

/* The player for C programs (C11 or later; C++ too), in liborvex-c:
 * CMake target Orvex::c, pkg-config orvex-c.
 *
 * An opaque handle, plain structures and C strings; it is built on the C++
 * interface (orvex/orvex.h), whose comments say what each operation does, in
 * which state, and when it is refused. Every function here is that operation.
 *
 * Ownership:
 * - Strings and structures passed in belong to the caller and are read only
 *   during the call.
 * - Strings returned as `char*` (and lists returned by pointer) belong to the
 *   caller: free them with orvex_free() (lists with orvex_track_list_free()).
 * - Everything a callback receives (texts, buffers, tracks, attributes)
 *   belongs to the library and is valid only until the callback returns.
 *
 * Threads: functions may be called from any thread; the player serialises
 * what changes its state. Callbacks run on the player's threads, mostly its
 * message thread, one at a time in the order of the events; on_prepared,
 * on_change_source_done and on_playing run on the thread that made the
 * change, while the player's state lock is held. From a callback, do not call
 * a function that changes the state (it is refused; "on prepared, start"
 * belongs on another thread), and never orvex_player_close(),
 * orvex_player_stop() or orvex_player_destroy().
 *
 * Errors: functions that can fail return false (or NULL), with the reason in
 * the player's log; failures found later (network, decoding) arrive once per
 * open through on_error and on_error_message.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "orvex/version.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* The library's version, "major.minor.patch" (static storage). It may differ
 * from ORVEX_VERSION_STRING, the version of the headers compiled against. */
const char* orvex_version(void);

typedef struct orvex_player orvex_player;

typedef enum orvex_player_type {
  ORVEX_PLAYER_DEFAULT = 0, /* the generic player */
  ORVEX_PLAYER_DASH = 1
} orvex_player_type;

typedef enum orvex_state {
  ORVEX_STATE_NONE = 0,
  ORVEX_STATE_IDLE = 1,
  ORVEX_STATE_TYPE_FINDER_READY = 2,
  ORVEX_STATE_TRACK_SOURCE_READY = 3,
  ORVEX_STATE_READY = 4,
  ORVEX_STATE_PLAYING = 5,
  ORVEX_STATE_PAUSED = 6
} orvex_state;

typedef enum orvex_track_type {
  ORVEX_TRACK_AUDIO = 0,
  ORVEX_TRACK_VIDEO = 1,
  ORVEX_TRACK_SUBTITLE = 2
} orvex_track_type;

/* Error codes: the values of orvex::ErrorType (orvex/types/error.h, which
 * says what each means and what the JSON of on_error_message holds). */
typedef enum orvex_error_code {
  ORVEX_ERROR_NONE = 0,
  ORVEX_ERROR_OUT_OF_MEMORY = -12,
  ORVEX_ERROR_INVALID_PARAMETER = -22,
  ORVEX_ERROR_NO_SUCH_FILE = -2,
  ORVEX_ERROR_INVALID_OPERATION = -38,
  ORVEX_ERROR_PERMISSION_DENIED = -13,
  ORVEX_ERROR_SEEK_FAILED = -26476511,
  ORVEX_ERROR_INVALID_STATE = -26476510,
  ORVEX_ERROR_NOT_SUPPORTED_FILE = -26476509,
  ORVEX_ERROR_INVALID_URI = -26476508,
  ORVEX_ERROR_CONNECTION_FAILED = -26476506,
  ORVEX_ERROR_RESOURCE_LIMIT = -26476500,
  ORVEX_ERROR_NOT_SUPPORTED_AUDIO_CODEC = -26476498, /* warning */
  ORVEX_ERROR_NOT_SUPPORTED_VIDEO_CODEC = -26476497, /* warning */
  ORVEX_ERROR_NOT_SUPPORTED_SUBTITLE = -26476496,    /* warning */
  ORVEX_ERROR_DRM_INFO = -26472443,
  ORVEX_ERROR_NOT_SUPPORTED_FORMAT = -26472440,
  ORVEX_ERROR_STREAMING_PLAYER = -26472439,
  ORVEX_ERROR_NETWORK = -26472436,
  ORVEX_ERROR_CHANNEL_SURFING_FAILED = -26472435,
  ORVEX_ERROR_UNKNOWN = -26472434
} orvex_error_code;

/* An error report. `code` is an orvex::ErrorType value (the common ones are
 * orvex_error_code above); `message` is the JSON text of on_error_message,
 * NULL in on_error. */
typedef struct orvex_error {
  int code;
  const char* message;
} orvex_error;

/* One elementary stream. Strings are never NULL ("" when unknown). */
typedef struct orvex_track {
  int index; /* among the tracks of its type: the index SelectTrack takes */
  int id;
  orvex_track_type type;
  const char* mimetype;
  const char* streamtype;
  const char* container_type;
  const char* language_code;
  const char* subtitle_format;
  int width;
  int height;
  int maxwidth;
  int maxheight;
  int framerate_num;
  int framerate_den;
  int sample_rate;
  int channels;
  int bitrate;
  bool active;
} orvex_track;

typedef struct orvex_track_list {
  size_t count;
  orvex_track* tracks; /* count entries; strings owned by the list */
} orvex_track_list;

/* What orvex_player_get_memento() reports for a suspend and restore. */
typedef struct orvex_memento {
  uint64_t playing_time_ms;
  orvex_state state;
  int display_mode; /* orvex::DisplayMode value */
  int display_type; /* orvex::DisplayType value */
  int display_x, display_y, display_w, display_h;
  int64_t buffer_time_ms; /* "total_buffer_size_in_time", -1 when unset */
  int64_t buffer_bytes;   /* "total_buffer_size_in_byte", -1 when unset */
  bool is_live;
  double playback_rate;
  int aspect_ratio_num;
  int aspect_ratio_den;
} orvex_memento;

/* One subtitle attribute. `type` is an orvex::SubtitleAttrType value;
 * `kind` says which member of `value` holds it. */
typedef enum orvex_value_kind {
  ORVEX_VALUE_NONE = 0, /* a value type the C interface does not carry */
  ORVEX_VALUE_INT = 1,
  ORVEX_VALUE_UINT = 2,
  ORVEX_VALUE_FLOAT = 3,
  ORVEX_VALUE_STRING = 4
} orvex_value_kind;

typedef struct orvex_subtitle_attr {
  int type;
  uint32_t start_time_ms;
  uint32_t stop_time_ms;
  int extsub_index;
  orvex_value_kind kind;
  union {
    int32_t i;
    uint32_t u;
    float f;
    const char* s;
  } value;
} orvex_subtitle_attr;

/* The callback table: one field per event of orvex::EventListener, each
 * called with the event's arguments and the user_data given with the table.
 * Any field may be NULL: its event is dropped. Events the DASH player never
 * raises (ad, timeline, PES and section data) are here for the generic one. */
typedef struct orvex_callbacks {
  void (*on_error)(const orvex_error* error, void* user_data);
  void (*on_error_message)(const orvex_error* error, void* user_data);
  void (*on_buffer_status)(int percent, void* user_data);
  void (*on_resource_conflicted)(void* user_data);
  void (*on_eos)(void* user_data);
  void (*on_closed_caption_data)(const char* data, int size, void* user_data);
  /* `type` is an orvex::StreamingMessageType value. */
  void (*on_adaptive_streaming_control)(int type, const char* data, int size, int code,
                                        void* user_data);
  void (*on_cue_event)(const char* data, void* user_data);
  void (*on_cdn_info)(const char* data, void* user_data);
  void (*on_interactive_ad)(const char* data, void* user_data);
  void (*on_interactive_ad_start)(const char* data, void* user_data);
  void (*on_interactive_ad_stop)(const char* data, void* user_data);
  void (*on_date_range_event)(const char* data, void* user_data);
  void (*on_stop_reach)(bool stop_reach, void* user_data);
  void (*on_cue_out_cont_event)(const char* data, void* user_data);
  void (*on_switch_done)(void* user_data);
  void (*on_ad_event)(const char* data, void* user_data);
  void (*on_audio_preselection_info)(const char* json, void* user_data);
  void (*on_prepared)(bool ok, void* user_data);
  void (*on_seek_done)(void* user_data);
  void (*on_change_source_done)(bool ok, void* user_data);
  /* `subtitle_type` is an orvex::SubtitleType value. */
  void (*on_subtitle_data)(const char* data, int size, int subtitle_type, uint64_t duration_ms,
                           const orvex_subtitle_attr* attrs, size_t attr_count, void* user_data);
  /* The player reached the playing state: once for each Start or Resume the
   * application made, and again whenever the player resumes by itself after
   * an internal pause (buffering after a seek or a track change). */
  void (*on_playing)(void* user_data);
  /* Answer with orvex_player_drm_license_acquired_done(). */
  void (*on_drm_init_data)(int* drm_handle, unsigned int len, const unsigned char* pssh,
                           orvex_track_type type, void* user_data);
  void (*on_ai_data_collection)(const char* data, void* user_data);
  void (*on_drm_type)(int drm_type, void* user_data); /* orvex::drm::Type value */
  void (*on_pes_data)(int pid, const char* data, int size, void* user_data);
  void (*on_pssh_data)(int type, const char* data, int size, int code, void* user_data);
  void (*on_section_data)(int pid, const char* data, int size, void* user_data);
  void (*on_timeline_info)(const char* timeline_selector, uint32_t units_per_tick,
                           uint32_t units_per_second, uint64_t content_time, int32_t speed,
                           void* user_data);
  void (*on_timeline_sync_done)(const char* timeline_selector, int result, void* user_data);
  void (*on_metadata_updated)(const char* data, unsigned int size, void* user_data);
} orvex_callbacks;

/* A new player, or NULL for another type. Destroy it with
 * orvex_player_destroy(). */
orvex_player* orvex_player_create(orvex_player_type type);
/* Stops and closes the player, joins its threads and frees the handle: no
 * callback runs after it returns. NULL is ignored. */
void orvex_player_destroy(orvex_player* player);

/* Copies the table (the first `callbacks_size` bytes, so a host built
 * against an older, shorter table keeps working: pass sizeof(orvex_callbacks))
 * and keeps `user_data`. May be called at any time; NULL drops every event.
 * A callback already running keeps its table: user_data must stay valid until
 * orvex_player_destroy() returns. */
void orvex_player_set_callbacks(orvex_player* player, const orvex_callbacks* callbacks,
                                size_t callbacks_size, void* user_data);

bool orvex_player_open(orvex_player* player, const char* uri);
bool orvex_player_close(orvex_player* player);
bool orvex_player_prepare(orvex_player* player);
bool orvex_player_prepare_async(orvex_player* player);
bool orvex_player_start(orvex_player* player);
bool orvex_player_stop(orvex_player* player);
bool orvex_player_pause(orvex_player* player);
bool orvex_player_resume(orvex_player* player);
bool orvex_player_seek(orvex_player* player, uint64_t time_ms);
void orvex_player_set_stop_position(orvex_player* player, uint64_t time_ms);
bool orvex_player_set_playback_rate(orvex_player* player, double rate);
bool orvex_player_set_playback_rate_by_seek(orvex_player* player, double rate);
orvex_state orvex_player_get_state(orvex_player* player);
bool orvex_player_get_duration(orvex_player* player, int64_t* duration_ms);
bool orvex_player_get_playing_time(orvex_player* player, uint64_t* time_ms);

/* The first half of a channel change, then the new DASH manifest at
 * `time_ms` on the kept renderer (on_change_source_done reports it). */
bool orvex_player_stop_source(orvex_player* player);
bool orvex_player_change_source(orvex_player* player, const char* uri, uint64_t time_ms,
                                bool is_seamless);
bool orvex_player_suspend(orvex_player* player);
bool orvex_player_restore(orvex_player* player, orvex_state target_state);
bool orvex_player_get_memento(orvex_player* player, orvex_memento* memento);

void orvex_player_set_app_id(orvex_player* player, const char* app_id);
void orvex_player_set_prebuffer_mode(orvex_player* player, bool is_prebuffer_mode);
bool orvex_player_set_buffer_config(orvex_player* player, const char* key, int value);
void orvex_player_set_streaming_property(orvex_player* player, const char* key, const char* value);
/* The value ("" for an unknown key); NULL only for null arguments. */
char* orvex_player_get_streaming_property(orvex_player* player, const char* key);
bool orvex_player_set_data(orvex_player* player, const char* json);
/* The answer to the JSON request `json`, or NULL when it is refused. */
char* orvex_player_get_data(orvex_player* player, const char* json);

/* NULL when there are no tracks (not prepared yet). */
orvex_track_list* orvex_player_get_track_info(orvex_player* player);
orvex_track_list* orvex_player_get_active_track_info(orvex_player* player);
int orvex_player_get_track_count(orvex_player* player, orvex_track_type type);
char* orvex_player_get_track_language_code(orvex_player* player, orvex_track_type type, int index);
bool orvex_player_select_track(orvex_player* player, orvex_track_type type, int index);
bool orvex_player_activate(orvex_player* player, orvex_track_type type);
bool orvex_player_deactivate(orvex_player* player, orvex_track_type type);
bool orvex_player_set_subtitle_path(orvex_player* player, const char* path);
bool orvex_player_set_preferred_language(orvex_player* player, orvex_track_type type,
                                         const char* primary, const char* secondary,
                                         const char* tertiary);
void orvex_player_drm_license_acquired_done(orvex_player* player, orvex_track_type type);

/* `type` and `mode` are orvex::DisplayType and orvex::DisplayMode values. */
bool orvex_player_set_display(orvex_player* player, int type, uint32_t surface_id, int x, int y,
                              int w, int h);
bool orvex_player_set_display_mode(orvex_player* player, int mode);
bool orvex_player_set_display_roi(orvex_player* player, int x, int y, int w, int h);
bool orvex_player_set_display_visible(orvex_player* player, bool is_visible);
bool orvex_player_set_volume(orvex_player* player, int volume);
bool orvex_player_get_volume(orvex_player* player, int* volume);
bool orvex_player_set_audio_mute(orvex_player* player, bool is_mute);

void orvex_track_list_free(orvex_track_list* list);
void orvex_free(void* memory);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_ORVEX_C_H_ */
