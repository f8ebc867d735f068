// Start, stop, user stop, track activation and the per-type settings.

#include <dirent.h>
#include <sys/prctl.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "feeder_fixture.h"
#include "platform/log_capture.h"

namespace feeder_test {
namespace {

using ::testing::ElementsAre;

// Threads of this process right now.
int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      // The kernel lists one directory per thread here; the test skips "." and "..". If the
      // directory cannot be opened the count stays 0.
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// A joined thread can stay listed for a moment while the kernel reaps it;
// nothing signals that, so poll (bounded) for the count to come down.
int ThreadCountAfterReaping(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  int count = ThreadCount();
  // Only a count above the expected one is waited on. After the deadline the last count is
  // returned as it is, so the caller's check fails and shows the real number.
  while (count > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = ThreadCount();
  }
  return count;
}

TEST_F(FeederTest, StartWithVideoOnlyEndsTheOtherTypesWithOneEos) {
  platform::testing::ScopedLogCapture logs;
  ASSERT_TRUE(feeder_.Start(renderer_.get(), {kTrackTypeVideo}));
  // The number in the message is the track type: 0 is audio, 1 video and 2 subtitle. The lines are
  // there as soon as Start returns, so no wait is needed.
  EXPECT_TRUE(logs.Contains("not active track 0 let trackrender  EOS", LOG_PRIO_ERROR));
  EXPECT_TRUE(logs.Contains("not active track 2 let trackrender  EOS", LOG_PRIO_ERROR));
  EXPECT_FALSE(logs.Contains("not active track 1"));
  ASSERT_TRUE(fake_->WaitForEos(kTrackTypeAudio));
  ASSERT_TRUE(fake_->WaitForEos(kTrackTypeSubtitle));

  // The ended types take nothing more; video keeps flowing.
  for (TrackType ended : {kTrackTypeAudio, kTrackTypeSubtitle}) {
    GstBuffer* media = gst_buffer_new();
    // The sample takes over the extra reference. A count of 1 afterwards means the feeder let go
    // of it at once; a queued sample would keep it at 2.
    feeder_.OnRecv(DecoderInputBuffer::Create(ended, gst_buffer_ref(media)));
    EXPECT_EQ(RefCount(media), 1) << "type " << ended << " still queues";
    gst_buffer_unref(media);
  }
  // Five samples are more than the default limit of 3, so this loop finishes only if the video
  // worker keeps emptying the queue.
  for (uint64_t pts = 1; pts <= 5; ++pts) feeder_.OnRecv(Media(kTrackTypeVideo, pts));
  ASSERT_TRUE(fake_->WaitForSubmitted(kTrackTypeVideo, 5));
  EXPECT_TRUE(feeder_.Stop());

  EXPECT_EQ(fake_->SubmittedEos(kTrackTypeAudio), 1u);
  EXPECT_EQ(fake_->SubmittedEos(kTrackTypeSubtitle), 1u);
  // Stop itself sends no end of stream for a type that was active.
  EXPECT_EQ(fake_->SubmittedEos(kTrackTypeVideo), 0u);
  EXPECT_EQ(fake_->SubmittedCount(kTrackTypeAudio), 0u);
}

// No worker survives Stop or the feeder, including one asked for after Stop.
TEST_F(FeederTest, StopJoinsEveryWorker) {
  platform::testing::ScopedLogCapture logs;
  // Taken before the feeder exists, so a difference from it later comes from the feeder's workers.
  const int baseline = ThreadCount();
  {
    DFeeder feeder;
    ASSERT_TRUE(
        feeder.Start(renderer_.get(), {kTrackTypeAudio, kTrackTypeVideo, kTrackTypeSubtitle}));
    EXPECT_EQ(ThreadCount(), baseline + 3);
    feeder.OnRecv(Media(kTrackTypeVideo, 1));
    EXPECT_TRUE(feeder.Stop());
    // Stop returned only after every worker had finished.
    EXPECT_EQ(logs.Count("LEAVE , TASK TYPE["), 3u);
    EXPECT_EQ(ThreadCountAfterReaping(baseline), baseline);

    EXPECT_TRUE(feeder.SetActiveTrack(renderer_.get(), kTrackTypeSubtitle));
    EXPECT_EQ(ThreadCount(), baseline) << "a stopped feeder only records the type";

    // A plain Stop allows a new Start, which creates a fresh set of three workers.
    ASSERT_TRUE(
        feeder.Start(renderer_.get(), {kTrackTypeVideo, kTrackTypeAudio, kTrackTypeSubtitle}));
    EXPECT_EQ(ThreadCount(), baseline + 3);
    RefuseAll();  // the destructor must also stop a worker stuck retrying
    // The renderer already refuses everything, so this sample stays at the head of the queue and
    // its worker is still retrying when the scope ends.
    feeder.OnRecv(Media(kTrackTypeVideo, 2));
  }
  // Two starts with three workers each make 6. The SetActiveTrack call between them added none,
  // and the 6 LEAVE lines show that each worker also ended.
  EXPECT_EQ(logs.Count("FeederTask is Created"), 6u);
  EXPECT_EQ(logs.Count("LEAVE , TASK TYPE["), 6u);
  EXPECT_EQ(ThreadCountAfterReaping(baseline), baseline);
}

// Each worker carries its type in its thread name.
TEST_F(FeederTest, WorkersAreNamedAfterTheirType) {
  std::mutex names_mutex;  // protects names
  std::map<int, std::string> names;
  fake_->Configure([&](FakeRenderer::Script& s) {
    s.submit_policy = [&](const DecoderInputBuffer& buffer) {
      char name[32] = {0};
      // PR_GET_NAME reads the name of the calling thread. The policy runs on the worker that
      // submits the buffer, so this is that worker's name. Linux names take at most 16 bytes with
      // the terminator, so 32 is enough.
      prctl(PR_GET_NAME, name, 0, 0, 0);
      std::lock_guard<std::mutex> lock(names_mutex);
      names[buffer.GetType()] = name;
      return true;
    };
  });
  // Starting with video alone still gives three names, since audio and subtitle workers each
  // submit an end-of-stream buffer that passes through the policy too.
  ASSERT_TRUE(feeder_.Start(renderer_.get(), {kTrackTypeVideo}));
  feeder_.OnRecv(Media(kTrackTypeVideo, 1));
  ASSERT_TRUE(fake_->WaitForSubmitted(kTrackTypeVideo, 1));
  ASSERT_TRUE(fake_->WaitForEos(kTrackTypeAudio));
  ASSERT_TRUE(fake_->WaitForEos(kTrackTypeSubtitle));
  std::lock_guard<std::mutex> lock(names_mutex);
  // The map is sorted by type, so the expected order holds whichever worker came first.
  EXPECT_THAT(names, ::testing::ElementsAre(::testing::Pair(0, "FeederTask_0"),
                                            ::testing::Pair(1, "FeederTask_1"),
                                            ::testing::Pair(2, "FeederTask_2")));
}

// user_stop is the argument given to Stop; restart_allowed is the result expected from both Start
// and SetActiveTrack afterwards.
struct StopCase {
  std::string name;
  bool user_stop;
  bool restart_allowed;
};

class FeederStop : public FeederTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(FeederStop, UserStopRefusesEveryLaterStart) {
  const StopCase& c = GetParam();
  platform::testing::ScopedLogCapture logs;
  ASSERT_TRUE(feeder_.Start(renderer_.get(), {kTrackTypeVideo}));
  EXPECT_TRUE(feeder_.Stop(c.user_stop));

