#ifndef TRACKSOURCE_SRC_LIVE_SERVER_CLOCK_H_
#define TRACKSOURCE_SRC_LIVE_SERVER_CLOCK_H_

// Wall-clock time as the server sees it, from the manifest's UTCTiming
// elements (http-xsdate, http-iso, http-head, direct, in their 2014 and 2012
// forms; http-ntp and ntp are not supported and skipped); the local clock
// when none is given or none answers. A value may list several URLs
// separated by white space. Thread-safe.

#include <cstdint>
#include <mutex>
#include <vector>

#include "mpd/mpd_model.h"
#include "net/http_fetcher.h"

namespace orvex {
namespace live {

class ServerClock {
 public:
  // Tries the timings in order until one answers; keeps the offset of the
  // first that does (the request's round trip halved is added). With none,
  // or none answering, the offset stays 0 and the result is false.
  // Bounded: each timing request has a 2 s total timeout and no retry.
  // "direct" has no round trip: its date is taken as now.
  // `local_origin`: the manifest is a local file, so its timings may be too.
  bool Sync(const std::vector<mpd::UtcTiming>& timings, net::Fetcher& fetcher,
            bool local_origin = false);
  // ms since the epoch, server time.
  int64_t NowMs() const;
  int64_t OffsetMs() const;
  // For tests and for a Date header already at hand.
  void SetOffsetMs(int64_t offset_ms);
  static int64_t LocalNowMs();

 private:
  mutable std::mutex mutex_;
  int64_t offset_ms_ = 0;  // guarded by mutex_
};

}  // namespace live
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_LIVE_SERVER_CLOCK_H_
