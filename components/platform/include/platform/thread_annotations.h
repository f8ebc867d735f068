#ifndef PLATFORM_THREAD_ANNOTATIONS_H_
#define PLATFORM_THREAD_ANNOTATIONS_H_

// Lock rules the compiler checks: clang's -Wthread-safety reads these
// attributes; other compilers see nothing. A mutex, the fields it guards
// and the functions that must hold it are named so that a missing lock is
// a build error in the thread-safety tree, not a race found later.

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__clang__)
#define ORVEX_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define ORVEX_THREAD_ANNOTATION_(x)
#endif

#define CAPABILITY(x) ORVEX_THREAD_ANNOTATION_(capability(x))
#define SCOPED_CAPABILITY ORVEX_THREAD_ANNOTATION_(scoped_lockable)
#define GUARDED_BY(x) ORVEX_THREAD_ANNOTATION_(guarded_by(x))
#define PT_GUARDED_BY(x) ORVEX_THREAD_ANNOTATION_(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ORVEX_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ORVEX_THREAD_ANNOTATION_(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ORVEX_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ORVEX_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ORVEX_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ORVEX_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ORVEX_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ORVEX_THREAD_ANNOTATION_(assert_capability(x))
#define RETURN_CAPABILITY(x) ORVEX_THREAD_ANNOTATION_(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ORVEX_THREAD_ANNOTATION_(no_thread_safety_analysis)

namespace orvex {

// std::mutex with the attributes the analysis needs.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  // Tells the analysis the lock is held where it cannot see it taken (the
  // predicate of a condition-variable wait runs under the waiter's lock).
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope; the lock a CondVar waits with.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  // For work that must run without the lock in the middle of the scope.
  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// std::condition_variable over a MutexLock. The waits give up the lock only
// inside the wait itself, as std::condition_variable does; predicates run
// with it held (they say so with the mutex's AssertHeld).
class CondVar {
 public:
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }
  // One wake (or a spurious one): the caller checks its condition again.
  void Wait(MutexLock& lock) { cv_.wait(lock.lock_); }
  template <typename Predicate>
  void Wait(MutexLock& lock, Predicate done) {
    cv_.wait(lock.lock_, done);
  }
  // False when `timeout` ran out with `done` still false.
  template <typename Rep, typename Period, typename Predicate>
  bool WaitFor(MutexLock& lock, const std::chrono::duration<Rep, Period>& timeout,
               Predicate done) {
    return cv_.wait_for(lock.lock_, timeout, done);
  }
  template <typename Clock, typename Duration, typename Predicate>
  bool WaitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                 Predicate done) {
    return cv_.wait_until(lock.lock_, deadline, done);
  }

 private:
  std::condition_variable cv_;
};

// Debug builds: checks that the calls a rule gives to one thread all come
// from the same thread (the first one seen, until Detach). Release builds
// check nothing.
class ThreadChecker {
 public:
  bool CalledOnValidThread() const {
#ifdef NDEBUG
    return true;
#else
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ == std::thread::id()) owner_ = std::this_thread::get_id();
    return owner_ == std::this_thread::get_id();
#endif
  }
  // The next call binds the checker to its thread again.
  void Detach() {
#ifndef NDEBUG
    std::lock_guard<std::mutex> lock(mutex_);
    owner_ = std::thread::id();
#endif
  }

 private:
#ifndef NDEBUG
  mutable std::mutex mutex_;
  mutable std::thread::id owner_;
#endif
};

}  // namespace orvex

#define ORVEX_DCHECK_CALLED_ON_VALID_THREAD(checker) assert((checker).CalledOnValidThread())

#endif  // PLATFORM_THREAD_ANNOTATIONS_H_
