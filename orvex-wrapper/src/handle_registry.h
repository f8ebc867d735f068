#ifndef ORVEX_WRAPPER_HANDLE_REGISTRY_H_
#define ORVEX_WRAPPER_HANDLE_REGISTRY_H_

// The live handles of the process. A handle is a number, never an address,
// and numbers are not reused: a stale handle cannot reach a later player,
// and nothing is dereferenced before the handle is found live.
//
// Lock rule: mutex_ protects entries_ and next_id_, and each entry's calls
// count. It is held only to look up, count and erase, never across a call
// into an adapter; an adapter is destroyed after its entry is gone and the
// lock released.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "orvex_wrapper.h"

class VideoPlayerOrvex;

class HandleRegistry {
 public:
  static HandleRegistry& Instance();

  // One call in progress on a live handle: the adapter outlives it.
  class Use {
   public:
    Use(HandleRegistry* registry, uintptr_t id, VideoPlayerOrvex* adapter)
        : registry_(registry), id_(id), adapter_(adapter) {}
    Use(Use&& other) noexcept;
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Use& operator=(Use&&) = delete;
    ~Use();
    VideoPlayerOrvex* get() const { return adapter_; }
    explicit operator bool() const { return adapter_ != nullptr; }

   private:
    HandleRegistry* registry_;
    uintptr_t id_;
    VideoPlayerOrvex* adapter_;
  };

  // Takes ownership; an adapter added twice keeps its first handle.
  OrvexRef Add(std::unique_ptr<VideoPlayerOrvex> adapter);
  // Refuses an unknown handle with an error line naming `call`.
  Use Acquire(OrvexRef handle, const char* call);
  // The adapter behind a live handle, or null; no call is counted.
  VideoPlayerOrvex* Find(OrvexRef handle);
  OrvexRef HandleOf(VideoPlayerOrvex* adapter);
  // Forgets the handle at once (later calls are refused), waits for the calls
  // still running on it, and hands the adapter back to be destroyed.
  std::unique_ptr<VideoPlayerOrvex> Remove(OrvexRef handle);

 private:
  struct Entry {
    std::unique_ptr<VideoPlayerOrvex> adapter;
    int calls = 0;
    bool removed = false;
  };
  void Release_(uintptr_t id);

  std::mutex mutex_;
  std::condition_variable calls_done_;
  std::map<uintptr_t, Entry> entries_;
  uintptr_t next_id_ = 1;
  // End of variables protected by mutex_.
};

#endif  // ORVEX_WRAPPER_HANDLE_REGISTRY_H_
