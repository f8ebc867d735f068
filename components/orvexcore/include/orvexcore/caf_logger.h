#ifndef ORVEXCORE_CAF_LOGGER_H_
#define ORVEXCORE_CAF_LOGGER_H_

#include <string>

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

namespace orvex {

// Analytics events of a playback session.
enum class CafEventType : int {
  kSessionId = 0,       // message: the session's unique number
  kPlaybackStart = 1,   // after prepare
  kPlaybackEnd = 2,     // at close
  kBitrateChange = 3,   // message: the new bitrate, e.g. "2500Kbps"
  kBufferingStart = 4,  // message: the buffered percentage, e.g. "0%"
};

// Process-wide analytics event logger. Each event becomes one JSON line
//   {"event":3,"name":"bitrate_change","message":"2500Kbps","app_id":"...",
//    "unique_number":"...","time_ms":...}
// appended to the file named by ORVEX_ANALYTICS_LOG; without it events are
// dropped. While the logging thread runs, events are written by it in order;
// otherwise they are written by the caller. All functions are thread-safe.
class CafLogger {
 public:
  // True when an analytics destination is configured.
  static bool Initialize();
  // Starts the writer thread (no-op when it runs).
  static void StartLoggingThread();
  // Writes what is queued, then joins the writer thread.
  static void StopLoggingThread();
  static void SetAppId(const std::string& app_id);
  // Starts a new session number, "<process id>-<sequence>".
  static void SetUniqueNumber();
  static std::string GetUniqueNumber();
  static void LogMessage(CafEventType type, std::string message);

  CafLogger() = delete;
};

}  // namespace orvex

#pragma GCC visibility pop

#endif  // ORVEXCORE_CAF_LOGGER_H_
