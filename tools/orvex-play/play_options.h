#ifndef TOOLS_ORVEX_PLAY_PLAY_OPTIONS_H_
#define TOOLS_ORVEX_PLAY_PLAY_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace orvex_play {

struct PlayOptions {
  std::string target;        // URI or path as given; empty: the bundled sample
  bool headless = false;     // fake sinks, no window, no sound
  int64_t start_ms = -1;     // start position
  int64_t seek_ms = -1;      // seek once playing
  double rate = 1.0;         // playback rate once playing
  double quit_after_s = -1;  // stop after this much wall time
  bool verbose = false;      // debug logs (to --log-file, else standard error)
  bool quiet = false;        // no progress line
  bool insecure = false;     // no TLS peer verification: development only
  std::string log_file;      // library log lines go here; empty: nowhere
  // Clear Key keys: KID:KEY pairs (hex), or a W3C Clear Key license file.
  std::vector<std::string> clear_keys;
  std::string clear_key_file;
  bool help = false;
  bool version = false;
};

// getopt_long rules: "--start 8" and "--start=8", "--" ends the options.
// False with `error` set for an unknown option, a missing or bad value, or
// more than one target.
bool ParsePlayOptions(int argc, char** argv, PlayOptions* options, std::string* error);

// Seconds as players take them: "8", "8.5", "1:23.5", "1:02:03". False for
// anything else, including negative values.
bool ParseTime(const std::string& text, int64_t* ms);
// "m:ss.s" (tenths truncated), or "h:mm:ss.s" from one hour on.
std::string FormatTime(uint64_t ms);

std::string Usage(const char* program);
std::string KeyHelp();

}  // namespace orvex_play

#endif  // TOOLS_ORVEX_PLAY_PLAY_OPTIONS_H_
