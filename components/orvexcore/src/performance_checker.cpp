#include "orvexcore/performance_checker.h"

#include <sys/prctl.h>

#include "platform/log.h"

namespace performance_checker {

void MarkPthreadName(const char* name) {
  if (!name) return;
  // The kernel writes at most 16 bytes; the larger zeroed buffer keeps the
  // read terminated whatever it returns.
  char current[256] = {0};
  if (prctl(PR_GET_NAME, current, 0, 0, 0) != 0) return;
  if (current[0] != '\0') return;
  prctl(PR_SET_NAME, name, 0, 0, 0);
}

clock_t Start() { return clock(); }

void End(clock_t start, const char* tag) {
  const double elapsed = static_cast<double>(clock() - start) / 1000000;
  LOG_DEBUG("[PERF][%s] ELAPSED[%f]SECS", tag ? tag : "", elapsed);
}

}  // namespace performance_checker
