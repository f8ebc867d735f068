#ifndef ORVEXCORE_TRACK_UTIL_H_
#define ORVEXCORE_TRACK_UTIL_H_

#include <cstdint>
#include <vector>

#include "orvex/track.h"

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

namespace track_util {

// Copies the first active track of `type` into `track`. False (and `track`
// untouched) when there is none or `track` is null.
bool GetActiveTrack(const std::vector<orvex::Track>& tracks, const orvex::TrackType& type,
                    orvex::Track* track);

// Replaces `active` with the active tracks of `tracks`, in order. False when
// there is none.
bool GetActiveTrackList(const std::vector<orvex::Track>& tracks,
                        std::vector<orvex::Track>& active);

// Where a seek to `position_ms` should land in content of `duration_ms`:
// never later than `margin_ms` before the end, so something is left to play
// and the end is reached by playback rather than by the seek itself. Content
// shorter than the margin gives 0; an unknown duration (0 or less) leaves the
// position as it is.
uint64_t GetPositionWithinBoundary(int64_t duration_ms, uint64_t position_ms,
                                   uint64_t margin_ms);

// "audio", "video", "subtitle" or "unknown", for logs and element names.
const char* TrackTypeName(orvex::TrackType type);

// Logs one info line per track.
void ShowTrackInfo(const std::vector<orvex::Track>& tracks);

}  // namespace track_util

#pragma GCC visibility pop

#endif  // ORVEXCORE_TRACK_UTIL_H_
