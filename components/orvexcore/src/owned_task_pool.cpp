#include "orvexcore/owned_task_pool.h"

#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace orvex {
namespace owned_task_pool {
namespace {

// The threads of one pool, by the id handed to GstTask (the std::thread's
// own address). `mutex` protects `threads`; joins happen outside it, since
// a joined task may itself be starting or joining another.
struct Threads {
  std::mutex mutex;
  std::map<void*, std::unique_ptr<std::thread>> threads;
};

struct OrvexTaskPool {
  GstTaskPool parent;
  Threads* threads;
};

struct OrvexTaskPoolClass {
  GstTaskPoolClass parent_class;
};

GType orvex_task_pool_get_type();
#define ORVEX_TASK_POOL(obj) (reinterpret_cast<OrvexTaskPool*>(obj))

G_DEFINE_TYPE(OrvexTaskPool, orvex_task_pool, GST_TYPE_TASK_POOL)

// A pool finalised by the last reference a task's own thread dropped
// cannot join that thread: it is ending anyway.
void JoinThread(std::thread& thread) {
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

void Prepare(GstTaskPool*, GError**) {}  // threads are made on demand

gpointer Push(GstTaskPool* pool, GstTaskPoolFunction func, gpointer user_data, GError** error) {
  Threads* threads = ORVEX_TASK_POOL(pool)->threads;
  std::unique_ptr<std::thread> thread;
  try {
    thread = std::make_unique<std::thread>([func, user_data] { func(user_data); });
  } catch (const std::system_error& e) {
    // The task fails to start (its pad reports the error) instead of the process.
    g_set_error(error, GST_CORE_ERROR, GST_CORE_ERROR_THREAD, "cannot start a thread: %s",
                e.what());
    return nullptr;
  }
  void* id = thread.get();
  std::lock_guard<std::mutex> lock(threads->mutex);
  threads->threads.emplace(id, std::move(thread));
  return id;
}

void Join(GstTaskPool* pool, gpointer id) {
  Threads* threads = ORVEX_TASK_POOL(pool)->threads;
  std::unique_ptr<std::thread> thread;
  {
    std::lock_guard<std::mutex> lock(threads->mutex);
    auto it = threads->threads.find(id);
    if (it == threads->threads.end()) return;
    thread = std::move(it->second);
    threads->threads.erase(it);
  }
  JoinThread(*thread);
}

void Cleanup(GstTaskPool* pool) {
  Threads* threads = ORVEX_TASK_POOL(pool)->threads;
  std::vector<std::unique_ptr<std::thread>> all;
  {
    std::lock_guard<std::mutex> lock(threads->mutex);
    for (auto& entry : threads->threads) all.push_back(std::move(entry.second));
    threads->threads.clear();
  }
  for (auto& thread : all) JoinThread(*thread);
}

void Finalize(GObject* object) {
  Cleanup(GST_TASK_POOL(object));
  delete ORVEX_TASK_POOL(object)->threads;
  G_OBJECT_CLASS(orvex_task_pool_parent_class)->finalize(object);
}

void orvex_task_pool_class_init(OrvexTaskPoolClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = Finalize;
  GstTaskPoolClass* pool_class = GST_TASK_POOL_CLASS(klass);
  pool_class->prepare = Prepare;
  pool_class->cleanup = Cleanup;
  pool_class->push = Push;
  pool_class->join = Join;
}

void orvex_task_pool_init(OrvexTaskPool* pool) { pool->threads = new Threads(); }

}  // namespace

GstTaskPool* New() {
  return GST_TASK_POOL(gst_object_ref_sink(g_object_new(orvex_task_pool_get_type(), nullptr)));
}

GstTask* NewTask(GstMessage* message) {
  // The message is read through GStreamer's own calls only: one passed on
  // is freed by the thread that pops it, ordered by the bus's queue, which
  // ThreadSanitizer cannot see (an inline field read here would be its
  // only instrumented access).
  const GstStructure* structure = gst_message_get_structure(message);
  if (!structure || !gst_structure_has_name(structure, "GstMessageStreamStatus")) return nullptr;
  GstStreamStatusType type;
  GstElement* owner = nullptr;
  gst_message_parse_stream_status(message, &type, &owner);
  if (type != GST_STREAM_STATUS_TYPE_CREATE) return nullptr;
  const GValue* value = gst_message_get_stream_status_object(message);
  if (!value || !g_type_check_value_holds(value, GST_TYPE_TASK)) return nullptr;
  return GST_TASK(g_value_get_object(value));
}

bool Adopt(GstMessage* message, GstTaskPool* pool) {
  GstTask* task = NewTask(message);
  if (task) gst_task_set_pool(task, pool);
  return task != nullptr;
}

void JoinAll(GstTaskPool* pool) {
  gst_task_pool_cleanup(pool);
  // GstBin finishes asynchronous state changes (preroll after a flushing
  // seek) on GLib's shared pool, which keeps an idle thread for 15 s: end
  // the idle ones now. GLib starts new ones when they are needed again.
  g_thread_pool_stop_unused_threads();
}

}  // namespace owned_task_pool
}  // namespace orvex
