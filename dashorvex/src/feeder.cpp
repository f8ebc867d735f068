#include "dashorvex/feeder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "dashorvex/thread_name.h"
#include "platform/log.h"

namespace orvex {

namespace {
constexpr auto kRefusedRetryDelay = std::chrono::milliseconds(5);
constexpr int kQueueLimitCeiling = 128;
}  // namespace

DFeeder::DFeeder(std::chrono::milliseconds full_retry_delay)
    : full_retry_delay_(full_retry_delay) {
  LOG_ENTER;
}

DFeeder::~DFeeder() {
  LOG_ENTER;
  Stop();
  tracks_.clear();
  LOG_LEAVE;
}

bool DFeeder::IsValidType_(TrackType type) {
  return type >= kTrackTypeAudio && type <= kTrackTypeSubtitle;
}

void DFeeder::OnRecv(DecoderInputBuffer::Ptr buffer) {
  int64_t end_ms = -1;
  if (buffer && !buffer->IsEos() &&
      (buffer->GetType() == kTrackTypeAudio || buffer->GetType() == kTrackTypeVideo)) {
    end_ms = static_cast<int64_t>(buffer->GetPtsMs() + buffer->GetDurationMs());
  }
  // A buffer Push_ does not keep dies with its argument, releasing the media.
  if (!Push_(std::move(buffer)) || end_ms < 0) return;
  int64_t seen = received_end_ms_.load();
  while (end_ms > seen && !received_end_ms_.compare_exchange_weak(seen, end_ms)) {
  }
}

void DFeeder::RestartReceivedEnd(int64_t from_ms) {
  int64_t seen = received_end_ms_.load();
  while (seen >= 0 && !received_end_ms_.compare_exchange_weak(seen, from_ms)) {
  }
}

bool DFeeder::Push_(DecoderInputBuffer::Ptr buffer) {
  if (!buffer) return false;
  const TrackType type = buffer->GetType();
  if (!IsValidType_(type)) {
    LOG_INFO("invalid type , failed to push");
    return false;
  }
  if (stop_requested_) return false;

  FeedBuffer& feed_buf = feed_buffers_[type];
  std::unique_lock<std::mutex> lock(feed_buf.mutex);
  // Checked under the same lock as the append, so no buffer slips into a
  // queue that SetTrackFlushing(true) has just emptied.
  if (feed_buf.flushing) {
    LOG_ERROR(" frame dropped. pipeline is in flushing");
    return false;
  }
  if (!feed_buf.active) return true;
  feed_buf.queue.push(std::move(buffer));
  feed_buf.cv.notify_one();
  // One wait only: any wake-up (worker took a buffer, flush, stop) lets the
  // producer go. stop_requested_ is re-read under the lock because Stop sets
  // it before taking this mutex to wake us.
  if (static_cast<long>(feed_buf.queue.size()) > feed_buf.max_size_of_queue && !stop_requested_) {
    feed_buf.cv.wait(lock);
  }
  return true;
}

void DFeeder::StartTask_(FeedBuffer& feed_buf) {
  // The previous worker has left its last locked step (running is false), so
  // waiting for it here cannot block on feed_buf.mutex.
  if (feed_buf.task.valid()) feed_buf.task.wait();
  feed_buf.task = std::async(std::launch::async, &DFeeder::Task_, this, &feed_buf);
  feed_buf.running = true;
}

void DFeeder::Task_(FeedBuffer* feed_buf) {
  LOG_ENTER;
  if (!feed_buf) {
    LOG_ERROR("feed_buf is null, can't create feeder task");
    return;
  }
  TrackType type;
  {
    std::lock_guard<std::mutex> lock(feed_buf->mutex);
    type = feed_buf->type;
  }
  LOG_INFO("FeederTask is Created , TaskID type[%d]", static_cast<int>(type));
  char name[16];
  std::snprintf(name, sizeof(name), "FeederTask_%d", static_cast<int>(type));
  // A new thread carries its creator's name (a player task's, say), which
  // is not a name of its own.
  dthread::SetName(name);

  // Held from the unfed type's last submit through the cleanup below, so no
  // one sees it inactive while it still runs.
  std::unique_lock<std::mutex> lock(feed_buf->mutex, std::defer_lock);
  while (!stop_requested_) {
    lock.lock();
    if (stop_requested_) {
      LOG_ERROR("FeederTask stopped. TaskID type[%d]", static_cast<int>(type));
      break;
    }
    if (feed_buf->queue.empty()) {
      feed_buf->cv.wait(lock);
      lock.unlock();
      continue;
    }
    const DecoderInputBuffer::Ptr& head = feed_buf->queue.front();
    // The renderer may only get media nobody else still references.
    if (head->GetRefCount() > 1) {
      lock.unlock();
      std::this_thread::yield();
      continue;
    }
    TrackRendererAdapter* renderer = trackrenderer_.load();
    auto status = TrackRendererAdapter::SubmitStatus::kNotPrepared;
    if (!renderer || !renderer->SubmitPacket2(head, &status)) {
      const auto delay = renderer && status == TrackRendererAdapter::SubmitStatus::kFull
                             ? full_retry_delay_
                             : kRefusedRetryDelay;
      // Stop, Flush and SetTrackFlushing notify under this mutex; a producer's
      // notify (the head is unchanged) does not end the wait.
      const uint64_t flushes = feed_buf->flushes;
      feed_buf->cv.wait_for(lock, delay,
                            [&] { return stop_requested_ || feed_buf->flushes != flushes; });
      lock.unlock();
      continue;
    }
    feed_buf->queue.pop();
    feed_buf->cv.notify_one();
    if (!feed_buf->selected) {
      // A type nobody feeds ends after its one (end-of-stream) buffer.
      feed_buf->active = false;
      break;
    }
    lock.unlock();
  }

  if (!lock.owns_lock()) lock.lock();
  decoderinputbuffer_util::FlushQueue(feed_buf->queue);
  // Producers still waiting for room in the emptied queue may go.
  feed_buf->cv.notify_all();
  feed_buf->running = false;
  LOG_INFO("LEAVE , TASK TYPE[%d]", static_cast<int>(type));
  LOG_LEAVE;
}

bool DFeeder::Start(TrackRendererAdapter* trackrenderer, std::vector<TrackType> tracks) {
  LOG_ENTER;
  if (user_stop_) {
    LOG_INFO("user stop requested, don't start");
    return false;
  }
  // Refused before any state changes, rather than aborting the process.
  if (!trackrenderer) {
    LOG_ERROR("assertion failed: trackrenderer");
    return false;
  }
  if (tracks.empty()) {
    LOG_ERROR("assertion failed: tracks.size()");
    return false;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  stop_requested_ = false;
  if (started_ == 1) {
    LOG_INFO("do nothing, task already activated, call stop if you need");
    return false;
  }
  trackrenderer_ = trackrenderer;
  tracks_ = std::move(tracks);

  bool needs_eos[kTrackTypeMax] = {};
  for (int i = kTrackTypeAudio; i < kTrackTypeMax; ++i) {
    const TrackType type = static_cast<TrackType>(i);
    FeedBuffer& feed_buf = feed_buffers_[i];
    const bool fed = std::find(tracks_.begin(), tracks_.end(), type) != tracks_.end();
    std::lock_guard<std::mutex> feed_lock(feed_buf.mutex);
    feed_buf.type = type;
    // Marked before the worker runs: a prebuffered head submitted at once
    // must not make a fed type's worker end as if it were unfed.
    if (fed) feed_buf.selected = true;
    needs_eos[i] = !feed_buf.selected;
    StartTask_(feed_buf);
    feed_buf.active = true;
  }
  for (int i = kTrackTypeAudio; i < kTrackTypeMax; ++i) {
    if (!needs_eos[i]) continue;
    LOG_ERROR("not active track %d let trackrender  EOS", i);
    Push_(DecoderInputBuffer::CreateEos(static_cast<TrackType>(i)));
  }
  started_ = 1;
  LOG_LEAVE;
  return true;
}

bool DFeeder::Stop() {
  LOG_ENTER;
  std::lock_guard<std::mutex> lock(mutex_);
  stop_requested_ = true;
  if (started_ != 1) {
    // A producer may wait for room in a prebuffered queue; nothing else
    // would ever wake it.
    for (FeedBuffer& feed_buf : feed_buffers_) {
      std::lock_guard<std::mutex> feed_lock(feed_buf.mutex);
      feed_buf.cv.notify_all();
    }
    LOG_INFO("Already stopped. just destroy feeder");
    return true;
  }
  for (FeedBuffer& feed_buf : feed_buffers_) {
    {
      std::lock_guard<std::mutex> feed_lock(feed_buf.mutex);
      feed_buf.active = false;
      feed_buf.selected = false;
      feed_buf.cv.notify_all();
    }
    if (feed_buf.task.valid()) feed_buf.task.wait();
  }
  started_ = 0;
  trackrenderer_ = nullptr;
  LOG_LEAVE;
  return true;
}

bool DFeeder::Stop(bool user_stop) {
  if (user_stop) user_stop_ = true;
  return Stop();
}

bool DFeeder::SetActiveTrack(TrackRendererAdapter* trackrenderer, TrackType type) {
  LOG_ENTER;
  if (!IsValidType_(type)) return false;
  if (!trackrenderer) {
    LOG_ERROR("assertion failed: trackrenderer");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  stop_requested_ = false;
  if (user_stop_) {
    LOG_INFO("user stop requested, don't start");
    return false;
  }
  trackrenderer_ = trackrenderer;
  tracks_.push_back(type);
  FeedBuffer& feed_buf = feed_buffers_[type];
  std::lock_guard<std::mutex> feed_lock(feed_buf.mutex);
  feed_buf.selected = true;
  // Workers exist only between Start and Stop: a worker launched outside
  // that span would never be joined.
  if (started_ == 1 && feed_buf.type == type) {
    LOG_ERROR("exist active track %d", static_cast<int>(type));
    if (!feed_buf.active) {
      if (!feed_buf.running) StartTask_(feed_buf);
      feed_buf.active = true;
    }
  }
  LOG_LEAVE;
  return true;
}

bool DFeeder::SetEos() {
  LOG_ENTER;
  for (int i = kTrackTypeAudio; i < kTrackTypeMax; ++i) {
    Push_(DecoderInputBuffer::CreateEos(static_cast<TrackType>(i)));
  }
  LOG_LEAVE;
  return true;
}

bool DFeeder::Flush(TrackType type) {
  LOG_ENTER;
  if (!IsValidType_(type)) return false;
  FeedBuffer& feed_buf = feed_buffers_[type];
  std::lock_guard<std::mutex> lock(feed_buf.mutex);
  ++feed_buf.flushes;
  feed_buf.cv.notify_all();
  decoderinputbuffer_util::FlushQueue(feed_buf.queue);
  LOG_LEAVE;
  return true;
}

bool DFeeder::SetTrackFlushing(TrackType type, bool flushing) {
  LOG_ENTER;
  if (!IsValidType_(type)) return false;
  FeedBuffer& feed_buf = feed_buffers_[type];
  std::lock_guard<std::mutex> lock(feed_buf.mutex);
  feed_buf.flushing = flushing;
  if (flushing) {
    ++feed_buf.flushes;
    feed_buf.cv.notify_all();
    decoderinputbuffer_util::FlushQueue(feed_buf.queue);
  }
  LOG_LEAVE;
  return true;
}

bool DFeeder::IsTrackFlushing(TrackType type) {
  if (!IsValidType_(type)) return false;
  FeedBuffer& feed_buf = feed_buffers_[type];
  std::lock_guard<std::mutex> lock(feed_buf.mutex);
  return feed_buf.flushing;
}

bool DFeeder::SetPrebufferMode(bool on) {
  LOG_ENTER;
  stop_requested_ = false;
  for (FeedBuffer& feed_buf : feed_buffers_) {
    std::lock_guard<std::mutex> lock(feed_buf.mutex);
    feed_buf.active = on;
  }
  LOG_LEAVE;
  return true;
}

bool DFeeder::SetMaxSizeOfQueue(TrackType type, int size) {
  LOG_ENTER;
  if (!IsValidType_(type)) return false;
  FeedBuffer& feed_buf = feed_buffers_[type];
  std::lock_guard<std::mutex> lock(feed_buf.mutex);
  if (size >= kQueueLimitCeiling) {
    LOG_ERROR("Invalid MaxSizeOfQueue [%d], need less than 128!", size);
    return false;
  }
  if (size < 0) {
    LOG_ERROR("Invalid MaxSizeOfQueue [%d], need 0 or more!", size);
    return false;
  }
  feed_buf.max_size_of_queue = size;
  return true;
}

bool DFeeder::GetMaxSizeOfQueue(TrackType type, int& size) {
  LOG_ENTER;
  if (!IsValidType_(type)) return false;
  FeedBuffer& feed_buf = feed_buffers_[type];
  {
    std::lock_guard<std::mutex> lock(feed_buf.mutex);
    size = feed_buf.max_size_of_queue;
  }
  LOG_LEAVE;
  return true;
}

}  // namespace orvex
