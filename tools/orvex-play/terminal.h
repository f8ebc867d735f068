#ifndef TOOLS_ORVEX_PLAY_TERMINAL_H_
#define TOOLS_ORVEX_PLAY_TERMINAL_H_

#include <termios.h>

#include <cstdio>
#include <string>

namespace orvex_play {

// The controlling terminal, when standard input/output are one: single-key
// input without echo (restored on destruction) and an in-place status line.
// Every other line (messages, errors) first clears the status line, so
// nothing is ever written into it. Used from one thread only.
class Terminal {
 public:
  enum class Key {
    kNone,
    kPause,        // space
    kSeekBack,     // left
    kSeekForward,  // right
    kVolumeUp,     // up
    kVolumeDown,   // down
    kMute,         // m
    kNextAudio,    // a
    kNextSubtitle, // s
    kFaster,       // +
    kSlower,       // -
    kRestart,      // 0
    kHelp,         // k, h
    kQuit,         // q, Esc
    kOther,
  };

  // `errors`: where error lines go (the user's standard error).
  // `status_in_place`: rewrite the status line when standard output is a
  // terminal; false prints each status as a line of its own.
  Terminal(FILE* errors, bool status_in_place);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool keys_enabled() const { return raw_; }
  bool interactive_output() const { return in_place_; }

  // Waits up to `timeout_ms` for a key; kNone when none came (or no keys).
  Key ReadKey(int timeout_ms);
  void Status(const std::string& line);
  // A line on standard output, above the status line.
  void Message(const std::string& line);
  // A line on the error stream, above the status line.
  void Error(const std::string& line);
  // Ends an in-place status line so later output starts on a fresh line.
  void EndStatus();

 private:
  void ClearStatus_();

  FILE* const errors_;
  bool raw_ = false;
  bool in_place_ = false;
  bool status_open_ = false;
  struct termios saved_ {};
};

}  // namespace orvex_play

#endif  // TOOLS_ORVEX_PLAY_TERMINAL_H_
