/*
 * Picks the lowest priority number among the bases whose exclusion has run out, using end times
 * that Exclude stores under the same key Select looks up.
 */
#include "mpd/base_url_selector.h"

#include <limits>

namespace orvex {
namespace mpd {

const std::string& BaseUrlSelector::KeyOf(const BaseUrl& u) {
  return u.service_location.empty() ? u.url : u.service_location;
}

int64_t BaseUrlSelector::ExcludedUntil(const BaseUrl& u) const {
  const auto it = excluded_until_.find(KeyOf(u));
  // The smallest value puts a base that was never excluded before any clock reading.
  return it == excluded_until_.end() ? std::numeric_limits<int64_t>::min() : it->second;
}

int BaseUrlSelector::Select(const std::vector<BaseUrl>& urls, int64_t now_ms) const {
  int best = -1;
  int soonest = -1;
  for (size_t i = 0; i < urls.size(); ++i) {
    const int index = static_cast<int>(i);
    const int64_t until = ExcludedUntil(urls[i]);
    if (soonest < 0 || until < ExcludedUntil(urls[static_cast<size_t>(soonest)])) soonest = index;
    if (until > now_ms) continue;
    // The strict comparison keeps the earlier entry on a tie.
    if (best < 0 || urls[i].priority < urls[static_cast<size_t>(best)].priority) best = index;
  }
  return best >= 0 ? best : soonest;
}

void BaseUrlSelector::Exclude(const BaseUrl& failed, int64_t now_ms, int64_t for_ms) {
  int64_t& until = excluded_until_[KeyOf(failed)];
  // Replaces an earlier end time, even a later one. With for_ms at 0 or below, the base is usable
  // again at now_ms itself.
  until = now_ms + (for_ms > 0 ? for_ms : 0);
}

std::string RebaseUrl(const std::string& url, const std::string& from_base,
                      const std::string& to_base) {
  if (from_base.empty() || url.compare(0, from_base.size(), from_base) != 0) return url;
  return to_base + url.substr(from_base.size());
}

}  // namespace mpd
}  // namespace orvex
