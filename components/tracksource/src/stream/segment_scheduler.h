#ifndef TRACKSOURCE_SRC_STREAM_SEGMENT_SCHEDULER_H_
#define TRACKSOURCE_SRC_STREAM_SEGMENT_SCHEDULER_H_

// What a download loop does next, decided in one pure step over one
// manifest snapshot: the loop passes what it has done (the cursor), the
// server clock and the representation its chooser picked, carries out the
// action it gets back and updates the cursor. No I/O, no clock, no lock:
// tested on tables as segment_cursor is.
//
// Order of a decision: adaptation set still there -> index (SegmentBase
// with sidx) -> initialization of the chosen representation (a switch) ->
// live window (rejoin when the next segment has left it, wait when it is
// not out yet) -> next segment or
// the end of the period.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mpd/mpd_model.h"
#include "mpd/segment_index.h"

namespace orvex {
namespace stream {

// Which adaptation set a stream plays, in any period: periods list their
// sets in their own order, so a stream follows its content type (then the
// same id, else the same language) rather than a position.
struct SetKey {
  mpd::ContentType type = mpd::ContentType::kUnknown;
  std::string id;
  std::string lang;
};
SetKey KeyOf(const mpd::AdaptationSet& set);
// The set of `period` that continues `key`; null when the period has none.
const mpd::AdaptationSet* FindSet(const mpd::Period& period, const SetKey& key);

// The index in `mpd` of `period`, taken from an earlier version of the
// manifest: the same id, else the same start, else the one playing at its
// start (live refreshes drop old periods and add new ones).
size_t SamePeriod(const mpd::Mpd& mpd, const mpd::Period& period);

// What the loop has done; it writes, the scheduler reads.
struct ScheduleCursor {
  size_t period = 0;
  int rep = -1;              // representation whose initialization is pushed; -1: none
  bool init_pushed = false;
  int64_t target_ms = 0;     // where to start while nothing was fetched yet
  bool has_last = false;
  mpd::SegmentRef last;      // the last media segment pushed
  // Parsed sidx indexes of `period`, by representation.
  std::map<int, std::vector<mpd::SegmentRef>> sidx;
  // Live, server time (ms since the epoch): since when the loop has waited
  // for a new segment, and since when its fetches fail, with no segment
  // fetched in between; -1: not so. Either beyond the stall bound means the
  // publisher has stopped.
  int64_t waiting_since_ms = -1;
  int64_t failing_since_ms = -1;
};

struct ScheduleAction {
  enum class Kind {
    kFetch,       // `segment` of `rep` into the demuxer
    kFetchIndex,  // the sidx of `rep` (`segment` holds its URL and range)
    kFetchInit,   // switch to `rep` if it is not the current one, push its
                  // initialization (`segment.url` empty: self-initialising)
    kWait,        // `wait_ms` (-1: until the manifest changes), then decide again
    kRejoin,      // the position left the live window: go on from `target_ms`
    kNextPeriod,  // go on with `period` from `target_ms`
    kEnd,         // every segment pushed: end of stream
    kFail,        // cannot go on (`reason`)
  };
  Kind kind = Kind::kFail;
  int rep = -1;
  mpd::SegmentRef segment;
  // kFetch on live: the segment just became available (the stream keeps up
  // with the window), and a 404 means "not published yet", not "missing".
  bool live_edge = false;
  bool early_ok = false;
  // kFetch on live: give the segment up sooner than a static one (0: the
  // fetcher's own bounds).
  int64_t stall_timeout_ms = 0;
  int64_t total_timeout_ms = 0;
  // kWait: the stream holds everything available (live edge).
  bool at_live_edge = false;
  // kWait on live: nothing new for longer than a segment; a fresh manifest
  // may tell more (or that the presentation ended).
  bool refresh = false;
  int64_t wait_ms = -1;
  int64_t target_ms = 0;
  size_t period = 0;
  // kRejoin: the window the position fell out of, for the log.
  int64_t window_start_ms = 0;
  int64_t window_end_ms = 0;
  // kFail, kEnd: why, for the log and the report.
  std::string reason;
  bool publisher_stopped = false;  // kFail: nothing new within the stall bound
};

// `key`: the stream's set (FindSet in each period); `choice`: the chooser's
// pick in the current period's set (out of range counts as 0);
// `server_now_ms`: the server clock (ms since the epoch), read for dynamic
// manifests only.
ScheduleAction Next(const mpd::Mpd& mpd, const SetKey& key, const ScheduleCursor& cursor,
                    int64_t server_now_ms, int choice);

// Live: how long nothing new may come before the publisher counts as
// stopped: three segments, plus one refresh period (capped at 10 s: the
// loop asks for a refresh itself once a segment is overdue) for a refreshed
// manifest to announce more.
int64_t LiveStallBoundMs(const mpd::Mpd& mpd, int64_t segment_ms);

// Live: bounds of one media segment download (the next one is due within
// a segment): no byte for a segment duration (at least 1 s) or three
// segment durations (at least 3 s) in all. Static: 0, the fetcher's own.
int64_t LiveStallTimeoutMs(const mpd::Mpd& mpd, int64_t segment_ms);
int64_t LiveTotalTimeoutMs(const mpd::Mpd& mpd, int64_t segment_ms);

}  // namespace stream
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_STREAM_SEGMENT_SCHEDULER_H_
