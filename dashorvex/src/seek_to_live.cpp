#include "dashorvex/seek_to_live.h"

#include <exception>
#include <system_error>

#include "dashorvex/thread_name.h"
#include "platform/log.h"

namespace orvex {

bool DSeekToLive::Request(const std::function<bool()>& playing, std::function<bool()> seek) {
  LOG_ENTER;
  MutexLock lock(mutex_);
  if (task_.valid() && reported_inline_ &&
      task_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    // Done and reported, only not collected: its report came on its own thread.
    task_ = std::future<bool>();
  }
  if (task_.valid()) {
    LOG_ERROR("Seek to Live already in progress, return");
    return false;
  }
  if (!playing()) {
    LOG_LEAVE;
    return true;
  }
  try {
    reported_inline_ = false;
    task_ = std::async(std::launch::async, [this, seek = std::move(seek)] {
      // Cleared however the seek ends: a later thread may get the same id.
      struct Mark {
        std::atomic<std::thread::id>& id;
        ~Mark() { id = std::thread::id(); }
      } mark{thread_};
      dthread::SetName("SeekLive_OP");
      thread_ = std::this_thread::get_id();
      return seek();
    });
  } catch (const std::system_error& e) {
    LOG_ERROR("cannot start the seek to live: %s", e.what());
  }
  if (!task_.valid()) {
    LOG_ERROR("Seek to Live Request Failed");
    return false;
  }
  LOG_ERROR("Seek to Live Request Successful");
  LOG_LEAVE;
  return true;
}

void DSeekToLive::Collect() {
  // A source that reports from inside the seek's own call: waiting here
  // would wait for this thread itself.
  if (thread_ == std::this_thread::get_id()) {
    reported_inline_ = true;
    return;
  }
  MutexLock lock(mutex_);
  if (!task_.valid()) return;
  try {
    task_.get();
  } catch (const std::exception& e) {
    LOG_ERROR("seek to live failed: %s", e.what());
  } catch (...) {
    LOG_ERROR("seek to live failed: unknown exception");
  }
  task_ = std::future<bool>();
}

void DSeekToLive::Finish() {
  std::future<bool> task;
  {
    MutexLock lock(mutex_);
    task = std::move(task_);
  }
  if (!task.valid()) return;
  LOG_INFO("Closing seek_live_request_task_ thread task...");
  task.wait();
}

bool DSeekToLive::WaitUntilDone(std::chrono::milliseconds timeout) {
  MutexLock lock(mutex_);
  return !task_.valid() || task_.wait_for(timeout) == std::future_status::ready;
}

}  // namespace orvex
