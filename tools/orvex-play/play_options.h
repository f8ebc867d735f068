#ifndef TOOLS_ORVEX_PLAY_PLAY_OPTIONS_H_
#define TOOLS_ORVEX_PLAY_PLAY_OPTIONS_H_

#include <cstdint>
#include <string>

namespace orvex_play {

struct PlayOptions {
  std::string target;        // URI or path as given; empty: the bundled sample
  bool headless = false;     // fake sinks, no window, no sound
  int64_t start_ms = -1;     // start position
  int64_t seek_ms = -1;      // seek once playing
  double rate = 1.0;         // playback rate once playing
  double quit_after_s = -1;  // stop after this much wall time
  bool verbose = false;      // debug logs
  bool help = false;
};

// False with `error` set for an unknown option or a bad value.
bool ParsePlayOptions(int argc, char** argv, PlayOptions* options, std::string* error);

std::string Usage(const char* program);

// The URI to open: a URI ("scheme://...") as given; an existing file as a
// file:// URI of its absolute path; empty `target`: the bundled sample found
// above the executable. Empty with `error` set when there is nothing to play.
std::string ResolveUri(const std::string& target, std::string* error);

}  // namespace orvex_play

#endif  // TOOLS_ORVEX_PLAY_PLAY_OPTIONS_H_
