#include "stream/base_url_failover.h"

#include <algorithm>

#include "live/server_clock.h"
#include "platform/log.h"

namespace orvex {
namespace stream {

bool BaseUrlFailover::AnotherServerMayCure(const net::FetchResult& result) {
  if (result.ok || result.cancelled) return false;
  if (result.http_status >= 500) return true;
  // No answer at all: refused, reset, DNS or timed out (a file:// failure
  // has no answer either, but such a base has no alternatives worth trying).
  return result.http_status == 0;
}

int BaseUrlFailover::Select(const std::vector<mpd::BaseUrl>& bases) {
  std::lock_guard<std::mutex> lock(mutex_);
  return selector_.Select(bases, live::ServerClock::LocalNowMs());
}

void BaseUrlFailover::Exclude(const mpd::BaseUrl& failed) {
  std::lock_guard<std::mutex> lock(mutex_);
  selector_.Exclude(failed, live::ServerClock::LocalNowMs());
}

net::FetchResult BaseUrlFailover::Fetch(const std::vector<mpd::BaseUrl>& bases,
                                        const std::string& url, const Attempt& attempt,
                                        std::string* used_url) {
  net::FetchResult result;
  if (bases.size() < 2) {
    *used_url = url;
    attempt(url, &result);
    return result;
  }
  const std::string& origin = bases.front().url;
  std::vector<std::string> tried;
  int index = Select(bases);
  while (true) {
    *used_url = mpd::RebaseUrl(url, origin, bases[index].url);
    tried.push_back(*used_url);
    const bool may_retry = attempt(*used_url, &result);
    if (result.ok || !may_retry || !AnotherServerMayCure(result)) return result;
    Exclude(bases[index]);
    const int next = Select(bases);
    // A URL not under the first base names one server only: nothing to move.
    if (next < 0 ||
        std::find(tried.begin(), tried.end(), mpd::RebaseUrl(url, origin, bases[next].url)) !=
            tried.end())
      return result;
    LOG_WARN("%s failed (%s); trying %s", used_url->c_str(), result.error.c_str(),
             bases[next].url.c_str());
    index = next;
  }
}

}  // namespace stream
}  // namespace orvex
