/*
 * Finds a manifest on disk by building an ordered list of paths and taking the first that is a
 * regular file. ExecutableDir supplies the starting folder, SampleCandidates derives paths from it
 * without touching the disk, and FirstExistingFile does the checking.
 */
#include "sample_locator.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex_play {

namespace {

// Both set by the build: the data folder relative to the installed binary
// folder, and the sample in the source tree.
#ifndef ORVEX_PLAY_BIN_TO_DATA
#define ORVEX_PLAY_BIN_TO_DATA "../share"
#endif
#ifndef ORVEX_PLAY_SOURCE_SAMPLE
#define ORVEX_PLAY_SOURCE_SAMPLE ""
#endif

constexpr const char* kTreeSample = "samples/sample/manifest.mpd";

bool IsFile(const std::string& path) {
  struct stat info;
  // stat follows symbolic links, so a link to a regular file counts and a folder does not.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::vector<std::string> SampleCandidates(const std::string& executable_dir) {
  std::vector<std::string> candidates;
  if (!executable_dir.empty()) {
    candidates.push_back(executable_dir + "/" + ORVEX_PLAY_BIN_TO_DATA +
                         "/orvex/sample/manifest.mpd");
  }
  if (*ORVEX_PLAY_SOURCE_SAMPLE) candidates.push_back(ORVEX_PLAY_SOURCE_SAMPLE);
  // Up to and including the root ("" + "/samples/...").
  std::string dir = executable_dir;
  // The condition never changes inside the loop; the breaks end it. "/a/b" yields paths under
  // "/a/b", "/a" and "", then stops.
  while (!executable_dir.empty()) {
    candidates.push_back(dir + "/" + kTreeSample);
    const size_t slash = dir.rfind('/');
    if (dir.empty() || slash == std::string::npos) break;
    dir.resize(slash);
  }
  return candidates;
}

std::string FirstExistingFile(const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    if (!IsFile(candidate)) continue;
    char resolved[PATH_MAX];
    // If resolving fails, the path as built is still returned.
    return ::realpath(candidate.c_str(), resolved) ? std::string(resolved) : candidate;
  }
  return {};
}

std::string ExecutableDir() {
  char path[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for it.
  const ssize_t len = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (len <= 0) return {};
  path[len] = '\0';
  std::string dir(path);
  return dir.substr(0, dir.rfind('/'));
}

}  // namespace orvex_play
