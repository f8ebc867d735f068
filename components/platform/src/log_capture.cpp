/*
 * Records the log lines of the process while an instance lives, by installing a sink that appends
 * to the list the query methods search under the same mutex.
 */
#include "platform/log_capture.h"

#include "log_sink.h"

namespace platform {
namespace testing {

ScopedLogCapture::ScopedLogCapture() {
  // Runs with the sink mutex held, which also guards lines_.
  log_internal::SetLogSink([this](log_priority prio, const char* tag, const char* line) {
    lines_.push_back({prio, tag, line});
  });
}

// SetLogSink takes the sink mutex, so once it returns no thread is still appending to lines_ and
// the vector can be destroyed.
ScopedLogCapture::~ScopedLogCapture() { log_internal::SetLogSink(nullptr); }

std::vector<ScopedLogCapture::Line> ScopedLogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(log_internal::SinkMutex());
  return lines_;
}

size_t ScopedLogCapture::Count(const std::string& needle, int prio) const {
  std::lock_guard<std::mutex> lock(log_internal::SinkMutex());
  size_t n = 0;
  for (const auto& line : lines_) {
    // A negative prio matches lines of every level.
    if ((prio < 0 || line.prio == prio) && line.text.find(needle) != std::string::npos) ++n;
  }
  return n;
}

bool ScopedLogCapture::Contains(const std::string& needle, int prio) const {
  return Count(needle, prio) > 0;
}

}  // namespace testing
}  // namespace platform
