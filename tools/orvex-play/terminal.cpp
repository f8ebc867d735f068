#include "terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

namespace orvex_play {

Terminal::Terminal() {
  tty_out_ = ::isatty(STDOUT_FILENO);
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
    struct termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    raw_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
}

Terminal::~Terminal() {
  EndStatus();
  if (raw_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

Terminal::Key Terminal::ReadKey(int timeout_ms) {
  if (!raw_) {
    if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
    return Key::kNone;
  }
  struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
  if (::poll(&fd, 1, timeout_ms) <= 0) return Key::kNone;
  char c = 0;
  if (::read(STDIN_FILENO, &c, 1) != 1) return Key::kNone;
  if (c == ' ') return Key::kSpace;
  if (c == 'q' || c == 'Q') return Key::kQuit;
  if (c == 0x1b) {
    // Arrow keys arrive as ESC [ C / ESC [ D.
    char seq[2] = {0, 0};
    if (::read(STDIN_FILENO, &seq[0], 1) == 1 && ::read(STDIN_FILENO, &seq[1], 1) == 1 &&
        seq[0] == '[') {
      if (seq[1] == 'C') return Key::kRight;
      if (seq[1] == 'D') return Key::kLeft;
    }
  }
  return Key::kOther;
}

void Terminal::Status(const std::string& line) {
  if (tty_out_) {
    std::printf("\r\033[K%s", line.c_str());
    status_open_ = true;
  } else {
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

void Terminal::EndStatus() {
  if (status_open_) {
    std::printf("\n");
    std::fflush(stdout);
    status_open_ = false;
  }
}

}  // namespace orvex_play
