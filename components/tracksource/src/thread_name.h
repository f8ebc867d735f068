#ifndef TRACKSOURCE_THREAD_NAME_H_
#define TRACKSOURCE_THREAD_NAME_H_

#include <sys/prctl.h>

#include <cstdio>

namespace orvex {
namespace internal {

// Names the calling thread (at most 15 characters reach the kernel), with
// `index` appended when it is not negative, so profilers and stack dumps tell
// the engine's threads apart: a new thread otherwise carries its creator's.
inline void NameThisThread(const char* name, int index = -1) {
  char text[32];  // the kernel keeps the first 15
  if (index >= 0) {
    std::snprintf(text, sizeof(text), "%s%d", name, index);
  } else {
    std::snprintf(text, sizeof(text), "%s", name);
  }
  prctl(PR_SET_NAME, text, 0, 0, 0);
}

}  // namespace internal
}  // namespace orvex

#endif  // TRACKSOURCE_THREAD_NAME_H_
