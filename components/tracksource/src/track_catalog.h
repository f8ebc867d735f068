#ifndef TRACKSOURCE_SRC_TRACK_CATALOG_H_
#define TRACKSOURCE_SRC_TRACK_CATALOG_H_

// The tracks a presentation offers, one per adaptation set of the period
// played (as the player lists them: an index per type, in document order),
// described from the manifest until a stream's own caps are known. Pure.

#include <map>
#include <string>
#include <vector>

#include "mpd/mpd_model.h"
#include "orvex/track.h"

namespace orvex {
namespace internal {

struct CatalogEntry {
  Track track;  // type, index, id, language, MPD-derived codec fields, max size
  size_t adaptation_index = 0;
};

TrackType TrackTypeOf(const mpd::AdaptationSet& set);

// Caps-style fields from the manifest's mime type and codecs string
// ("avc1.4d401e" -> video/x-h264, "mp4a.40.2" -> audio/mpeg version 4, ...).
void DescribeFromManifest(const mpd::AdaptationSet& set, Track* track);

std::vector<CatalogEntry> BuildCatalog(const mpd::Period& period);

// Two-letter form of common ISO 639-2 codes, lower case, region dropped, so
// "eng", "en-GB" and "EN" all match "en".
std::string NormalizeLanguage(std::string code);

// Catalog index of the entry of `type` to play first: the first whose
// language matches the earliest preferred one, else the first of the type;
// -1 when the type has none.
int ChooseInitial(const std::vector<CatalogEntry>& catalog, TrackType type,
                  const std::map<TrackType, std::vector<std::string>>& preferred);

}  // namespace internal
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_TRACK_CATALOG_H_
