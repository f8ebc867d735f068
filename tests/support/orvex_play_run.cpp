/*
 * Runs the command through a shell and a pipe, gathering its output to the end before the exit
 * status is read.
 */
#include "support/orvex_play_run.h"

#include <sys/wait.h>

#include <cstdio>

namespace orvex {
namespace testing {

OrvexPlayRun RunOrvexPlay(const std::string& args, int bound_s) {
  const std::string command = "timeout " + std::to_string(bound_s) + " " ORVEX_BINARY_DIR
                              "/tools/orvex-play " + args + " 2>&1 </dev/null";
  OrvexPlayRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char chunk[512];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) run.output.append(chunk, n);
  const int status = ::pclose(pipe);
  // A run cut off by the bound usually reads 124, the status timeout itself exits with.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace testing
}  // namespace orvex
