#ifndef TRACKSOURCE_SRC_STREAM_BASE_URL_FAILOVER_H_
#define TRACKSOURCE_SRC_STREAM_BASE_URL_FAILOVER_H_

// The BaseURL choice of one source, shared by its streams so that a server
// one stream found failing is left out by the others too. Thread-safe: the
// download threads of the source's streams call it; `mutex_` protects
// `selector_` and is never held across a fetch.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mpd/base_url_selector.h"
#include "net/http_fetcher.h"

namespace orvex {
namespace stream {

class BaseUrlFailover {
 public:
  // One attempt at `url`; false when another server must not be tried
  // whatever the result (part of the body was already used).
  using Attempt = std::function<bool(const std::string& url, net::FetchResult* result)>;

  // Fetches `url` (addressed from the first of `bases`) from the base chosen
  // now, and from the next alternative whenever a failure is one another
  // server could cure, each alternative at most once. `*used_url`: the URL
  // of the last attempt, the one a report names.
  net::FetchResult Fetch(const std::vector<mpd::BaseUrl>& bases, const std::string& url,
                         const Attempt& attempt, std::string* used_url);

  // A 5xx answer, a timeout or a connection error; not a 4xx, a cancel or a
  // local file.
  static bool AnotherServerMayCure(const net::FetchResult& result);

 private:
  int Select(const std::vector<mpd::BaseUrl>& bases);
  void Exclude(const mpd::BaseUrl& failed);

  std::mutex mutex_;
  mpd::BaseUrlSelector selector_;  // guarded by mutex_
};

}  // namespace stream
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_STREAM_BASE_URL_FAILOVER_H_
