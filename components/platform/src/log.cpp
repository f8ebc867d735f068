#include "platform/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "log_sink.h"

namespace platform {
namespace log_internal {

const char* FileStem(const char* path, char* out, unsigned size) {
  const char* base = std::strrchr(path, '/');
  base = base ? base + 1 : path;
  const char* dot = std::strrchr(base, '.');
  size_t len = dot ? static_cast<size_t>(dot - base) : std::strlen(base);
  if (len >= size) len = size - 1;
  std::memcpy(out, base, len);
  out[len] = '\0';
  return out;
}

namespace {

int LevelFromEnv() {
  // A library is quiet unless asked: warnings and errors only.
  const char* env = std::getenv("ORVEX_LOG_LEVEL");
  if (!env) return LOG_PRIO_WARN;
  if (!std::strcmp(env, "debug")) return LOG_PRIO_DEBUG;
  if (!std::strcmp(env, "info")) return LOG_PRIO_INFO;
  if (!std::strcmp(env, "warning") || !std::strcmp(env, "warn")) return LOG_PRIO_WARN;
  if (!std::strcmp(env, "error")) return LOG_PRIO_ERROR;
  if (!std::strcmp(env, "none")) return LOG_PRIO_ERROR + 1;
  return LOG_PRIO_WARN;
}

// Read once, at the first line.
int Threshold() {
  static const int threshold = LevelFromEnv();
  return threshold;
}

const char kLevelChar[] = {'D', 'I', 'W', 'E'};

LogSink g_sink;  // protected by SinkMutex()
// Whether g_sink is set; read without the lock so that a line nobody will
// see costs neither the formatting nor the lock.
std::atomic<bool> g_sink_set{false};

// The host's sink (host_log.h); protected by SinkMutex().
log_host_sink g_host_sink = nullptr;
void* g_host_user_data = nullptr;
// Set while this thread runs the host's sink: a line logged from there must
// not take SinkMutex() again.
thread_local bool t_in_host_sink = false;

void WriteStderr(int prio, const char* tag, const char* line) {
  int p = prio < LOG_PRIO_DEBUG || prio > LOG_PRIO_ERROR ? LOG_PRIO_ERROR : prio;
  std::fprintf(stderr, "%c/%s: %s\n", kLevelChar[p], tag, line);
}

}  // namespace

// Serialises the sink and the stderr writes so lines never interleave.
std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  LogSink old = std::move(g_sink);
  g_sink = std::move(sink);
  g_sink_set = static_cast<bool>(g_sink);
  return old;
}

}  // namespace log_internal
}  // namespace platform

namespace platform {
namespace log_internal {

bool Enabled(int prio) {
  return prio >= Threshold() || g_sink_set.load(std::memory_order_relaxed);
}

}  // namespace log_internal
}  // namespace platform

extern "C" int log_print(log_priority prio, const char* tag, const char* fmt, ...) {
  using namespace platform::log_internal;
  const bool shown = static_cast<int>(prio) >= Threshold();
  if (!shown && !g_sink_set.load(std::memory_order_relaxed)) return 0;
  char line[2048];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(line, sizeof(line), fmt, args);
  va_end(args);
  if (!tag) tag = "";
  if (t_in_host_sink) {
    if (shown) WriteStderr(prio, tag, line);
    return shown ? n : 0;
  }
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (g_sink) g_sink(prio, tag, line);
  if (!shown) return 0;
  if (g_host_sink) {
    t_in_host_sink = true;
    g_host_sink(prio, tag, line, g_host_user_data);
    t_in_host_sink = false;
  } else {
    WriteStderr(prio, tag, line);
  }
  return n;
}

extern "C" int log_set_host_sink(log_host_sink sink, void* user_data) {
  using namespace platform::log_internal;
  if (t_in_host_sink) return -1;
  std::lock_guard<std::mutex> lock(SinkMutex());
  g_host_sink = sink;
  g_host_user_data = user_data;
  return 0;
}
