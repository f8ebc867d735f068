// The per-process configuration file, read the way the first player reads it.

#include <cstddef>
#include <cstdint>

#include "dashorvex/conf_loader.h"
#include "fuzz_files.h"
#include "quiet_log.h"

ORVEX_FUZZ_QUIET_LOG()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvex_fuzz::WriteResource("video_player_ruvion/orvex.ini", data, size);
  orvex::dconf::LoadIniFile();
  return 0;
}
