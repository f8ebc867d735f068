/*
 * Sets ORVEX_LOG_LEVEL from the options and redirects file descriptor 2 for the life of a
 * LogOutput. Open first duplicates the old descriptor into messages_, then swaps the target in;
 * the destructor swaps it back. While saved_stderr_ is negative nothing is redirected, so
 * messages() falls back to stderr and the destructor does nothing.
 */
#include "log_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "play_options.h"

namespace orvex_play {

LogOutput::~LogOutput() {
  if (saved_stderr_ < 0) return;
  std::fflush(stderr);
  ::dup2(saved_stderr_, STDERR_FILENO);
  std::fclose(messages_);  // closes saved_stderr_
}

bool LogOutput::Open(const PlayOptions& options, std::string* error) {
  if (options.verbose) {
    ::setenv("ORVEX_LOG_LEVEL", "debug", 1);
  } else if (options.log_file.empty()) {
    // Nowhere to go: skip the formatting as well.
    ::setenv("ORVEX_LOG_LEVEL", "none", 1);
  } else {
    ::setenv("ORVEX_LOG_LEVEL", "info", 0);  // a level the user chose wins
  }
  if (options.verbose && options.log_file.empty()) {
    logs_on_terminal_ = ::isatty(STDERR_FILENO) != 0;
    return true;
  }
  const char* target = options.log_file.empty() ? "/dev/null" : options.log_file.c_str();
  const int fd = ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot write the log file " + options.log_file + ": " + std::strerror(errno);
    return false;
  }
  saved_stderr_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_stderr_ < 0 || !(messages_ = ::fdopen(saved_stderr_, "w"))) {
    *error = std::string("cannot keep standard error: ") + std::strerror(errno);
    if (saved_stderr_ >= 0) ::close(saved_stderr_);
    // Keeps the destructor from using a descriptor that is already closed.
    saved_stderr_ = -1;
    ::close(fd);
    return false;
  }
  // A stream from fdopen is buffered by default, unlike stderr, so messages would otherwise appear
  // late.
  std::setvbuf(messages_, nullptr, _IONBF, 0);
  std::fflush(stderr);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  return true;
}

}  // namespace orvex_play
