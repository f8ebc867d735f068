#ifndef PLATFORM_LOG_CAPTURE_H_
#define PLATFORM_LOG_CAPTURE_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/log.h"

namespace platform {
namespace testing {

// Collects every log line (after the level filter is bypassed) while alive.
// Lines are the formatted messages, prefix included, without the tag.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  struct Line {
    log_priority prio;
    std::string tag;
    std::string text;
  };
  std::vector<Line> Lines() const;
  // True when some captured line contains `needle` (at `prio`, if given >= 0).
  bool Contains(const std::string& needle, int prio = -1) const;
  size_t Count(const std::string& needle, int prio = -1) const;

 private:
  std::vector<Line> lines_;  // guarded by the logger's sink mutex
};

}  // namespace testing
}  // namespace platform

#endif  // PLATFORM_LOG_CAPTURE_H_
