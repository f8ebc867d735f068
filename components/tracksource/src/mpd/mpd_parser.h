#ifndef TRACKSOURCE_SRC_MPD_MPD_PARSER_H_
#define TRACKSOURCE_SRC_MPD_MPD_PARSER_H_

#include <string>

#include "mpd/mpd_model.h"

namespace orvex {
namespace mpd {

// Parses an MPD document read from `manifest_url` (used to resolve relative
// BaseURLs and templates). Pure: no I/O. A Representation the engine cannot
// address (no addressing or base URL, a bad template, a timescale or segment
// duration of 0, times out of range, an unknown EssentialProperty) is left
// out with a log line, and so is an AdaptationSet left without any. False
// with a one-line reason in `error` when the text is not an MPD the engine
// can play: not XML, no MPD root, no Period, an on-demand presentation
// without a usable mediaPresentationDuration when it names one, or nothing
// playable left. Unknown elements are ignored; xlink references are ignored
// with a log line. Never throws.
bool ParseMpd(const std::string& text, const std::string& manifest_url, Mpd* out,
              std::string* error);

}  // namespace mpd
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_MPD_MPD_PARSER_H_
