// Producers, workers and the player's operations all at once: nothing may
// hang, leak, reorder or be touched by two threads without a lock (the
// sanitizer builds run this too).

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "feeder_fixture.h"

namespace feeder_test {
namespace {

void CountRelease(gpointer released, GstMiniObject*) {
  static_cast<std::atomic<int>*>(released)->fetch_add(1);
}

TEST_F(FeederTest, ProducerWorkerFlushStormKeepsOrderAndReleasesEverything) {
  constexpr int kPerType = 300;
  const std::vector<TrackType> all = {kTrackTypeAudio, kTrackTypeVideo, kTrackTypeSubtitle};
  std::atomic<int> released{0};
  std::atomic<int> producers_done{0};
  std::atomic<int> pushed{0};
  fake_->Configure([](FakeRenderer::Script& s) {
    s.submit_policy = [calls = std::make_shared<std::atomic<int>>(0)](
                          const DecoderInputBuffer&) { return ++*calls % 7 != 0; };
  });

  {
    DFeeder feeder;
    ASSERT_TRUE(feeder.Start(renderer_.get(), all));
    std::vector<std::future<void>> producers;
    for (TrackType type : all) {
      producers.push_back(std::async(std::launch::async, [&, type] {
        for (int pts = 1; pts <= kPerType; ++pts) {
          DecoderInputBuffer::Ptr buffer = Media(type, pts);
          gst_mini_object_weak_ref(GST_MINI_OBJECT(buffer->Get()), CountRelease, &released);
          feeder.OnRecv(std::move(buffer));
          ++pushed;
        }
        ++producers_done;
      }));
    }
    // Paced by the producers, so that buffers also flow between the
    // disruptions instead of the controller stopping the feeder non-stop.
    auto controller = std::async(std::launch::async, [&] {
      for (int round = 0; producers_done < 3; ++round) {
        while (pushed < round * 3 && producers_done < 3) std::this_thread::yield();
        const TrackType type = all[round % 3];
        switch (round % 12) {
          case 0: feeder.Flush(type); break;
          case 3: feeder.SetTrackFlushing(type, true); break;
          case 4: feeder.SetTrackFlushing(type, false); break;
          case 6: feeder.SetActiveTrack(renderer_.get(), type); break;
          case 8: feeder.Stop(); break;
          case 9: feeder.Start(renderer_.get(), all); break;
          case 11: feeder.SetEos(); break;
          default: break;
        }
      }
    });
    for (auto& producer : producers) ASSERT_TRUE(IsReady(producer, std::chrono::seconds(60)));
    ASSERT_TRUE(IsReady(controller, std::chrono::seconds(60)));
  }

  EXPECT_EQ(released.load(), 3 * kPerType) << "every media buffer released exactly once";
  size_t submitted = 0;
  for (TrackType type : all) {
    const std::vector<uint64_t> pts = fake_->SubmittedPts(type);
    submitted += pts.size();
    for (size_t i = 1; i < pts.size(); ++i) {
      ASSERT_LT(pts[i - 1], pts[i]) << "type " << type << " reordered at " << i;
    }
  }
  EXPECT_GT(submitted, 0u);
  fprintf(stderr, "DEBUG submitted %zu refused %zu\n", submitted, fake_->RefusedCount());
}

}  // namespace
}  // namespace feeder_test
