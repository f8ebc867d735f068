#ifndef TOOLS_ORVEX_PLAY_TERMINAL_H_
#define TOOLS_ORVEX_PLAY_TERMINAL_H_

#include <termios.h>

#include <string>

namespace orvex_play {

// The controlling terminal, when standard input/output are one: single-key
// input without echo (restored on destruction) and an in-place status line.
class Terminal {
 public:
  enum class Key { kNone, kSpace, kLeft, kRight, kQuit, kOther };

  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool keys_enabled() const { return raw_; }
  bool interactive_output() const { return tty_out_; }

  // Waits up to `timeout_ms` for a key; kNone when none came (or no keys).
  Key ReadKey(int timeout_ms);
  // On a terminal, rewrites the current line; otherwise prints a new line.
  void Status(const std::string& line);
  // Ends an in-place status line so later output starts on a fresh line.
  void EndStatus();

 private:
  bool raw_ = false;
  bool tty_out_ = false;
  bool status_open_ = false;
  struct termios saved_ {};
};

}  // namespace orvex_play

#endif  // TOOLS_ORVEX_PLAY_TERMINAL_H_
