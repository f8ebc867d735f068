#ifndef TRACKSOURCE_SRC_MPD_EVENT_SCHEDULE_H_
#define TRACKSOURCE_SRC_MPD_EVENT_SCHEDULE_H_

// Which manifest events (Period EventStreams) are due as playback moves on.
// Pure: the caller passes the manifest, the latest start or seek target and
// the playing time; not thread-safe (the caller's lock guards it).

#include <cstdint>
#include <string>
#include <vector>

#include "mpd/mpd_model.h"

namespace orvex {
namespace mpd {

struct DueEvent {
  std::string scheme_id_uri;
  std::string value;
  Event event;
};

class EventSchedule {
 public:
  // Events whose presentation time playback passed since the last call: in
  // (previous time, `now_ms`], and at the start itself, in time order. A
  // new `floor_ms` (a start or a seek) moves the schedule there without
  // replaying what lies between; time going back without one delivers
  // nothing until it passes the previous time again.
  std::vector<DueEvent> Advance(const Mpd& mpd, int64_t floor_ms, int64_t now_ms);

 private:
  bool started_ = false;
  int64_t floor_ms_ = 0;
  int64_t done_until_ms_ = 0;  // events before this were delivered or skipped
};

}  // namespace mpd
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_MPD_EVENT_SCHEDULE_H_
