/*
 * Picks active tracks out of a list, limits a position to a duration, and writes track details to
 * the log. The functions keep no state between calls, and the tracks they hand back are copies.
 */
#include "orvexcore/track_util.h"

#include "platform/log.h"

namespace track_util {

// The first match in list order wins; `*track` keeps its old value when the result is false.
bool GetActiveTrack(const std::vector<orvex::Track>& tracks, const orvex::TrackType& type,
                    orvex::Track* track) {
  if (!track) return false;
  for (const auto& t : tracks) {
    if (t.active && t.type == type) {
      *track = t;
      return true;
    }
  }
  return false;
}

bool GetActiveTrackList(const std::vector<orvex::Track>& tracks,
                        std::vector<orvex::Track>& active) {
  // Gathered in a local so that `active` may be the same vector as `tracks`. The swap replaces the
  // old contents even when no track is active.
  std::vector<orvex::Track> found;
  for (const auto& t : tracks) {
    if (t.active) found.push_back(t);
  }
  active.swap(found);
  return !active.empty();
}

uint64_t GetPositionWithinBoundary(int64_t duration_ms, uint64_t position_ms,
                                   uint64_t margin_ms) {
  // A duration of zero or less sets no limit.
  if (duration_ms <= 0) return position_ms;
  const uint64_t duration = static_cast<uint64_t>(duration_ms);
  // The comparison keeps the unsigned subtraction from wrapping when the margin exceeds the
  // duration. With duration 10000 and margin 1000 the last position is 9000, so 9500 becomes 9000
  // and 4000 stays; with duration 500 every position becomes 0.
  const uint64_t last = duration > margin_ms ? duration - margin_ms : 0;
  return position_ms < last ? position_ms : last;
}

const char* TrackTypeName(orvex::TrackType type) {
  switch (type) {
    case orvex::kTrackTypeAudio:
      return "audio";
    case orvex::kTrackTypeVideo:
      return "video";
    case orvex::kTrackTypeSubtitle:
      return "subtitle";
    default:
      return "unknown";
  }
}

// Everything here is logged at info level, so the default filter of warning hides it.
void ShowTrackInfo(const std::vector<orvex::Track>& tracks) {
  LOG_INFO("track count [%zu]", tracks.size());
  for (const auto& t : tracks) {
    switch (t.type) {
      case orvex::kTrackTypeVideo:
        LOG_INFO("[VIDEO] index[%d] id[%d] active[%d] mime[%s] %dx%d (max %dx%d) fps[%d/%d] "
                 "bitrate[%d] codec_data_len[%d]",
                 t.index, t.id, t.active, t.mimetype.c_str(), t.width, t.height, t.maxwidth,
                 t.maxheight, t.framerate_num, t.framerate_den, t.bitrate, t.codec_data_len);
        break;
      case orvex::kTrackTypeAudio:
        LOG_INFO("[AUDIO] index[%d] id[%d] active[%d] mime[%s] rate[%d] channels[%d] "
                 "bitrate[%d] lang[%s]",
                 t.index, t.id, t.active, t.mimetype.c_str(), t.sample_rate, t.channels,
                 t.bitrate, t.language_code.c_str());
        break;
      case orvex::kTrackTypeSubtitle:
        LOG_INFO("[SUBTITLE] index[%d] id[%d] active[%d] mime[%s] format[%s] lang[%s]",
                 t.index, t.id, t.active, t.mimetype.c_str(), t.subtitle_format.c_str(),
                 t.language_code.c_str());
        break;
      default:
        LOG_INFO("[UNKNOWN %d] index[%d] id[%d] active[%d] mime[%s]", static_cast<int>(t.type),
                 t.index, t.id, t.active, t.mimetype.c_str());
        break;
    }
  }
}

}  // namespace track_util
