#ifndef PLATFORM_LOG_H_
#define PLATFORM_LOG_H_

// Platform logging. Lines go to standard error as "LEVEL/TAG: message", or
// to the host's sink; ORVEX_LOG_LEVEL (debug|info|warning|error|none,
// default warning) filters them (see platform/host_log.h).

#include "platform/host_log.h"

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

int log_print(log_priority prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace platform {
namespace log_internal {
// "path/to/dashorvex_seek.cpp" -> writes "dashorvex_seek" into out.
const char* FileStem(const char* path, char* out, unsigned size);
// False when a line of `prio` would reach nobody: neither the level filter
// nor a capture lets it through. Lock-free.
bool Enabled(int prio);
}  // namespace log_internal
}  // namespace platform

// Every line carries the "file: function(line) > " prefix.
#define PLATFORM_LOG_(prio, tag, fmt, ...)                                            \
  do {                                                                                \
    if (!::platform::log_internal::Enabled(prio)) break;                              \
    char platform_log_stem_[64];                                                      \
    log_print(prio, tag, "%s: %s(%d) > " fmt,                                         \
              ::platform::log_internal::FileStem(__FILE__, platform_log_stem_,        \
                                                 sizeof(platform_log_stem_)),         \
              __func__, __LINE__, ##__VA_ARGS__);                                     \
  } while (0)

// Component loggers: define ORVEX_LOG_TAG before including to change the tag.
#ifndef ORVEX_LOG_TAG
#define ORVEX_LOG_TAG "ORVEX"
#endif
#define LOG_DEBUG(fmt, ...) PLATFORM_LOG_(LOG_PRIO_DEBUG, ORVEX_LOG_TAG, fmt, ##__VA_ARGS__)
#define LOG_INFO(fmt, ...) PLATFORM_LOG_(LOG_PRIO_INFO, ORVEX_LOG_TAG, fmt, ##__VA_ARGS__)
#define LOG_WARN(fmt, ...) PLATFORM_LOG_(LOG_PRIO_WARN, ORVEX_LOG_TAG, fmt, ##__VA_ARGS__)
#define LOG_ERROR(fmt, ...) PLATFORM_LOG_(LOG_PRIO_ERROR, ORVEX_LOG_TAG, fmt, ##__VA_ARGS__)
#define LOG_ENTER LOG_INFO("ENTER")
#define LOG_LEAVE LOG_INFO("LEAVE")
#endif

#pragma GCC visibility pop

#endif  // PLATFORM_LOG_H_
