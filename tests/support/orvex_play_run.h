#ifndef TESTS_SUPPORT_ORVEX_PLAY_RUN_H_
#define TESTS_SUPPORT_ORVEX_PLAY_RUN_H_

#include <string>

namespace orvex {
namespace testing {

struct OrvexPlayRun {
  int status = -1;     // exit status; -1 when it did not exit normally
  std::string output;  // standard output and standard error, merged
};

// Runs the command-line player of this build with `args` and no input. The
// bound only ends a run that would not end by itself. Suites that call it add
// a dependency on the orvex-play target.
OrvexPlayRun RunOrvexPlay(const std::string& args, int bound_s = 120);

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_SUPPORT_ORVEX_PLAY_RUN_H_
