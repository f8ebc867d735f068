#ifndef ORVEXCORE_PERFORMANCE_CHECKER_H_
#define ORVEXCORE_PERFORMANCE_CHECKER_H_

#include <ctime>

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

#endif  // ORVEXCORE_PERFORMANCE_CHECKER_H_
