/*
 * Reads single key presses and shares standard output between a rewritable status line and
 * ordinary lines. The constructor changes the input mode and the destructor restores it. Between
 * them, status_open_ records that an unfinished status line is on screen: Status sets it, Message
 * and Error erase that line before writing, and EndStatus keeps its text and moves below it.
 */
#include "terminal.h"

#include <poll.h>
#include <unistd.h>

namespace orvex_play {

namespace {

// How long an Esc waits for the rest of an arrow key's sequence.
constexpr int kEscapeSequenceMs = 50;

// False covers a timeout, a failed call and end of input alike.
bool ReadByte(int timeout_ms, char* c) {
  struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
  return ::poll(&fd, 1, timeout_ms) > 0 && ::read(STDIN_FILENO, c, 1) == 1;
}

}  // namespace

Terminal::Terminal(FILE* errors, bool status_in_place) : errors_(errors) {
  in_place_ = status_in_place && ::isatty(STDOUT_FILENO);
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
    struct termios raw = saved_;
    // Without ICANON, bytes arrive before Enter is pressed. ISIG is left as it was, so Ctrl+C
    // handling does not change.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With both at zero, read returns at once, leaving all waiting to poll in ReadByte.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    raw_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
}

Terminal::~Terminal() {
  EndStatus();
  // Restores only if the change was applied; otherwise saved_ may never have been filled.
  if (raw_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

Terminal::Key Terminal::ReadKey(int timeout_ms) {
  if (!raw_) {
    // Polling no descriptors is a plain sleep, so a caller's loop keeps its pace without keys.
    if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
    return Key::kNone;
  }
  char c = 0;
  if (!ReadByte(timeout_ms, &c)) return Key::kNone;
  switch (c) {
    case ' ':
      return Key::kPause;
    case 'm':
    case 'M':
      return Key::kMute;
    case 'a':
    case 'A':
      return Key::kNextAudio;
    case 's':
    case 'S':
      return Key::kNextSubtitle;
    case '+':
    case '=':  // + without shift on most layouts
      return Key::kFaster;
    case '-':
      return Key::kSlower;
    case '0':
      return Key::kRestart;
    case 'k':
    case 'K':
    case 'h':
    case 'H':
      return Key::kHelp;
    case 'q':
    case 'Q':
      return Key::kQuit;
    case 0x1b: {
      // A lone Esc quits; arrows arrive as ESC [ A..D (or ESC O A..D).
      char intro = 0, final = 0;
      if (!ReadByte(kEscapeSequenceMs, &intro)) return Key::kQuit;
      // The byte after Esc is consumed here, so Esc followed quickly by "q" gives kOther, not
      // kQuit.
      if ((intro != '[' && intro != 'O') || !ReadByte(kEscapeSequenceMs, &final)) return Key::kOther;
      if (final == 'A') return Key::kVolumeUp;
      if (final == 'B') return Key::kVolumeDown;
      if (final == 'C') return Key::kSeekForward;
      if (final == 'D') return Key::kSeekBack;
      return Key::kOther;
    }
    default:
      return Key::kOther;
  }
}

void Terminal::ClearStatus_() {
  if (status_open_) {
    // Returns to column one, then erases to the end of the line.
    std::printf("\r\033[K");
    std::fflush(stdout);
    status_open_ = false;
  }
}

void Terminal::Status(const std::string& line) {
  if (in_place_) {
    std::printf("\r\033[K%s", line.c_str());
    status_open_ = true;
  } else {
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

void Terminal::Message(const std::string& line) {
  ClearStatus_();
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void Terminal::Error(const std::string& line) {
  // Flushes the erasure to standard output before the error goes out on its own stream.
  ClearStatus_();
  std::fprintf(errors_, "%s\n", line.c_str());
  std::fflush(errors_);
}

void Terminal::EndStatus() {
  if (status_open_) {
    std::printf("\n");
    std::fflush(stdout);
    status_open_ = false;
  }
}

}  // namespace orvex_play
