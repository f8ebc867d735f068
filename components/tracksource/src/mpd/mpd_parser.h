#ifndef TRACKSOURCE_SRC_MPD_MPD_PARSER_H_
#define TRACKSOURCE_SRC_MPD_MPD_PARSER_H_

#include <string>

#include "mpd/mpd_model.h"

namespace orvex {
namespace mpd {

// Parses an MPD document read from `manifest_url` (used to resolve relative
// BaseURLs and templates). Pure: no I/O. False with a one-line reason in
// `error` when the text is not an MPD the engine can play: not XML, no MPD
// root, no Period, a timescale of 0, a segment duration of 0, an
// AdaptationSet without a Representation, a Representation without any
// segment addressing or base URL. Unknown elements are ignored; xlink
// references are ignored with a log line. Never throws.
bool ParseMpd(const std::string& text, const std::string& manifest_url, Mpd* out,
              std::string* error);

}  // namespace mpd
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_MPD_MPD_PARSER_H_
