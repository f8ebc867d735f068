/*
 * Covers three helpers that do not depend on each other: reading facts from manifest text, packing
 * a network error into one line, and the gate that holds samples back. The first two are plain
 * input and output checks. The gate is tested with real threads: a wait starts in the background,
 * the test sees that it stays blocked, then changes the gate's state and reads the verdict.
 */
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "delivery_gate.h"
#include "manifest_info.h"
#include "network_error.h"

namespace orvex {
namespace internal {
namespace {

TEST(ManifestInfoTest, ReadsWhatTheDemuxerDoesNotReport) {
  const std::string mpd = R"(<?xml version="1.0"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="dynamic"
     profiles="urn:mpeg:dash:profile:isoff-live:2011,urn:dvb:dash:profile:dvb-dash:2014"
     availabilityStartTime="1970-01-01T00:00:10.5Z" timeShiftBufferDepth="PT1M30S">
  <Period>
    <AdaptationSet contentType="video" maxWidth="1920" maxHeight="1080">
      <Representation id="a" width="640" height="360"/>
      <Representation id="b" width="1280" height="720"/>
    </AdaptationSet>
    <AdaptationSet mimeType="video/mp4">
      <Representation id="c" width="3840" height="2160"/>
    </AdaptationSet>
    <AdaptationSet contentType="audio"><Representation id="d"/></AdaptationSet>
  </Period>
</MPD>)";
  // 10.5 s after the epoch gives 10500, and PT1M30S gives 90000. No presentation duration is
  // declared, hence -1. The largest size comes from representation c, whose set is known as video
  // only by its mimeType and which exceeds the first set's declared 1920x1080.
  ManifestInfo info = ManifestInfo::Parse(mpd);
  EXPECT_TRUE(info.valid);
  EXPECT_TRUE(info.dynamic);
  EXPECT_TRUE(info.IsDvbDash());
  EXPECT_EQ(info.availability_start_ms, 10500);
  EXPECT_EQ(info.time_shift_buffer_ms, 90000);
  EXPECT_EQ(info.duration_ms, -1);
  EXPECT_EQ(info.max_width, 3840);
  EXPECT_EQ(info.max_height, 2160);
  EXPECT_EQ(info.video_representations, 3);
}

TEST(ManifestInfoTest, RejectsWhatIsNotAnMpd) {
  for (const char* text : {"", "<MPD", "<html><body/></html>", "not xml at all",
                           "<MPD type=\"static\"><Period></MPD>"}) {
    // The last text has the right root element but never closes its Period, so a matching root
    // alone is not enough.
    EXPECT_FALSE(ManifestInfo::Parse(text).valid) << text;
  }
}

TEST(ManifestInfoTest, ParsesIsoDurations) {
  struct Case {
    const char* text;
    int64_t ms;
  } cases[] = {{"PT6.0S", 6000},  {"PT1H2M3.5S", 3723500}, {"P1DT1S", 86401000},
               {"PT0S", 0},       {"PT2M", 120000},        {"6S", -1},
               {"PT", -1},        {"PTxS", -1},            {"PT5", -1}};
  // P1DT1S is 86400000 + 1000. -1 marks text that is not a duration, which keeps it apart from the
  // valid PT0S; a missing P, a missing unit and a bare PT are all refused.
  for (const auto& c : cases) EXPECT_EQ(ParseIsoDurationMs(c.text), c.ms) << c.text;
}

TEST(NetworkErrorReportTest, KeepsSixPartsEvenWhenAPartHasABackquote) {
  // The backquote separates the parts, so one inside a part becomes an apostrophe. The empty third
  // part stays as two adjacent separators, which keeps later parts in position.
  NetworkErrorReport report{"512", "GET /a`b HTTP/1.1", "", "HTTP 404", "souphttpsrc: x", "d"};
  std::string text = report.ToText();
  EXPECT_EQ(text, "512`GET /a'b HTTP/1.1``HTTP 404`souphttpsrc: x`d");
}

// Shares one gate, one flush epoch and the list of reported positions between the test and its
// waiting threads. A future from std::async blocks in its destructor until the call returns, so a
// test has to release every wait it starts.
class DeliveryGateTest : public ::testing::Test {
 protected:
  // Runs one Wait() on its own thread, as a streaming thread would.
  std::future<DeliveryGate::Verdict> WaitAsync(uint64_t pts_ms, uint64_t expected = 0) {
    // The async policy matters: a deferred call would never start by itself, and wait_for would
    // answer deferred instead of timeout.
    return std::async(std::launch::async, [this, pts_ms, expected] {
      return gate_.Wait(pts_ms, &epoch_, expected, [this](uint64_t at) {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(at);
      });
    });
  }
  static bool Blocked(std::future<DeliveryGate::Verdict>& f) {
    // Still unfinished after 50 ms counts as held.
    return f.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
  }
  static DeliveryGate::Verdict Get(std::future<DeliveryGate::Verdict>& f) {
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
  }
  std::vector<uint64_t> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

  DeliveryGate gate_;
  std::atomic<uint64_t> epoch_{0};
  std::mutex mutex_;  // protects reports_
  std::vector<uint64_t> reports_;
};

TEST_F(DeliveryGateTest, PauseHoldsUntilResume) {
  gate_.SetPaused(true);
  auto held = WaitAsync(100);
  EXPECT_TRUE(Blocked(held));
  gate_.SetPaused(false);
  EXPECT_EQ(Get(held), DeliveryGate::Verdict::kDeliver);
}

TEST_F(DeliveryGateTest, StopPositionHoldsLaterSamplesAndReportsOnce) {
  // The position itself is already held: 1999 passes, 2000 does not. Two samples are waiting, but
  // the position is reported once.
  gate_.SetStopPosition(2000);
  auto before = WaitAsync(1999);
  EXPECT_EQ(Get(before), DeliveryGate::Verdict::kDeliver);
  auto first = WaitAsync(2000);
  auto second = WaitAsync(2040);
  EXPECT_TRUE(Blocked(first));
  EXPECT_TRUE(Blocked(second));
  EXPECT_EQ(Reports(), std::vector<uint64_t>{2000});
  gate_.SetStopPosition(DeliveryGate::kNoStopPosition);
  EXPECT_EQ(Get(first), DeliveryGate::Verdict::kDeliver);
  EXPECT_EQ(Get(second), DeliveryGate::Verdict::kDeliver);
  EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(DeliveryGateTest, FlushAndStopReleaseHeldSamplesAsDrops) {
  gate_.SetPaused(true);
  auto flushed = WaitAsync(0, 0);
  EXPECT_TRUE(Blocked(flushed));
  // The epoch changes before the wake-up, so the woken wait sees that it no longer matches the
  // expected 0 and drops its sample, although the gate is still paused.
  epoch_.fetch_add(1);
  gate_.Wake();
  EXPECT_EQ(Get(flushed), DeliveryGate::Verdict::kDrop);

  // Expects epoch 1, the current value, so it is held by the pause and not dropped at once as
  // stale.
  auto stopped = WaitAsync(0, 1);
  EXPECT_TRUE(Blocked(stopped));
  gate_.Stop();
  EXPECT_EQ(Get(stopped), DeliveryGate::Verdict::kDrop);
  EXPECT_TRUE(gate_.IsStopped());
}

}  // namespace
}  // namespace internal
}  // namespace orvex
