// A catch-up rule file, then a few decisions on it: the first bytes set the
// figures the rules compare, the rest is the file.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dashorvex/lowlatency.h"
#include "fuzz_files.h"
#include "quiet_log.h"

ORVEX_FUZZ_QUIET_LOG()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t figures[2] = {3000, 1000};  // current latency, buffered time (ms)
  if (size >= sizeof(figures)) {
    std::memcpy(figures, data, sizeof(figures));
    data += sizeof(figures);
    size -= sizeof(figures);
  }
  orvex_fuzz::WriteResource("video_player_ruvion/dashorvex.json", data, size);
  orvex::LLCatchup catchup;
  if (!catchup.init()) return 0;
  catchup.cur_latency_ms_ = figures[0];
  catchup.buffer_time_ms_ = figures[1];
  for (int i = 0; i < 3; ++i) {
    catchup.changeState();
    catchup.changeRate();
  }
  return 0;
}
