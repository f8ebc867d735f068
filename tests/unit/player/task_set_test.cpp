// The task set knows its own threads, and only while they run a task.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "dashorvex/task_set.h"

namespace orvex {
namespace {

using TaskId = DTaskSet::TaskId;

// A thread id is handed out again once its thread has ended (glibc reuses
// the descriptor of a joined thread). A thread that gets the id of a task
// that ended must not pass for that task: the player skips its lifecycle
// lock on task threads, so Open and Close from such a thread would run
// unserialised.
TEST(TaskSet, ThreadTakingTheIdOfAnEndedTask_IsNotATaskThread) {
  DTaskSet tasks;
  std::promise<std::thread::id> ran;
  ASSERT_EQ(tasks.Start(TaskId::kPrepare, "TaskSetTest",
                        [&ran] { ran.set_value(std::this_thread::get_id()); }),
            DTaskSet::StartResult::kStarted);
  const std::thread::id task_id = ran.get_future().get();
  tasks.Wait(TaskId::kPrepare);

  bool reused = false;
  for (int attempt = 0; attempt < 50 && !reused; ++attempt) {
    std::thread([&] {
      if (std::this_thread::get_id() != task_id) return;
      reused = true;
      EXPECT_FALSE(tasks.OnTaskThread());
    }).join();
  }
  if (!reused) GTEST_SKIP() << "no thread got the ended task's id";
}

TEST(TaskSet, TaskThread_KnowsItselfWhileItRuns) {
  DTaskSet tasks;
  std::promise<bool> inside;
  ASSERT_EQ(tasks.Start(TaskId::kTimeout, "TaskSetTest",
                        [&] { inside.set_value(tasks.OnTaskThread()); }),
            DTaskSet::StartResult::kStarted);
  EXPECT_TRUE(inside.get_future().get());
  EXPECT_FALSE(tasks.OnTaskThread());
  tasks.DrainAll();
}

}  // namespace
}  // namespace orvex
