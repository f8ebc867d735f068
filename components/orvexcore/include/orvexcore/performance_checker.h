#ifndef ORVEXCORE_PERFORMANCE_CHECKER_H_
#define ORVEXCORE_PERFORMANCE_CHECKER_H_

#include <ctime>

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

namespace performance_checker {

// Names the calling thread `name` unless it already has a name of its own, so
// the first owner of a worker thread keeps its label. A worker that still
// carries the name inherited from the process counts as unnamed.
void MarkPthreadName(const char* name);

// Processor-time reading to pass to End().
clock_t Start();

// Logs "[PERF][tag] ELAPSED[seconds]SECS" at debug level: the processor time
// used since `start`.
void End(clock_t start, const char* tag);

}  // namespace performance_checker

#pragma GCC visibility pop

#endif  // ORVEXCORE_PERFORMANCE_CHECKER_H_
