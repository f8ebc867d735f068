// A full renderer input: the worker waits for room instead of offering the
// head again every few milliseconds, and Stop and flushes end that wait. The
// feeders here wait a minute for room, so only the event can end the wait
// within the test's bounds.

#include <atomic>
#include <functional>
#include <future>
#include <string>

#include "feeder_fixture.h"

namespace feeder_test {
namespace {

using ::testing::ElementsAre;
using Status = TrackRendererAdapter::SubmitStatus;

constexpr auto kMinute = std::chrono::seconds(60);

class FullInput : public FeederTest {
 protected:
  // Video is refused with `status` until Accept; the first refusal fulfils
  // first_offer_.
  void RefuseVideo(Status status) {
    fake_->Configure([&, status](FakeRenderer::Script& s) {
      s.refused_status = status;
      s.submit_policy = [&](const DecoderInputBuffer& buffer) {
        if (buffer.GetType() != kTrackTypeVideo || accept_) return true;
        if (offers_++ == 0) first_offer_.set_value();
        return false;
      };
    });
  }
  bool WaitFirstOffer() {
    return first_offer_.get_future().wait_for(kGenerous) == std::future_status::ready;
  }

  std::atomic<bool> accept_{false};
  std::atomic<int> offers_{0};
  std::promise<void> first_offer_;
};

struct WakeCase {
  std::string name;
  std::function<void(DFeeder&)> event;
  bool stops;  // the event stopped the feeder
};

class FullInputWake : public FullInput, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(FullInputWake, EventEndsTheWaitForRoom) {
  const WakeCase& c = GetParam();
  DFeeder feeder(kMinute);
  RefuseVideo(Status::kFull);
  ASSERT_TRUE(feeder.Start(renderer_.get(), {kTrackTypeVideo}));
  feeder.OnRecv(Media(kTrackTypeVideo, 1));
  ASSERT_TRUE(WaitFirstOffer());
  // A producer's buffer behind the refused head does not end the wait.
  feeder.OnRecv(Media(kTrackTypeVideo, 2));
  EXPECT_FALSE(fake_->WaitForSubmitted(kTrackTypeVideo, 1, kStillBlocked));
  EXPECT_EQ(offers_.load(), 1) << "a full renderer was offered the head again at once";

  auto event = std::async(std::launch::async, [&] { c.event(feeder); });
  ASSERT_TRUE(IsReady(event, kGenerous)) << c.name << " waited out the wait for room";
  accept_ = true;
  feeder.SetTrackFlushing(kTrackTypeVideo, false);
  if (c.stops) {
    ASSERT_TRUE(feeder.Start(renderer_.get(), {kTrackTypeVideo}));
  }
  feeder.OnRecv(Media(kTrackTypeVideo, 3));
  ASSERT_TRUE(fake_->WaitForSubmitted(kTrackTypeVideo, 1));
  EXPECT_THAT(fake_->SubmittedPts(kTrackTypeVideo), ElementsAre(3u));
  feeder.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Feeder, FullInputWake,
    ::testing::Values(
        WakeCase{"Stop", [](DFeeder& f) { EXPECT_TRUE(f.Stop()); }, true},
        WakeCase{"Flush", [](DFeeder& f) { EXPECT_TRUE(f.Flush(kTrackTypeVideo)); }, false},
        WakeCase{"SetTrackFlushing",
                 [](DFeeder& f) { EXPECT_TRUE(f.SetTrackFlushing(kTrackTypeVideo, true)); },
                 false}),
    [](const ::testing::TestParamInfo<WakeCase>& info) { return info.param.name; });

// A refusal for any other reason than full input is retried soon, not after
// the wait for room.
TEST_F(FullInput, OtherRefusalsAreRetriedSoon) {
  DFeeder feeder(kMinute);
  RefuseVideo(Status::kNotPrepared);
  ASSERT_TRUE(feeder.Start(renderer_.get(), {kTrackTypeVideo}));
  feeder.OnRecv(Media(kTrackTypeVideo, 1));
  ASSERT_TRUE(WaitFirstOffer());
  accept_ = true;
  ASSERT_TRUE(fake_->WaitForSubmitted(kTrackTypeVideo, 1));
  EXPECT_GE(offers_.load(), 1);
  feeder.Stop();
}

}  // namespace
}  // namespace feeder_test
