#include "mpd/event_schedule.h"

#include <gtest/gtest.h>

namespace orvex {
namespace mpd {
namespace {

Mpd WithEvents() {
  Mpd mpd;
  mpd.periods.resize(2);
  EventStream a{"urn:a", "1", 1000, {}};
  for (int64_t t : {0, 1000, 3000}) a.events.push_back({t, -1, static_cast<uint64_t>(t), "a"});
  EventStream b{"urn:b", "", 1000, {}};
  b.events.push_back({2000, 500, 7, "b"});
  mpd.periods[0].event_streams = {a};
  mpd.periods[1].event_streams = {b};
  return mpd;
}

TEST(EventScheduleTest, EachEventOnceAsPlaybackPassesIt) {
  const Mpd mpd = WithEvents();
  const struct {
    int64_t floor_ms, now_ms;
    std::vector<uint64_t> ids;  // event ids due, in order
  } kSteps[] = {
      {0, 0, {0}},  // at the start itself
      {0, 500, {}},
      {0, 2500, {1000, 7}},  // across periods, in time order
      {0, 2500, {}},         // the same time again
      {0, 1200, {}},         // back without a seek: nothing replays
      {0, 2800, {}},
      {1000, 1000, {1000}},  // a seek back to an event's time
      {1000, 4000, {7, 3000}},
      {5000, 5000, {}},  // a seek past the rest skips them
      {0, 200, {0}},     // a new start
  };
  EventSchedule schedule;
  for (const auto& s : kSteps) {
    SCOPED_TRACE("floor " + std::to_string(s.floor_ms) + " now " + std::to_string(s.now_ms));
    std::vector<uint64_t> ids;
    for (const DueEvent& e : schedule.Advance(mpd, s.floor_ms, s.now_ms)) ids.push_back(e.event.id);
    EXPECT_EQ(ids, s.ids);
  }
  EventSchedule fresh;
  const std::vector<DueEvent> due = fresh.Advance(mpd, 1500, 2000);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].scheme_id_uri, "urn:b");
  EXPECT_EQ(due[0].event.message_data, "b");
  EXPECT_EQ(due[0].event.duration_ms, 500);
}

}  // namespace
}  // namespace mpd
}  // namespace orvex
