/*
 * Checks the ordered list of places where the sample manifest is looked for, and the choice of the
 * first one that is a regular file. The first test only compares paths, while the second works on
 * a temporary folder that it removes at its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "sample_locator.h"

namespace orvex_play {
namespace {

TEST(PlaySampleLocator, LooksInTheInstalledDataFolderFirstThenUpTheTree) {
  const std::vector<std::string> candidates = SampleCandidates("/opt/orvex/bin");
  ASSERT_GE(candidates.size(), 4u);
  // The ".." is expected to stay in the path, since the comparison is by text.
  EXPECT_EQ(candidates.front(), "/opt/orvex/bin/../share/orvex/sample/manifest.mpd");
  // The configured source tree, then every folder above the binary.
  EXPECT_NE(std::find(candidates.begin(), candidates.end(),
                      "/opt/orvex/samples/sample/manifest.mpd"),
            candidates.end());
  EXPECT_EQ(candidates.back(), "/samples/sample/manifest.mpd");
}

TEST(PlaySampleLocator, PicksTheFirstRegularFile) {
  // mkdtemp overwrites the X characters, so this must be a writable array.
  char dir[] = "/tmp/orvex-locator-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/manifest.mpd";
  std::ofstream(file) << "<MPD/>";
  EXPECT_EQ(FirstExistingFile({std::string(dir) + "/missing.mpd", dir, file}), file)
      << "a folder is not a manifest";
  EXPECT_EQ(FirstExistingFile({std::string(dir) + "/missing.mpd"}), "");
  // rmdir removes only an empty folder, so the file has to go first.
  std::remove(file.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace orvex_play
