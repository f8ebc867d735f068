// Back-pressure, retries and held-back media: what reaches the renderer, in
// what order, and when a producer may go on.

#include <gst/gst.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "feeder_fixture.h"
#include "platform/log_capture.h"

namespace feeder_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct ReleaseCase {
  std::string name;
  std::function<void(DFeeder&, FakeRenderer&)> release;
  bool restart;                    // the release stopped the feeder
  std::vector<uint64_t> expected;  // pts the renderer gets, 5 pushed afterwards
};

class ProducerRelease : public FeederTest, public ::testing::WithParamInterface<ReleaseCase> {};

// The fourth queued buffer blocks its producer (limit 3) until the queue
// moves; whatever moves it decides which buffers still reach the renderer.
TEST_P(ProducerRelease, FourthBufferBlocksUntilReleased) {
  const ReleaseCase& c = GetParam();
  RefuseAll();
  ASSERT_TRUE(feeder_.Start(renderer_.get(), {kTrackTypeVideo}));
  for (uint64_t pts = 1; pts <= 3; ++pts) feeder_.OnRecv(Media(kTrackTypeVideo, pts));

  auto fourth = std::async(std::launch::async, [&] { feeder_.OnRecv(Media(kTrackTypeVideo, 4)); });
  EXPECT_FALSE(IsReady(fourth, kStillBlocked)) << "producer went on with 4 queued";

  c.release(feeder_, *fake_);
  ASSERT_TRUE(IsReady(fourth, kGenerous)) << "producer not released by " << c.name;

  AcceptAll();
  feeder_.SetTrackFlushing(kTrackTypeVideo, false);
  if (c.restart) {
    ASSERT_TRUE(feeder_.Start(renderer_.get(), {kTrackTypeVideo}));
  }
  feeder_.OnRecv(Media(kTrackTypeVideo, 5));
  ASSERT_TRUE(fake_->WaitForSubmitted(kTrackTypeVideo, c.expected.size()));
  EXPECT_THAT(fake_->SubmittedPts(kTrackTypeVideo), ElementsAreArray(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Feeder, ProducerRelease,
    ::testing::Values(
        ReleaseCase{"Worker",
                    [](DFeeder&, FakeRenderer& r) {
                      r.Configure([](FakeRenderer::Script& s) { s.submit_policy = nullptr; });
                    },
                    false,
                    {1, 2, 3, 4, 5}},
        ReleaseCase{"Flush",
                    [](DFeeder& f, FakeRenderer&) { EXPECT_TRUE(f.Flush(kTrackTypeVideo)); },
                    false,
                    {5}},
        ReleaseCase{"SetTrackFlushing",
                    [](DFeeder& f, FakeRenderer&) {
                      EXPECT_TRUE(f.SetTrackFlushing(kTrackTypeVideo, true));
                    },
                    false,
                    {5}},
        ReleaseCase{"Stop", [](DFeeder& f, FakeRenderer&) { EXPECT_TRUE(f.Stop()); }, true, {5}}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

// A refused head is offered again, unchanged, before anything behind it.
TEST_F(FeederTest, RefusedHeadIsOfferedAgainAndNothingIsLostOrReordered) {
  std::mutex offered_mutex;  // protects offered
  std::vector<uint64_t> offered;
  fake_->Configure([&](FakeRenderer::Script& s) {
    // The fake copies the policy for each call, so its state lives here.
    s.submit_policy = [&](const DecoderInputBuffer& buffer) {
      if (buffer.GetType() != kTrackTypeVideo) return true;
      std::lock_guard<std::mutex> lock(offered_mutex);
      offered.push_back(buffer.GetPtsMs());
      return offered.size() % 2 == 0;  // refuse every other call
    };
  });
  ASSERT_TRUE(feeder_.Start(renderer_.get(), {kTrackTypeVideo}));

  constexpr uint64_t kCount = 12;
  auto producer = std::async(std::launch::async, [&] {
    for (uint64_t pts = 0; pts < kCount; ++pts) feeder_.OnRecv(Media(kTrackTypeVideo, pts));
  });
  ASSERT_TRUE(IsReady(producer, kGenerous));
  ASSERT_TRUE(fake_->WaitForSubmitted(kTrackTypeVideo, kCount));

  std::vector<uint64_t> in_order;
  for (uint64_t pts = 0; pts < kCount; ++pts) in_order.push_back(pts);
  EXPECT_THAT(fake_->SubmittedPts(kTrackTypeVideo), ElementsAreArray(in_order));
  std::vector<uint64_t> each_twice;
  for (uint64_t pts = 0; pts < kCount; ++pts) {
    each_twice.push_back(pts);
    each_twice.push_back(pts);
  }
  std::lock_guard<std::mutex> lock(offered_mutex);
  EXPECT_THAT(offered, ElementsAreArray(each_twice));
}

// Media still referenced elsewhere is held back, and so is everything queued
// behind it, until the other reference goes.
TEST_F(FeederTest, SharedMediaWaitsUntilReleased) {
  ASSERT_TRUE(feeder_.Start(renderer_.get(), {kTrackTypeVideo}));
  DecoderInputBuffer::Ptr shared = Media(kTrackTypeVideo, 1);
  GstBuffer* other_ref = gst_buffer_ref(shared->Get());
  feeder_.OnRecv(std::move(shared));
  feeder_.OnRecv(Media(kTrackTypeVideo, 2));

  EXPECT_FALSE(fake_->WaitForSubmitted(kTrackTypeVideo, 1, kStillBlocked));
  EXPECT_EQ(fake_->RefusedCount(), 0u) << "shared media must not even be offered";

  gst_buffer_unref(other_ref);
  ASSERT_TRUE(fake_->WaitForSubmitted(kTrackTypeVideo, 2));
  EXPECT_THAT(fake_->SubmittedPts(kTrackTypeVideo), ElementsAre(1u, 2u));
}

// A buffer the feeder does not queue is released at once, whatever the
// reason; the flushing reason is logged.
TEST_F(FeederTest, DroppedBuffersAreReleasedAtOnce) {
  platform::testing::ScopedLogCapture logs;
  GstBuffer* media = gst_buffer_new();
  auto push_tracked = [&](TrackType type) {
    feeder_.OnRecv(DecoderInputBuffer::Create(type, gst_buffer_ref(media)));
    return RefCount(media);
  };

  EXPECT_EQ(push_tracked(kTrackTypeVideo), 1) << "before Start";
  EXPECT_EQ(push_tracked(kTrackTypeMax), 1) << "invalid type";
  EXPECT_TRUE(logs.Contains("invalid type , failed to push", LOG_PRIO_INFO));

  ASSERT_TRUE(feeder_.Start(renderer_.get(), {kTrackTypeVideo}));
  ASSERT_TRUE(feeder_.SetTrackFlushing(kTrackTypeVideo, true));
  EXPECT_TRUE(feeder_.IsTrackFlushing(kTrackTypeVideo));
  EXPECT_EQ(push_tracked(kTrackTypeVideo), 1) << "while flushing";
  // The message starts with a blank, right after the "> " of the prefix.
  EXPECT_TRUE(logs.Contains(">  frame dropped. pipeline is in flushing", LOG_PRIO_ERROR));

  ASSERT_TRUE(fake_->WaitForEos(kTrackTypeAudio));
  EXPECT_EQ(push_tracked(kTrackTypeAudio), 1) << "type whose worker ended";

  ASSERT_TRUE(feeder_.SetTrackFlushing(kTrackTypeVideo, false));
  feeder_.OnRecv(Media(kTrackTypeVideo, 7));
  ASSERT_TRUE(fake_->WaitForSubmitted(kTrackTypeVideo, 1)) << "queued again after flushing";

  ASSERT_TRUE(feeder_.Stop());
  EXPECT_EQ(push_tracked(kTrackTypeVideo), 1) << "after Stop";
  gst_buffer_unref(media);
  EXPECT_THAT(fake_->SubmittedPts(kTrackTypeVideo), ElementsAre(7u));
}

// Prebuffered samples wait for Start and then go out first, in order; a
// producer that filled the queue meanwhile is let go by Stop as well.
TEST_F(FeederTest, PrebufferedSamplesGoOutOnStart) {
  ASSERT_TRUE(feeder_.SetPrebufferMode(true));
  for (uint64_t pts = 1; pts <= 3; ++pts) feeder_.OnRecv(Media(kTrackTypeVideo, pts));
  auto fourth = std::async(std::launch::async, [&] { feeder_.OnRecv(Media(kTrackTypeVideo, 4)); });
  EXPECT_FALSE(IsReady(fourth, kStillBlocked));
  EXPECT_EQ(fake_->SubmittedCount(kTrackTypeVideo), 0u);

  ASSERT_TRUE(feeder_.Start(renderer_.get(), {kTrackTypeVideo}));
  ASSERT_TRUE(IsReady(fourth, kGenerous));
  ASSERT_TRUE(fake_->WaitForSubmitted(kTrackTypeVideo, 4));
  EXPECT_THAT(fake_->SubmittedPts(kTrackTypeVideo), ElementsAre(1u, 2u, 3u, 4u));
}

TEST_F(FeederTest, StopReleasesProducerBlockedInPrebufferMode) {
  ASSERT_TRUE(feeder_.SetPrebufferMode(true));
  for (uint64_t pts = 1; pts <= 3; ++pts) feeder_.OnRecv(Media(kTrackTypeVideo, pts));
  auto fourth = std::async(std::launch::async, [&] { feeder_.OnRecv(Media(kTrackTypeVideo, 4)); });
  EXPECT_FALSE(IsReady(fourth, kStillBlocked));
  EXPECT_TRUE(feeder_.Stop());
  EXPECT_TRUE(IsReady(fourth, kGenerous)) << "a never-started feeder's Stop must wake producers";
}

// End of stream reaches every type through its own queue.
TEST_F(FeederTest, SetEosEndsEveryFedType) {
  ASSERT_TRUE(
      feeder_.Start(renderer_.get(), {kTrackTypeAudio, kTrackTypeVideo, kTrackTypeSubtitle}));
  feeder_.OnRecv(Media(kTrackTypeVideo, 1));
  EXPECT_TRUE(feeder_.SetEos());
  for (TrackType type : {kTrackTypeAudio, kTrackTypeVideo, kTrackTypeSubtitle}) {
    EXPECT_TRUE(fake_->WaitForEos(type)) << type;
  }
  EXPECT_THAT(fake_->SubmittedPts(kTrackTypeVideo), ElementsAre(1u));
}

}  // namespace
}  // namespace feeder_test
