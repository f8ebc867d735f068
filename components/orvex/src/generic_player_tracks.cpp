// Track queries, answered from the stream collection that playbin3 posts
// while it prepares.
#include "generic_player.h"
#include "orvexcore/caps_util.h"
#include "platform/log.h"

namespace orvex {
namespace generic {

namespace {

TrackType TypeOf(GstStream* stream) {
  GstStreamType t = gst_stream_get_stream_type(stream);
  if (t & GST_STREAM_TYPE_VIDEO) return kTrackTypeVideo;
  if (t & GST_STREAM_TYPE_AUDIO) return kTrackTypeAudio;
  if (t & GST_STREAM_TYPE_TEXT) return kTrackTypeSubtitle;
  return kTrackTypeMax;
}

void ReadTags(GstStream* stream, Track* track) {
  GstTagList* tags = gst_stream_get_tags(stream);
  if (!tags) return;
  gchar* language = nullptr;
  if (gst_tag_list_get_string(tags, GST_TAG_LANGUAGE_CODE, &language) && language) {
    track->language_code = language;
  }
  g_free(language);
  guint bitrate = 0;
  if (track->bitrate == 0 && (gst_tag_list_get_uint(tags, GST_TAG_BITRATE, &bitrate) ||
                              gst_tag_list_get_uint(tags, GST_TAG_NOMINAL_BITRATE, &bitrate))) {
    track->bitrate = static_cast<int>(bitrate);
  }
  gst_tag_list_unref(tags);
}

}  // namespace

std::vector<Track> GenericPlayer::TracksLocked_(bool active_only) const {
  std::vector<Track> tracks;
  if (!collection_) return tracks;
  int next_index[kTrackTypeMax] = {0, 0, 0};
  guint n = gst_stream_collection_get_size(collection_);
  for (guint i = 0; i < n; ++i) {
    GstStream* stream = gst_stream_collection_get_stream(collection_, i);  // borrowed
    TrackType type = TypeOf(stream);
    if (type == kTrackTypeMax) continue;
    Track track;
    GstCaps* caps = gst_stream_get_caps(stream);
    if (caps) {
      caps_util::TrackFromCaps(caps, &track);
      gst_caps_unref(caps);
    }
    track.type = type;
    track.index = next_index[type]++;
    track.id = static_cast<int>(i);
    const gchar* id = gst_stream_get_stream_id(stream);
    track.active = id && selected_ids_.count(id) > 0;
    ReadTags(stream, &track);
    if (!active_only || track.active) tracks.push_back(std::move(track));
  }
  return tracks;
}

int GenericPlayer::GetTrackCount(TrackType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const Track& t : TracksLocked_(false)) count += t.type == type ? 1 : 0;
  return count;
}

std::vector<Track> GenericPlayer::GetTrackInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  return TracksLocked_(false);
}

std::vector<Track> GenericPlayer::GetActiveTrackInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  return TracksLocked_(true);
}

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
