#ifndef TOOLS_ORVEX_PLAY_LOG_OUTPUT_H_
#define TOOLS_ORVEX_PLAY_LOG_OUTPUT_H_

#include <cstdio>
#include <string>

namespace orvex_play {

struct PlayOptions;

// Where the player's log lines go. The libraries log to standard error (the
// platform log, filtered by ORVEX_LOG_LEVEL) and GStreamer prints its own
// warnings there too, so orvex-play points file descriptor 2 at the log file,
// or at /dev/null by default, and keeps the user's standard error for its
// own messages. With --verbose and no --log-file the log stays on the
// terminal. Restores file descriptor 2 on destruction.
class LogOutput {
 public:
  LogOutput() = default;
  ~LogOutput();
  LogOutput(const LogOutput&) = delete;
  LogOutput& operator=(const LogOutput&) = delete;

  // Before the first player exists (the log level is read once). False with
  // `error` set when the log file cannot be written.
  bool Open(const PlayOptions& options, std::string* error);

  // The user's standard error, whatever file descriptor 2 points at now.
  FILE* messages() const { return messages_ ? messages_ : stderr; }
  // True when log lines reach the terminal the progress line is on.
  bool logs_on_terminal() const { return logs_on_terminal_; }

 private:
  int saved_stderr_ = -1;
  FILE* messages_ = nullptr;
  bool logs_on_terminal_ = false;
};

}  // namespace orvex_play

#endif  // TOOLS_ORVEX_PLAY_LOG_OUTPUT_H_
