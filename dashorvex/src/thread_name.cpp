/*
 * Names the calling thread; Linux keeps the first 15 bytes.
 */
#include "dashorvex/thread_name.h"

#include <sys/prctl.h>

namespace orvex {
namespace dthread {

void SetName(const char* name) {
  if (name) prctl(PR_SET_NAME, name, 0, 0, 0);
}

}  // namespace dthread
}  // namespace orvex