  EXPECT_EQ(feeder_.Start(renderer_.get(), {kTrackTypeVideo}), c.restart_allowed);
  EXPECT_EQ(feeder_.SetActiveTrack(renderer_.get(), kTrackTypeAudio), c.restart_allowed);
  // Both refused calls, Start and SetActiveTrack, log the line, which makes 2 after a user stop
  // and 0 after a plain one.
  EXPECT_EQ(logs.Count("user stop requested, don't start", LOG_PRIO_INFO),
            c.restart_allowed ? 0u : 2u);
  feeder_.OnRecv(Media(kTrackTypeVideo, 9));
  if (c.restart_allowed) {
    EXPECT_TRUE(fake_->WaitForSubmitted(kTrackTypeVideo, 1));
  } else {
    // A feeder that refused to start drops the sample, so the renderer has received nothing.
    EXPECT_EQ(fake_->SubmittedCount(kTrackTypeVideo), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Feeder, FeederStop,
                         ::testing::Values(StopCase{"UserStop", true, false},
                                           StopCase{"PlainStop", false, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return info.param.name;
                         });

TEST_F(FeederTest, RefusedStartsChangeNothing) {
  platform::testing::ScopedLogCapture logs;
  // Stopping a feeder that was never started counts as success, and it does not prevent the Start
  // further down.
  EXPECT_TRUE(feeder_.Stop());
  EXPECT_TRUE(logs.Contains("Already stopped. just destroy feeder", LOG_PRIO_INFO));

  // A null renderer, an empty type list and an invalid type are each refused. That the next Start
  // works shows they left no trace.
  EXPECT_FALSE(feeder_.Start(nullptr, {kTrackTypeVideo}));
  EXPECT_FALSE(feeder_.Start(renderer_.get(), {}));
  EXPECT_FALSE(feeder_.SetActiveTrack(nullptr, kTrackTypeVideo));
  EXPECT_FALSE(feeder_.SetActiveTrack(renderer_.get(), kTrackTypeMax));

  ASSERT_TRUE(feeder_.Start(renderer_.get(), {kTrackTypeVideo}));
  EXPECT_FALSE(feeder_.Start(renderer_.get(), {kTrackTypeVideo}));
  EXPECT_TRUE(
      logs.Contains("do nothing, task already activated, call stop if you need", LOG_PRIO_INFO));
  // The refused second Start queued no second round of end-of-stream buffers.
  EXPECT_EQ(logs.Count("not active track 0 let trackrender  EOS"), 1u);
  feeder_.OnRecv(Media(kTrackTypeVideo, 1));
  ASSERT_TRUE(fake_->WaitForSubmitted(kTrackTypeVideo, 1));
}

TEST_F(FeederTest, SetActiveTrackRestartsAnEndedWorker) {
  platform::testing::ScopedLogCapture logs;
  ASSERT_TRUE(feeder_.Start(renderer_.get(), {kTrackTypeVideo}));
  // The worker must have delivered its end of stream first, so that the call below meets a type
  // that has ended and not one still running.
  ASSERT_TRUE(fake_->WaitForEos(kTrackTypeSubtitle));

  EXPECT_TRUE(feeder_.SetActiveTrack(renderer_.get(), kTrackTypeSubtitle));
  EXPECT_TRUE(logs.Contains("exist active track 2", LOG_PRIO_ERROR));
  // Four samples are one more than the default limit of 3, so they all get through only if a new
  // worker is draining the queue.
  for (uint64_t pts = 1; pts <= 4; ++pts) feeder_.OnRecv(Media(kTrackTypeSubtitle, pts));
  ASSERT_TRUE(fake_->WaitForSubmitted(kTrackTypeSubtitle, 4));
  EXPECT_THAT(fake_->SubmittedPts(kTrackTypeSubtitle), ElementsAre(1u, 2u, 3u, 4u));
}

TEST_F(FeederTest, SetActiveTrackBeforeStartOnlyRecordsTheType) {
  platform::testing::ScopedLogCapture logs;
  EXPECT_TRUE(feeder_.SetActiveTrack(renderer_.get(), kTrackTypeSubtitle));
  EXPECT_FALSE(logs.Contains("exist active track"));

  // The types given to Start are added to those recorded earlier. Subtitle is active although it
  // is not in this list, and only audio is ended.
  ASSERT_TRUE(feeder_.Start(renderer_.get(), {kTrackTypeVideo}));
  EXPECT_FALSE(logs.Contains("not active track 2")) << "a recorded type gets no EOS";
  ASSERT_TRUE(fake_->WaitForEos(kTrackTypeAudio));
  feeder_.OnRecv(Media(kTrackTypeSubtitle, 1));
  // A second sample shows that the worker stays alive after the first.
  feeder_.OnRecv(Media(kTrackTypeSubtitle, 2));
  ASSERT_TRUE(fake_->WaitForSubmitted(kTrackTypeSubtitle, 2)) << "subtitle worker ended";
  EXPECT_EQ(fake_->SubmittedEos(kTrackTypeSubtitle), 0u);
}

struct LimitCase {
  TrackType type;
  int size;
  bool accepted;
  const char* log;  // expected error line, or nullptr
};

class FeederQueueLimit : public FeederTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FeederQueueLimit, OnlyLimitsBelow128AreAccepted) {
  const LimitCase& c = GetParam();
  platform::testing::ScopedLogCapture logs;
  EXPECT_EQ(feeder_.SetMaxSizeOfQueue(c.type, c.size), c.accepted);
  if (c.log) {
    EXPECT_TRUE(logs.Contains(c.log, LOG_PRIO_ERROR));
  }
  // No case uses -100, so a size that GetMaxSizeOfQueue failed to fill in would stand out.
  int size = -100;
  const bool readable = c.type <= kTrackTypeSubtitle;
  EXPECT_EQ(feeder_.GetMaxSizeOfQueue(c.type, size), readable);
  if (readable) {
    // A refused limit leaves the default of 3 in place: after 127 the size reads 127, but after
    // 128 it reads 3.
    EXPECT_EQ(size, c.accepted ? c.size : 3);
  }
}

// The cases sit on both edges of the accepted range, 0 to 127, with -1 and 128 just outside. The
// last one has a valid size but an invalid type, and expects no particular log line.
INSTANTIATE_TEST_SUITE_P(
    Feeder, FeederQueueLimit,
    ::testing::Values(LimitCase{kTrackTypeAudio, 128, false,
                                "Invalid MaxSizeOfQueue [128], need less than 128!"},
                      LimitCase{kTrackTypeAudio, 127, true, nullptr},
                      LimitCase{kTrackTypeVideo, 0, true, nullptr},
                      LimitCase{kTrackTypeVideo, -1, false, "Invalid MaxSizeOfQueue [-1]"},
                      LimitCase{kTrackTypeMax, 3, false, nullptr}));

// The limit is the one the producer is held to.
TEST_F(FeederTest, ProducerBlocksAtTheConfiguredLimit) {
  ASSERT_TRUE(feeder_.SetMaxSizeOfQueue(kTrackTypeVideo, 1));
  RefuseAll();
  ASSERT_TRUE(feeder_.Start(renderer_.get(), {kTrackTypeVideo}));
  // The renderer refuses this sample, so it stays queued and fills the limit of 1. The next push
  // must therefore block, where the default limit would have let it through.
  feeder_.OnRecv(Media(kTrackTypeVideo, 1));
  auto second = std::async(std::launch::async, [&] { feeder_.OnRecv(Media(kTrackTypeVideo, 2)); });
  EXPECT_FALSE(IsReady(second, kStillBlocked));
  // Once the renderer accepts, the worker takes the head off the queue, and that makes room for
  // the blocked producer.
  AcceptAll();
  ASSERT_TRUE(IsReady(second, kGenerous));
  ASSERT_TRUE(fake_->WaitForSubmitted(kTrackTypeVideo, 2));
}

TEST_F(FeederTest, PerTypeOperationsRefuseInvalidTypes) {
  EXPECT_FALSE(feeder_.Flush(kTrackTypeMax));
  EXPECT_FALSE(feeder_.SetTrackFlushing(kTrackTypeMax, true));
  // False is also the answer for a valid type that is not flushing, so a caller cannot tell an
  // invalid type from this result.
  EXPECT_FALSE(feeder_.IsTrackFlushing(kTrackTypeMax));
  // The cast gives a value below the first type, so the lower bound is checked as well as the
  // upper one.
  EXPECT_FALSE(feeder_.Flush(static_cast<TrackType>(-1)));
  EXPECT_FALSE(feeder_.SetTrackFlushing(static_cast<TrackType>(-1), true));
}

}  // namespace
}  // namespace feeder_test
