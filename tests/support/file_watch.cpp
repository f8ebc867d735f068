/*
 * Uses inotify to collect the names of files opened or read in one folder; the constructor sets
 * the watch and Touched drains the queued events without blocking.
 */
#include "support/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace orvex {
namespace testing {

FileWatch::FileWatch(const std::string& dir) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0) wd_ = inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_ACCESS);
}

FileWatch::~FileWatch() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FileWatch::Touched() {
  std::string names;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof(buffer));
    if (n <= 0) break;  // EAGAIN: nothing more queued
    // Events vary in length: the header is followed by `len` bytes of padded name. An event
    // without a name concerns the folder itself and is shown as ".".
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string name = event->len > 0 ? event->name : ".";
      if (names.find(name) == std::string::npos) names += (names.empty() ? "" : " ") + name;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return names;
}

}  // namespace testing
}  // namespace orvex
