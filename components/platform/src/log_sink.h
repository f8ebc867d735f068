#ifndef PLATFORM_LOG_SINK_H_
#define PLATFORM_LOG_SINK_H_

#include <functional>
#include <mutex>

#include "platform/log.h"

namespace platform {
namespace log_internal {

// Receives every line, whatever the level filter, with SinkMutex() held.
// Returns the previous sink.
using LogSink = std::function<void(log_priority, const char* tag, const char* line)>;
LogSink SetLogSink(LogSink sink);

// A leaf lock: nothing else is ever acquired while it is held (the host's
// sink, which runs under it, may not call the libraries), so logging from
// under any other lock cannot invert a lock order. A sink keeps what it
// collects under this lock too.
std::mutex& SinkMutex();

}  // namespace log_internal
}  // namespace platform

#endif  // PLATFORM_LOG_SINK_H_
