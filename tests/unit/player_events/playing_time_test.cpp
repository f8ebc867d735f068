// Playing time, duration and the stop position.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log_capture.h"
#include "player_events_fixture.h"

namespace orvex {
namespace testing {
namespace {

// Checks how the player answers time queries, using a fake renderer that supplies scripted times
// and a fake source that may convert them. GetPlayingTime takes the renderer's time, or the target
// while a seek is pending, returns it and passes the same value to the source. The same query also
// notices that a stop position announced by the source is near and raises the stop event. The
// tests therefore set the renderer time first, query, and then read the source's log or the
// listener's counts.
class PlayingTimeTest : public PlayerEventsTest {
 protected:
  void RendererAt(uint64_t time_ms) {
    renderer_->Configure([time_ms](FakeTrackRenderer::Script& s) { s.playing_time_ms = time_ms; });
  }
  uint64_t PlayingTime() {
    uint64_t time_ms = 0;
    EXPECT_TRUE(player_->GetPlayingTime(&time_ms));
    return time_ms;
  }
};

TEST_F(PlayingTimeTest, Queries_BeforePrepare_AnswerZero) {
  ASSERT_TRUE(player_->Open(kUri));
  platform::testing::ScopedLogCapture logs;
  // The outputs start at 1, so a 0 afterwards shows that the player wrote them. Only the playing
  // time query returns false; the duration query succeeds with 0.
  uint64_t time_ms = 1;
  EXPECT_FALSE(player_->GetPlayingTime(&time_ms));
  EXPECT_EQ(0u, time_ms);
  int64_t duration = 1;
  EXPECT_TRUE(player_->GetDuration(&duration));
  EXPECT_EQ(0, duration);
  player_->SetStopPosition(5000);
  EXPECT_EQ(0u, source_->CountOf("SetStopPosition"));
  EXPECT_EQ(2u, logs.Count("Wrong state, we aren't ready yet", LOG_PRIO_ERROR));

  ASSERT_TRUE(player_->Prepare());
  EXPECT_TRUE(player_->GetDuration(&duration));
  EXPECT_EQ(60000, duration);
  player_->SetStopPosition(5000);
  EXPECT_EQ("5000", source_->Log().LastArgs("SetStopPosition"));
}

TEST_F(PlayingTimeTest, DuringASeek_TheTargetIsThePlayingTimeUntilTheRendererCompletes) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  RendererAt(12345);
  ASSERT_TRUE(player_->Seek(30000));
  // The renderer already answers 12345, so 30000 can only be the pending seek target.
  EXPECT_EQ(30000u, PlayingTime());
  EXPECT_EQ("30000", source_->Log().LastArgs("UpdatePlayingTime"));

  FromRenderer([](TrackRendererAdapter::EventListener& l) { l.OnSeekDone(); });
  ASSERT_TRUE(listener_.WaitFor("OnSeekDone", 1));
  EXPECT_EQ(12345u, PlayingTime());
  EXPECT_EQ("12345", source_->Log().LastArgs("UpdatePlayingTime"));
}

TEST_F(PlayingTimeTest, Conversion_ByTheSource_ReplacesTheRendererTime) {
  source_->Configure([](FakeTrackSource::Script& s) {
    s.need_playing_time_conversion = true;
    s.convert_playing_time = [](uint64_t t, uint64_t* out) {
      *out = t + 1000;
      return true;
    };
  });
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  RendererAt(4000);
  EXPECT_EQ(5000u, PlayingTime());
  EXPECT_EQ("5000", source_->Log().LastArgs("UpdatePlayingTime"));
}

struct StopReachCase {
  const char* name;
  uint64_t stop_position;
  std::vector<uint64_t> times;       // successive renderer times
  // Counts are cumulative, one for each entry in times.
  std::vector<size_t> events_after;  // stop-reach events seen after each query
};

class StopReachTest : public PlayingTimeTest,
                      public ::testing::WithParamInterface<StopReachCase> {};

// The event fires from 500 ms before the stop: for 10000 the limit is 9500, so 9499 gives no event
// and 9500 gives one, and later queries add none. With a stop of 300 or 500 the margin reaches
// back to the start, so time 0 already reports it.
TEST_P(StopReachTest, StopPosition_ReachedWithinHalfASecond_IsReportedOnce) {
  const StopReachCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  const uint64_t stop = c.stop_position;
  FromSource([stop](TrackSource::EventListener& l) { l.OnStopSendingBuffer(stop); });
  std::vector<size_t> events;
  for (uint64_t t : c.times) {
    RendererAt(t);
    EXPECT_EQ(t, PlayingTime());
    // Read right after the query without waiting, so the query itself has to deliver the event.
    events.push_back(listener_.CountOf("OnStopReachEvent:1"));
  }
  EXPECT_EQ(c.events_after, events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopReachTest,
    ::testing::Values(
        StopReachCase{"HalfASecondBefore", 10000, {9499, 9500, 9600, 10000}, {0, 1, 1, 1}},
        StopReachCase{"StopBelowMargin", 300, {0, 100}, {1, 1}},
        StopReachCase{"StopAtMargin", 500, {0, 400}, {1, 1}}),
    [](const ::testing::TestParamInfo<StopReachCase>& info) { return info.param.name; });

// Two queries after the first report give one event. The second report, though it names the same
// 20000, allows one more, which makes two.
TEST_F(PlayingTimeTest, StopPosition_ANewReportArmsTheEventAgain) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  RendererAt(20000);
  FromSource([](TrackSource::EventListener& l) { l.OnStopSendingBuffer(20000); });
  PlayingTime();
  PlayingTime();
  FromSource([](TrackSource::EventListener& l) { l.OnStopSendingBuffer(20000); });
  PlayingTime();
  EXPECT_EQ(2u, listener_.CountOf("OnStopReachEvent:1"));
}

}  // namespace
}  // namespace testing
}  // namespace orvex
