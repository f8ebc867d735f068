#ifndef PLATFORM_HOST_LOG_H_
#define PLATFORM_HOST_LOG_H_

/* The libraries' log, as a host program sees it (C and C++).
 *
 * Every line has a level, a tag ("ORVEX" for the player, "OrvexWrapper" for
 * the wrapper) and a text that starts with "file: function(line) > ". Lines
 * below the level filter are dropped before they are formatted. The filter is
 * the environment variable ORVEX_LOG_LEVEL (debug, info, warning, error or
 * none), read once, at the first line; without it the level is warning.
 *
 * By default lines go to standard error as "L/TAG: text". A host that has a
 * log of its own installs a sink instead, as GLib's writer functions and
 * libmpv's log messages do:
 *
 *   static void to_syslog(log_priority prio, const char* tag, const char* text,
 *                         void* user_data) { ... }
 *   log_set_host_sink(to_syslog, NULL);
 *
 * Threads: the sink runs on the thread that logged, one line at a time (calls
 * never overlap, lines keep their order), while the log is locked: it must
 * return promptly and must not call the player, the wrapper or the C API
 * (their threads log while holding their own locks). A line logged from
 * inside the sink goes to standard error, never back into it. `tag` and
 * `text` are valid only during the call.
 * Installed from the shared library liborvexplatform_kanvi (CMake target
 * Orvex::platform; part of pkg-config orvex).
 */

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

typedef enum {
  LOG_PRIO_DEBUG = 0,
  LOG_PRIO_INFO = 1,
  LOG_PRIO_WARN = 2,
  LOG_PRIO_ERROR = 3,
} log_priority;

typedef void (*log_host_sink)(log_priority prio, const char* tag, const char* text,
                              void* user_data);

/* Sends every line that passes the level filter to `sink` (with `user_data`)
 * instead of standard error; NULL goes back to standard error. When it
 * returns, the previous sink is not running and is never called again, so
 * its user_data may be freed. Returns 0, or -1 (and changes nothing) when
 * called from inside a sink. */
int log_set_host_sink(log_host_sink sink, void* user_data);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_HOST_LOG_H_ */
