/*
 * Checks the track_util helpers on hand-made tracks: keeping a position clear of the end of the
 * content, picking active tracks out of a list, and logging a list. MakeTrack sets the fields the
 * checks compare or filter on, and each test builds its own input.
 */
#include <gtest/gtest.h>

#include <vector>

#include "orvexcore/track_util.h"
#include "platform/log_capture.h"

namespace orvex {
namespace {

Track MakeTrack(TrackType type, int index, bool active, const char* mime) {
  Track t;
  t.type = type;
  t.index = index;
  t.active = active;
  t.mimetype = mime;
  return t;
}

TEST(TrackUtil, PositionWithinBoundaryKeepsTheMarginBeforeTheEnd) {
  // The limit is duration minus margin: 60000 - 2000 = 58000, so 59000 is pulled back and 58000
  // stays. With 1500 and a margin of 2000 the result is 0, not a wrapped unsigned number. A
  // duration of zero or less switches the limit off.
  struct Case {
    int64_t duration;
    uint64_t position;
    uint64_t margin;
    uint64_t expected;
  } cases[] = {
      {60000, 10000, 2000, 10000},  // well inside
      {60000, 58000, 2000, 58000},  // exactly at the boundary
      {60000, 59000, 2000, 58000},  // inside the margin
      {60000, 60000, 2000, 58000},  // at the end
      {60000, 90000, 2000, 58000},  // past the end
      {1500, 1000, 2000, 0},        // content shorter than the margin
      {2000, 2000, 2000, 0},
      {0, 5000, 2000, 5000},        // unknown duration: unchanged
      {-1, 5000, 2000, 5000},
      {60000, 0, 2000, 0},
      {60000, 59999, 0, 59999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(track_util::GetPositionWithinBoundary(c.duration, c.position, c.margin), c.expected)
        << "duration " << c.duration << " position " << c.position << " margin " << c.margin;
  }
}

TEST(TrackUtil, GetActiveTrackFindsTheFirstActiveOfItsType) {
  // Two video tracks are active, so "video/b" shows that list order decides and that the inactive
  // "video/a" is skipped.
  const std::vector<Track> tracks = {
      MakeTrack(kTrackTypeVideo, 0, false, "video/a"),
      MakeTrack(kTrackTypeAudio, 0, true, "audio/a"),
      MakeTrack(kTrackTypeVideo, 1, true, "video/b"),
      MakeTrack(kTrackTypeVideo, 2, true, "video/c"),
  };
  struct Case {
    TrackType type;
    bool found;
    const char* mime;
  } cases[] = {
      {kTrackTypeVideo, true, "video/b"},
      {kTrackTypeAudio, true, "audio/a"},
      {kTrackTypeSubtitle, false, "untouched"},
  };
  for (const auto& c : cases) {
    // A marker value: when no track matches, the output must still hold it.
    Track out = MakeTrack(kTrackTypeMax, -1, false, "untouched");
    EXPECT_EQ(track_util::GetActiveTrack(tracks, c.type, &out), c.found) << c.type;
    EXPECT_EQ(out.mimetype, c.mime) << c.type;
  }
  // An active video track exists, so only the null output can cause this false.
  EXPECT_FALSE(track_util::GetActiveTrack(tracks, kTrackTypeVideo, nullptr));
  Track out;
  EXPECT_FALSE(track_util::GetActiveTrack({}, kTrackTypeVideo, &out));
}

TEST(TrackUtil, GetActiveTrackListReplacesTheOutputWithTheActiveTracks) {
  // The stale entry shows that the output is cleared first: two tracks are expected, not three.
  std::vector<Track> active = {MakeTrack(kTrackTypeSubtitle, 9, true, "stale")};
  const std::vector<Track> tracks = {
      MakeTrack(kTrackTypeVideo, 0, true, "video/a"),
      MakeTrack(kTrackTypeAudio, 0, false, "audio/a"),
      MakeTrack(kTrackTypeAudio, 1, true, "audio/b"),
  };
  ASSERT_TRUE(track_util::GetActiveTrackList(tracks, active));
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].mimetype, "video/a");
  EXPECT_EQ(active[1].mimetype, "audio/b");

  // tracks[1] is the inactive audio track. The call reports false, yet must still empty the two
  // entries left from above.
  EXPECT_FALSE(track_util::GetActiveTrackList({tracks[1]}, active));
  EXPECT_TRUE(active.empty());
}

TEST(TrackUtil, ShowTrackInfoLogsEveryTrack) {
  // Must be constructed before the call, or the lines would be logged with nothing capturing them.
  platform::testing::ScopedLogCapture logs;
  track_util::ShowTrackInfo({MakeTrack(kTrackTypeVideo, 0, true, "video/x-h264"),
                             MakeTrack(kTrackTypeAudio, 1, false, "audio/mpeg")});
  EXPECT_TRUE(logs.Contains("track count [2]", LOG_PRIO_INFO));
  EXPECT_TRUE(logs.Contains("[VIDEO] index[0]"));
  EXPECT_TRUE(logs.Contains("mime[video/x-h264]"));
  EXPECT_TRUE(logs.Contains("[AUDIO] index[1]"));
}

}  // namespace
}  // namespace orvex
