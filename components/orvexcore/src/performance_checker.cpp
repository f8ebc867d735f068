#include "orvexcore/performance_checker.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/log.h"

namespace performance_checker {
namespace {

// Linux threads start with their creator's name, so a worker that still
// carries the process's name has not been named by anyone yet.
bool IsInheritedName(const char* current) {
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return false;
  char process_name[256] = {0};
  FILE* comm = std::fopen("/proc/self/comm", "r");
  if (!comm) return false;
  const bool read = std::fgets(process_name, sizeof(process_name), comm) != nullptr;
  std::fclose(comm);
  if (!read) return false;
  process_name[std::strcspn(process_name, "\n")] = '\0';
  return std::strcmp(current, process_name) == 0;
}

}  // namespace

void MarkPthreadName(const char* name) {
  if (!name) return;
  // The kernel writes at most 16 bytes; the larger zeroed buffer keeps the
  // read terminated whatever it returns.
  char current[256] = {0};
  if (prctl(PR_GET_NAME, current, 0, 0, 0) != 0) return;
  if (current[0] != '\0' && !IsInheritedName(current)) return;
  prctl(PR_SET_NAME, name, 0, 0, 0);
}

clock_t Start() { return clock(); }

void End(clock_t start, const char* tag) {
  const double elapsed = static_cast<double>(clock() - start) / 1000000;
  LOG_DEBUG("[PERF][%s] ELAPSED[%f]SECS", tag ? tag : "", elapsed);
}

}  // namespace performance_checker
