/*
 * Maps handle numbers to the adapters they own and counts the calls running on each. Add issues a
 * number, Acquire counts a call and returns a Use, and the Use's destructor gives the count back
 * through Release_. Remove marks the entry, waits for its count to reach zero and hands the
 * adapter to the caller. A per-thread list of handles in use lets Remove detect that it would be
 * waiting for its own thread.
 */
#include "handle_registry.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "video_player_orvex.h"

#define ORVEX_LOG_TAG "OrvexWrapper"
#include "platform/log.h"

namespace {
// Handles with a call in progress on this thread, innermost last.
thread_local std::vector<uintptr_t> calls_on_this_thread;

// A null handle becomes 0, which is never found because next_id_ starts at 1.
uintptr_t IdOf(OrvexRef handle) { return reinterpret_cast<uintptr_t>(handle); }
OrvexRef HandleOfId(uintptr_t id) { return reinterpret_cast<OrvexRef>(id); }
}  // namespace

HandleRegistry& HandleRegistry::Instance() {
  // Never destroyed: a host may destroy its last player from an exit handler.
  static HandleRegistry* registry = new HandleRegistry;
  return *registry;
}

HandleRegistry::Use::Use(Use&& other) noexcept
    : registry_(other.registry_), id_(other.id_), adapter_(other.adapter_) {
  // Leaves the moved-from object empty, so that only one of the two destructors gives the count
  // back.
  other.adapter_ = nullptr;
}

HandleRegistry::Use::~Use() {
  if (adapter_) registry_->Release_(id_);
}

OrvexRef HandleRegistry::Add(std::unique_ptr<VideoPlayerOrvex> adapter) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry.second.adapter.get() == adapter.get()) {
      // Without the release, two unique_ptrs would own the same adapter and delete it twice.
      adapter.release();  // already owned by that entry
      return HandleOfId(entry.first);
    }
  }
  const uintptr_t id = next_id_++;
  entries_[id].adapter = std::move(adapter);
  return HandleOfId(id);
}

// Lookup and count happen under one lock, so Remove cannot slip in between. The Use must be
// destroyed on the thread that acquired it, because Release_ searches that thread's list.
HandleRegistry::Use HandleRegistry::Acquire(OrvexRef handle, const char* call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(IdOf(handle));
    if (it != entries_.end() && !it->second.removed) {
      ++it->second.calls;
      calls_on_this_thread.push_back(it->first);
      return Use(this, it->first, it->second.adapter.get());
    }
  }
  LOG_ERROR("[OrvexWrapper] %s refused: %s player handle %p", call,
            handle == nullptr ? "null" : "unknown or destroyed", static_cast<void*>(handle));
  return Use(this, 0, nullptr);
}

VideoPlayerOrvex* HandleRegistry::Find(OrvexRef handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(IdOf(handle));
  if (it == entries_.end() || it->second.removed) return nullptr;
  return it->second.adapter.get();
}

OrvexRef HandleRegistry::HandleOf(VideoPlayerOrvex* adapter) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : entries_) {
    if (!entry.second.removed && entry.second.adapter.get() == adapter) {
      return HandleOfId(entry.first);
    }
  }
  return nullptr;
}

std::unique_ptr<VideoPlayerOrvex> HandleRegistry::Remove(OrvexRef handle) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = entries_.find(IdOf(handle));
  if (it == entries_.end() || it->second.removed) {
    lock.unlock();
    if (handle != nullptr) {
      LOG_ERROR("[OrvexWrapper] DestroyPlayer refused: unknown or destroyed player handle %p",
                static_cast<void*>(handle));
    }
    return nullptr;
  }
  // From a callback reported inside a call on this same handle (OnPrepareDone
  // within Prepare): waiting would never end and deleting would pull the
  // player out from under its own call.
  if (std::find(calls_on_this_thread.begin(), calls_on_this_thread.end(), it->first) !=
      calls_on_this_thread.end()) {
    lock.unlock();
    LOG_ERROR("[OrvexWrapper] DestroyPlayer refused: called within a call on handle %p",
              static_cast<void*>(handle));
    return nullptr;
  }
  it->second.removed = true;
  // Calls in progress on other threads return, so this wait ends.
  calls_done_.wait(lock, [&] { return it->second.calls == 0; });
  std::unique_ptr<VideoPlayerOrvex> adapter = std::move(it->second.adapter);
  entries_.erase(it);
  return adapter;
}

void HandleRegistry::Release_(uintptr_t id) {
  auto mine = std::find(calls_on_this_thread.rbegin(), calls_on_this_thread.rend(), id);
  // erase needs a forward iterator to the same element. In {1, 2, 1}, releasing 1 finds the last
  // element, and next(mine).base() points to it, leaving {1, 2}.
  if (mine != calls_on_this_thread.rend()) calls_on_this_thread.erase(std::next(mine).base());
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (--it->second.calls == 0 && it->second.removed) calls_done_.notify_all();
}
