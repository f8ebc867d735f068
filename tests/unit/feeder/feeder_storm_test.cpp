// Producers, workers and the player's operations all at once: nothing may
// hang, leak, reorder or be touched by two threads without a lock (the
// sanitizer builds run this too).

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "feeder_fixture.h"

namespace feeder_test {
namespace {

void CountRelease(gpointer released, GstMiniObject*) {
  static_cast<std::atomic<int>*>(released)->fetch_add(1);
}

TEST_F(FeederTest, ProducerWorkerFlushStormKeepsOrderAndReleasesEverything) {
  constexpr int kPerType = 1000;
  const std::vector<TrackType> all = {kTrackTypeAudio, kTrackTypeVideo, kTrackTypeSubtitle};
  std::atomic<int> created{0};
  std::atomic<int> released{0};
  std::atomic<int> producers_done{0};
  // Set around a stop or flushing window: producers hold back then, or they
  // would push their whole share into it (dropped at once) in no time.
  std::atomic<bool> holding{false};
  fake_->Configure([](FakeRenderer::Script& s) {
    // Shared state: the fake copies the policy for every call.
    s.submit_policy = [calls = std::make_shared<std::atomic<int>>(0)](const DecoderInputBuffer&) {
      return ++*calls % 7 != 0;
    };
  });

  {
    DFeeder feeder;
    ASSERT_TRUE(feeder.Start(renderer_.get(), all));
    std::vector<std::future<void>> producers;
    for (TrackType type : all) {
      producers.push_back(std::async(std::launch::async, [&, type] {
        for (int pts = 1; pts <= kPerType; ++pts) {
          while (holding) std::this_thread::yield();
          DecoderInputBuffer::Ptr buffer = Media(type, pts);
          gst_mini_object_weak_ref(GST_MINI_OBJECT(buffer->Get()), CountRelease, &released);
          ++created;
          feeder.OnRecv(std::move(buffer));
        }
        ++producers_done;
      }));
    }
    // Paced by the renderer, so that buffers also flow between disruptions
    // (pushes during a stop are dropped at once and would outrun any pacing
    // by pushes).
    auto submitted = [&] {
      size_t count = 0;
      for (TrackType type : all) count += fake_->SubmittedCount(type);
      return count;
    };
    auto controller = std::async(std::launch::async, [&] {
      for (int round = 0; producers_done < 3; ++round) {
        for (const size_t before = submitted(); submitted() < before + 6 && producers_done < 3;) {
          std::this_thread::yield();
        }
        const TrackType type = all[(round / 12) % 3];
        switch (round % 12) {
          case 0:
            feeder.Flush(type);
            break;
          case 4:
            holding = true;
            feeder.SetTrackFlushing(type, true);
            feeder.SetTrackFlushing(type, false);
            holding = false;
            break;
          case 6:
            feeder.SetActiveTrack(renderer_.get(), type);
            break;
          case 8:
            holding = true;
            feeder.Stop();
            feeder.Start(renderer_.get(), all);
            holding = false;
            break;
          case 11:
            feeder.SetEos();
            break;
          default:
            break;
        }
      }
    });
    for (auto& producer : producers) ASSERT_TRUE(IsReady(producer, std::chrono::seconds(120)));
    ASSERT_TRUE(IsReady(controller, std::chrono::seconds(120)));
  }

  EXPECT_EQ(released.load(), created.load()) << "every media buffer released exactly once";
  for (TrackType type : all) {
    const std::vector<uint64_t> pts = fake_->SubmittedPts(type);
    // Each disruption drops at most a queue's worth; most must get through.
    EXPECT_GE(pts.size(), static_cast<size_t>(kPerType / 4)) << "type " << type << " starved";
    for (size_t i = 1; i < pts.size(); ++i) {
      ASSERT_LT(pts[i - 1], pts[i]) << "type " << type << " reordered at " << i;
    }
  }
}

}  // namespace
}  // namespace feeder_test
