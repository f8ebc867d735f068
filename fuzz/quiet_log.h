#ifndef FUZZ_QUIET_LOG_H_
#define FUZZ_QUIET_LOG_H_

#include <stdlib.h>

// The parsers log every refusal; at millions of inputs that is all a run
// would print. Read once, at the first log line.
#define ORVEX_FUZZ_QUIET_LOG()                                   \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {           \
    setenv("ORVEX_LOG_LEVEL", "none", 0);                        \
    return 0;                                                    \
  }

#endif  // FUZZ_QUIET_LOG_H_
