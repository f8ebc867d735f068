#ifndef TOOLS_ORVEX_PLAY_SAMPLE_LOCATOR_H_
#define TOOLS_ORVEX_PLAY_SAMPLE_LOCATOR_H_

#include <string>
#include <vector>

namespace orvex_play {

// Where the bundled sample's manifest may be, in the order they are tried:
// the installed data folder beside the executable (<prefix>/share/orvex),
// the source tree this binary was configured from, then every folder above
// the executable (a build folder inside some other copy of the tree).
std::vector<std::string> SampleCandidates(const std::string& executable_dir);

// The first candidate that is a regular file; empty when none is.
std::string FirstExistingFile(const std::vector<std::string>& candidates);

// The folder of the running executable (from /proc/self/exe).
std::string ExecutableDir();

}  // namespace orvex_play

#endif  // TOOLS_ORVEX_PLAY_SAMPLE_LOCATOR_H_
