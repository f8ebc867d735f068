#ifndef PLATFORM_LOG_SINK_H_
#define PLATFORM_LOG_SINK_H_

#include <functional>

#include "platform/log.h"

namespace platform {
namespace log_internal {

// Receives every line, whatever the level filter. Returns the previous sink.
using LogSink = std::function<void(log_priority, const char* tag, const char* line)>;
LogSink SetLogSink(LogSink sink);

}  // namespace log_internal
}  // namespace platform

#endif  // PLATFORM_LOG_SINK_H_
