#ifndef TRACKSOURCE_SRC_MPD_URL_RESOLVE_H_
#define TRACKSOURCE_SRC_MPD_URL_RESOLVE_H_

#include <string>

namespace orvex {
namespace mpd {

// Resolves `ref` against the absolute URL `base` as browsers do: an absolute
// `ref` wins, "//host/..." keeps the scheme, "/path" keeps the authority,
// anything else replaces the last path segment; "." and ".." are removed.
// Works for http(s):// and file:// bases alike. An empty `ref` is `base`
// without its fragment.
std::string ResolveUrl(const std::string& base, const std::string& ref);

}  // namespace mpd
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_MPD_URL_RESOLVE_H_
