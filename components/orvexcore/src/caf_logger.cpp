/*
 * Records playback events as JSON lines, through a queue and a background writer thread while that
 * thread runs, and directly on the caller's thread otherwise. The CafLogger functions forward to
 * one process-wide Logger, except Initialize, which just reports whether a destination is set. A
 * record takes its path, time and identifiers when it is logged, so later changes to them do not
 * touch records already queued. Stopping the thread writes out what is still queued before it
 * returns.
 */
#include "orvexcore/caf_logger.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "analytics_sink.h"
#include "platform/log.h"

namespace orvex {

namespace {

const char* EventName(CafEventType type) {
  switch (type) {
    case CafEventType::kSessionId: return "session_id";
    case CafEventType::kPlaybackStart: return "playback_start";
    case CafEventType::kPlaybackEnd: return "playback_end";
    case CafEventType::kBitrateChange: return "bitrate_change";
    case CafEventType::kBufferingStart: return "buffering_start";
  }
  return "unknown";
}

// The logger's state; a function-local static so its destructor joins the
// writer thread at process exit if nobody stopped it.
class Logger {
 public:
  ~Logger() { Stop(); }

  void Start() {
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    // A joinable thread means already started, so a second Start does nothing; after Stop has
    // joined it, Start can launch a new one.
    if (writer_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set before the thread exists: otherwise Run could find it false with an empty queue and
      // return at once.
      running_ = true;
    }
    writer_ = std::thread([this] {
      prctl(PR_SET_NAME, "CafLogWriter", 0, 0, 0);
      Run();
    });
  }

  void Stop() {
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    if (!writer_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
    }
    wake_.notify_all();
    // mutex_ is free here because Run needs it to empty the queue; joining with it held would
    // deadlock.
    writer_.join();
  }

  void SetAppId(const std::string& app_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    app_id_ = app_id;
  }

  void NewUniqueNumber() {
    static std::atomic<unsigned> sequence{0};
    // Process id plus a counter: process 812 yields "812-1", then "812-2".
    std::string number = std::to_string(getpid()) + "-" + std::to_string(++sequence);
    std::lock_guard<std::mutex> lock(mutex_);
    unique_number_ = std::move(number);
  }

  std::string UniqueNumber() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unique_number_;
  }

  void Log(CafEventType type, std::string message) {
    // The destination is taken now, on the caller's thread: the writer
    // thread never reads the environment.
    std::string path = analytics::Destination();
    if (path.empty()) return;
    Json::Value record;
    record["event"] = static_cast<int>(type);
    record["name"] = EventName(type);
    record["message"] = message;
    record["time_ms"] = static_cast<Json::Int64>(analytics::NowMs());
    std::unique_lock<std::mutex> lock(mutex_);
    record["app_id"] = app_id_;
    record["unique_number"] = unique_number_;
    if (running_) {
      queue_.emplace_back(std::move(path), std::move(record));
      // Unlocked before the notify so the woken writer does not block on mutex_ straight away.
      lock.unlock();
      wake_.notify_all();
      return;
    }
    lock.unlock();
    analytics::AppendLine(path, record);
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !running_ || !queue_.empty(); });
      while (!queue_.empty()) {
        auto entry = std::move(queue_.front());
        queue_.pop_front();
        // The file is written without mutex_, so a slow disk does not hold up threads calling Log.
        lock.unlock();
        analytics::AppendLine(entry.first, entry.second);
        lock.lock();
      }
      // Tested after the queue is drained, which is why Stop loses no queued record.
      if (!running_) return;
    }
  }

  // lifecycle_mutex_ serialises Start and Stop (owns writer_); taken before
  // mutex_.
  std::mutex lifecycle_mutex_;
  std::thread writer_;
  // mutex_ protects running_, queue_, app_id_ and unique_number_.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  std::deque<std::pair<std::string, Json::Value>> queue_;  // (path, record)
  std::string app_id_;
  std::string unique_number_;
};

Logger& Instance() {
  static Logger logger;
  return logger;
}

}  // namespace

bool CafLogger::Initialize() { return analytics::Enabled(); }
void CafLogger::StartLoggingThread() { Instance().Start(); }
void CafLogger::StopLoggingThread() { Instance().Stop(); }
void CafLogger::SetAppId(const std::string& app_id) { Instance().SetAppId(app_id); }
void CafLogger::SetUniqueNumber() { Instance().NewUniqueNumber(); }
std::string CafLogger::GetUniqueNumber() { return Instance().UniqueNumber(); }
void CafLogger::LogMessage(CafEventType type, std::string message) {
  Instance().Log(type, std::move(message));
}

}  // namespace orvex
