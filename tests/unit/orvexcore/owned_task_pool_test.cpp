// A pipeline whose tasks run on an owned pool has no streaming thread left
// once it is NULL: GStreamer's default pool hands them back to GLib, which
// keeps them for seconds.
#include "orvexcore/owned_task_pool.h"

#include <gtest/gtest.h>

#include "orvexcore/gst_util.h"
#include "support/thread_census.h"

namespace {

using orvex::testing::Describe;
using orvex::testing::LiveThreadNames;
using orvex::testing::ThreadNames;

// The pipeline's pad tasks, by their thread names ("pooltest-src:sr...").
ThreadNames TaskThreads() {
  ThreadNames tasks;
  for (const auto& entry : LiveThreadNames())
    if (entry.first.rfind("pooltest", 0) == 0) tasks.insert(entry);
  return tasks;
}

GstBusSyncReply AdoptTasks(GstBus*, GstMessage* message, gpointer pool) {
  orvex::owned_task_pool::Adopt(message, static_cast<GstTaskPool*>(pool));
  return GST_BUS_PASS;
}

TEST(OwnedTaskPool, TasksOfAPipeline_HaveEndedWhenItIsNull) {
  gst_util::GstInit();
  GstTaskPool* pool = orvex::owned_task_pool::New();
  GError* error = nullptr;
  // Two tasks, the source's and the queue's, running until stopped.
  GstElement* pipeline = gst_parse_launch(
      "fakesrc name=pooltest-src is-live=true ! queue name=pooltest-q ! fakesink sync=true",
      &error);
  ASSERT_TRUE(pipeline) << (error ? error->message : "");
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, AdoptTasks, pool, nullptr);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND),
            GST_STATE_CHANGE_SUCCESS);
  EXPECT_EQ(orvex::testing::CountOf(TaskThreads()), 2) << Describe(TaskThreads());

  gst_element_set_state(pipeline, GST_STATE_NULL);
  // Read at once: joined on the way down, not some time later.
  EXPECT_TRUE(TaskThreads().empty()) << Describe(TaskThreads()) << "still running";
  orvex::owned_task_pool::JoinAll(pool);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  gst_object_unref(pool);
}

}  // namespace
