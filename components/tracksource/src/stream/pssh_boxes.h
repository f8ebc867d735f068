#ifndef TRACKSOURCE_SRC_STREAM_PSSH_BOXES_H_
#define TRACKSOURCE_SRC_STREAM_PSSH_BOXES_H_

// The protection init data an application gets with a protected stream: ISO
// BMFF `pssh` boxes, concatenated. They come from the init segment (qtdemux
// reports them) and from the manifest (`cenc:pssh`, base64 of whole boxes in
// a system's ContentProtection element).
//
// Both sources are kept, one box per protection system: the init segment's
// boxes first (they were written with the media), then the manifest's for
// systems the init segment does not name.

#include <string>
#include <vector>

#include "mpd/mpd_model.h"

namespace orvex {
namespace stream {

// The `cenc:pssh` boxes of `elements`, concatenated, one per system id (the
// first in document order). Text that is not base64 of well-formed pssh
// boxes is left out with a warning.
std::string ManifestPsshBoxes(const std::vector<mpd::ContentProtection>& elements);

// `first` followed by the boxes of `second` whose system id `first` does
// not have. A `second` that is not a run of pssh boxes adds nothing.
std::string MergePsshBoxes(const std::string& first, const std::string& second);

// The system ids (16 bytes each) of `boxes`, in order; false when `boxes`
// is not a run of well-formed pssh boxes.
bool PsshSystemIds(const std::string& boxes, std::vector<std::string>* ids);

}  // namespace stream
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_STREAM_PSSH_BOXES_H_
