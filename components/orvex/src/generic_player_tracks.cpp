// Track queries, answered from playbin's per-type stream lists.
#include "generic_player.h"
#include "orvexcore/caps_util.h"
#include "platform/log.h"

namespace orvex {
namespace generic {

namespace {

// One row ties a track type to the playbin property and action signal names for it, so the same
// loop serves all three types.
struct TypeNames {
  TrackType type;
  const char* count;    // "n-video"
  const char* current;  // "current-video"
  const char* tags;     // "get-video-tags"
  const char* pad;      // "get-video-pad"
};

// Row order decides track ids, since TracksLocked_ numbers tracks in this order.
constexpr TypeNames kTypes[] = {
    {kTrackTypeVideo, "n-video", "current-video", "get-video-tags", "get-video-pad"},
    {kTrackTypeAudio, "n-audio", "current-audio", "get-audio-tags", "get-audio-pad"},
    {kTrackTypeSubtitle, "n-text", "current-text", "get-text-tags", "get-text-pad"},
};

// The coded caps are on the decoder's input: walk upstream from playbin's
// decoded pad, through ghost pads and plain elements, to the first decoder.
GstCaps* CodedCaps(GstPad* decoded) {
  GstCaps* caps = nullptr;
  GstPad* pad = gst_pad_get_peer(decoded);
  // The walk ends at the first decoder caps, at an unlinked pad, at an element without a static
  // "sink" pad, or after 32 hops.
  for (int hops = 0; pad && hops < 32 && !caps; ++hops) {
    GstPad* next = nullptr;
    if (GST_IS_GHOST_PAD(pad)) {
      next = gst_ghost_pad_get_target(GST_GHOST_PAD(pad));
    } else if (GstElement* element = gst_pad_get_parent_element(pad)) {
      const gchar* klass = gst_element_get_metadata(element, GST_ELEMENT_METADATA_KLASS);
      if (GstPad* sink = gst_element_get_static_pad(element, "sink")) {
        if (klass && g_strrstr(klass, "Decoder")) {
          caps = gst_pad_get_current_caps(sink);
        } else {
          next = gst_pad_get_peer(sink);
        }
        // Every pad and element obtained in the walk carries its own reference, so each is dropped
        // before moving on.
        gst_object_unref(sink);
      }
      gst_object_unref(element);
    }
    gst_object_unref(pad);
    pad = next;
  }
  // A pad is left here only when the hop limit stopped the walk.
  if (pad) gst_object_unref(pad);
  return caps;
}

void ReadCaps(GstPad* pad, Track* track) {
  GstCaps* caps = CodedCaps(pad);
  if (!caps) caps = gst_pad_get_current_caps(pad);  // raw streams: no decoder
  if (caps) {
    caps_util::TrackFromCaps(caps, track);
    gst_caps_unref(caps);
  }
}

void ReadTags(GstTagList* tags, Track* track) {
  gchar* language = nullptr;
  // The string is a copy owned by this function; g_free accepts the null left when the tag is
  // absent.
  if (gst_tag_list_get_string(tags, GST_TAG_LANGUAGE_CODE, &language) && language) {
    track->language_code = language;
  }
  g_free(language);
  guint bitrate = 0;
  // A bitrate already read from the caps wins. The nominal bitrate is tried only when the plain
  // bitrate tag is absent.
  if (track->bitrate == 0 && (gst_tag_list_get_uint(tags, GST_TAG_BITRATE, &bitrate) ||
                              gst_tag_list_get_uint(tags, GST_TAG_NOMINAL_BITRATE, &bitrate))) {
    track->bitrate = static_cast<int>(bitrate);
  }
}

}  // namespace

// The caller must hold mutex_; locking it here would deadlock, as std::mutex is not recursive.
std::vector<Track> GenericPlayer::TracksLocked_(bool active_only) const {
  std::vector<Track> tracks;
  if (!pipeline_) return tracks;
  int id = 0;
  for (const TypeNames& names : kTypes) {
    gint count = 0;
    gint current = -1;
    g_object_get(pipeline_, names.count, &count, names.current, &current, nullptr);
    // The id advances for skipped tracks too, so it is the same with or without active_only. With
    // one video and two audio tracks, the second audio track has index 1 and id 2.
    for (gint i = 0; i < count; ++i, ++id) {
      if (active_only && i != current) continue;
      Track track;
      GstPad* pad = nullptr;
      g_signal_emit_by_name(pipeline_, names.pad, i, &pad);
      if (pad) {
        ReadCaps(pad, &track);
        gst_object_unref(pad);
      }
      GstTagList* tags = nullptr;
      g_signal_emit_by_name(pipeline_, names.tags, i, &tags);
      if (tags) {
        ReadTags(tags, &track);
        gst_tag_list_unref(tags);
      }
      // Set after the caps are read, so the type follows playbin's list whatever the caps say.
      track.type = names.type;
      track.index = i;
      track.id = id;
      track.active = i == current;
      tracks.push_back(std::move(track));
    }
  }
  return tracks;
}

// Gives 0 without a pipeline and for a type that has no row in kTypes.
int GenericPlayer::GetTrackCount(TrackType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pipeline_) return 0;
  for (const TypeNames& names : kTypes) {
    if (names.type != type) continue;
    gint count = 0;
    g_object_get(pipeline_, names.count, &count, nullptr);
    return count;
  }
  return 0;
}

std::vector<Track> GenericPlayer::GetTrackInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  return TracksLocked_(false);
}

std::vector<Track> GenericPlayer::GetActiveTrackInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  return TracksLocked_(true);
}

// The index counts within one type and is not the track id. An empty result also comes from a
// track without a language tag; only an unmatched track logs an error.
std::string GenericPlayer::GetTrackLanguageCode(TrackType type, int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Track& t : TracksLocked_(false)) {
    if (t.type == type && t.index == index) return t.language_code;
  }
  LOG_ERROR("no track %d of type %d", index, static_cast<int>(type));
  return {};
}

}  // namespace generic
}  // namespace orvex
