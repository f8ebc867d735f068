/*
 * Checks that reports posted from several threads run in order on the event thread, that Drain
 * waits for them, and that Stop discards those still queued.
 */
#include "event_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace orvex {
namespace internal {
namespace {

TEST(EventThreadTest, RaisesReportsInPostOrderAndDrainWaitsForThem) {
  EventThread events;
  events.Start();
  std::mutex mutex;
  std::vector<int> seen;
  std::vector<std::future<void>> posters;
  // Posts from several threads keep each thread's order.
  for (int t = 0; t < 4; ++t)
    posters.push_back(std::async(std::launch::async, [&, t] {
      for (int i = 0; i < 100; ++i)
        events.Post([&, t, i] {
          std::lock_guard<std::mutex> lock(mutex);
          seen.push_back(t * 1000 + i);
        });
    }));
  // The posters must be done before Drain, so that all 400 reports are queued when it begins to
  // wait.
  for (auto& p : posters) p.wait();
  events.Drain();
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(seen.size(), 400u);
  int last[4] = {-1, -1, -1, -1};
  for (int v : seen) {
    // The value 2005 is report 5 of thread 2, and must exceed the last index seen from that
    // thread.
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
}

TEST(EventThreadTest, StopDropsWhatWasNotRaisedAndLaterPostsGoNowhere) {
  EventThread events;
  events.Start();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int after = 0;
  events.Post([&] {
    entered.set_value();
    released.wait();
  });
  events.Post([&] { ++after; });
  // Makes sure the first report is running before Stop is called, while the second is still queued
  // behind it.
  entered.get_future().wait();
  auto stopped = std::async(std::launch::async, [&] { events.Stop(); });
  // Stop lets the running report finish: it cannot return before release.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  stopped.wait();
  events.Post([&] { ++after; });
  events.Drain();
  EXPECT_EQ(after, 0);
}

}  // namespace
}  // namespace internal
}  // namespace orvex
