#ifndef ORVEXCORE_OWNED_TASK_POOL_H_
#define ORVEXCORE_OWNED_TASK_POOL_H_

// A GstTaskPool whose threads a pipeline's owner joins.
//
// GStreamer's default pool runs pad tasks (appsrc0:src, qtdemux0:sink,
// multiqueue0:src, ...) on GLib's shared thread pool, which keeps a finished
// thread for seconds: a player closed in that time leaves threads behind.
// Every task of a pipeline that adopts this pool runs on a thread of its
// own, joined when its task is joined (the pad's task stops on the way to
// READY) and, for any a task left unjoined, by JoinAll().
//
//   GstTaskPool* pool = owned_task_pool::New();
//   // in the pipeline's bus sync handler:
//   owned_task_pool::Adopt(message, pool);
//   ...
//   gst_element_set_state(pipeline, GST_STATE_NULL);
//   owned_task_pool::JoinAll(pool);
//   gst_object_unref(pool);
//
// Threads: Adopt() runs on whichever streaming thread creates a task; the
// pool's own bookkeeping takes a mutex for a map update only. JoinAll() may
// only be called once the pipeline is NULL (a running task is never joined).

#include <gst/gst.h>

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

namespace orvex {
namespace owned_task_pool {

// A new pool (a floating reference is sunk: the caller owns one).
GstTaskPool* New();

// The task a stream-status message announces the creation of (not owned),
// else null.
GstTask* NewTask(GstMessage* message);

// On a stream-status message announcing a new task, hands the task to
// `pool`. Must run before the task starts: call it from a bus sync
// handler. True when the message was such an announcement.
bool Adopt(GstMessage* message, GstTaskPool* pool);

// Joins every thread of `pool` still running or unjoined, and tells GLib's
// idle shared threads (GstBin's asynchronous state changes run there) to end.
void JoinAll(GstTaskPool* pool);

}  // namespace owned_task_pool
}  // namespace orvex

#pragma GCC visibility pop

#endif  // ORVEXCORE_OWNED_TASK_POOL_H_
