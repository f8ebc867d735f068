#ifndef TRACKSOURCE_SRC_MPD_BASE_URL_SELECTOR_H_
#define TRACKSOURCE_SRC_MPD_BASE_URL_SELECTOR_H_

// Which of a representation's BaseURL alternatives to fetch from. A base
// that failed (after its retries) is left out for a while; the choice is
// then the best priority among the others, in document order within a
// priority. Several alternatives of one service location fail together, as
// they are one server. Pure: the caller passes the clock. Not thread-safe:
// one selector per download loop. A failed fetch (after its retries)
// excludes the base it used and asks again; RebaseUrl moves the segment's
// URL to the new base.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mpd/mpd_model.h"

namespace orvex {
namespace mpd {

class BaseUrlSelector {
 public:
  static constexpr int64_t kDefaultExclusionMs = 60000;

  // Index into `urls` of the one to use now; -1 when `urls` is empty. When
  // every alternative is excluded, the one whose exclusion ends first.
  int Select(const std::vector<BaseUrl>& urls, int64_t now_ms) const;

  // `failed` (an element of the list Select chose from) is left out until
  // `now_ms + for_ms`.
  void Exclude(const BaseUrl& failed, int64_t now_ms, int64_t for_ms = kDefaultExclusionMs);

 private:
  static const std::string& KeyOf(const BaseUrl& u);
  int64_t ExcludedUntil(const BaseUrl& u) const;

  std::map<std::string, int64_t> excluded_until_;  // by service location (or URL)
};

// `url` (a segment of a representation addressed from `from_base`) as
// fetched from the alternative `to_base`; `url` itself when it does not
// lie under `from_base` (an absolute template or list entry names one
// server only).
std::string RebaseUrl(const std::string& url, const std::string& from_base,
                      const std::string& to_base);

}  // namespace mpd
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_MPD_BASE_URL_SELECTOR_H_
