#include <chrono>
#include <deque>
#include <mutex>

#include "dashorvex/dashorvex.h"
#include "dashorvex/internal.h"
#include "dashorvex/state_listener.h"
#include "orvexcore/performance_checker.h"
#include "platform/log.h"

namespace orvex {

void DashPlayer::DefaultPushBackMsgQueue_(std::unique_ptr<dmsg::Base> msg) {
  if (!msg) return;
  {
    std::lock_guard<std::mutex> lock(message_mutex_);
    // A stopped player delivers nothing, also not after a later open; the
    // message is destroyed below, outside the lock.
    if (!message_stop_) message_queue_.push_back(std::move(msg));
  }
  message_cv_.notify_one();
}

void DashPlayer::PriorityPushBackMsgQueue_(std::unique_ptr<dmsg::Base> msg) {
  if (!msg) return;
  {
    std::lock_guard<std::mutex> lock(message_mutex_);
    if (!message_stop_) priority_message_queue_.push_back(std::move(msg));
  }
  message_cv_.notify_one();
}

void DashPlayer::DiscardMessages_() {
  std::deque<std::unique_ptr<dmsg::Base>> priority;
  std::deque<std::unique_ptr<dmsg::Base>> normal;
  {
    std::lock_guard<std::mutex> lock(message_mutex_);
    priority.swap(priority_message_queue_);
    normal.swap(message_queue_);
  }
  // Destroyed unexecuted, outside the lock.
}

void DashPlayer::MsgTask_() {
  performance_checker::MarkPthreadName("MsgTask_");
  while (true) {
    std::unique_lock<std::mutex> lock(message_mutex_);
    if (message_stop_) {
      LOG_INFO("Stop MsgTask");
      return;
    }
    if (priority_message_queue_.empty() && message_queue_.empty()) {
      // The time limit bounds a lost wake-up; the flag is looked at next pass.
      message_cv_.wait_for(lock, std::chrono::milliseconds(500));
      continue;
    }
    std::deque<std::unique_ptr<dmsg::Base>>& queue =
        priority_message_queue_.empty() ? message_queue_ : priority_message_queue_;
    // The message stays queued (and owned by the queue) while it executes;
    // pointers into a deque stay valid across push_back.
    dmsg::Base* msg = queue.front().get();
    lock.unlock();
    msg->Execute();
    lock.lock();
    std::unique_ptr<dmsg::Base> done = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    done.reset();
  }
}

void DashPlayer::StateEventListener::OnPrepareDone() {
  LOG_ENTER;
  // In prebuffer mode the prepare task reports the source preparation itself.
  if (handler_->prebuffer_mode_) return;
  if (handler_->eventlistener_)
    handler_->eventlistener_->OnPrepareDone(true, handler_->userdata_);
}

void DashPlayer::StateEventListener::OnActive() { LOG_ENTER; }

void DashPlayer::StateEventListener::OnChangeSourceDone() {
  LOG_ENTER;
  if (handler_->eventlistener_)
    handler_->eventlistener_->OnChangeSourceDone(true, handler_->userdata_);
}

void DashPlayer::StateEventListener::OnStateChangedToPlaying() {
  LOG_ENTER;
  if (handler_->resume_reconfig_state_ == 0) {
    LOG_INFO("resume case reconfigure mq");
    handler_->resume_reconfig_state_ = 1;
  }
  if (handler_->eventlistener_) handler_->eventlistener_->OnStateChangedToPlaying(handler_->userdata_);
}

}  // namespace orvex
