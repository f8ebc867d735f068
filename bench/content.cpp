/*
 * Runs the content script through the shell and reports failure as an empty path; separately reads
 * the system load as text.
 */
#include "content.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace bench {

std::string Content(const std::string& name, const std::string& size, int seconds) {
  const std::string dir = std::string(BENCH_CONTENT_DIR) + "/" + name;
  // Single quotes keep paths with spaces whole; `size` goes in bare, so it must be one plain shell
  // word.
  const std::string command = std::string("'") + BENCH_SOURCE_DIR + "/make_content.sh' '" + dir +
                              "' " + size + " " + std::to_string(seconds);
  std::fprintf(stderr, "content: %s (%s, %d s)\n", dir.c_str(), size.c_str(), seconds);
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "could not make the content (is ffmpeg installed?): %s\n",
                 command.c_str());
    return "";
  }
  return dir;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  // If the file cannot be read, this yields just two spaces.
  return one + " " + five + " " + fifteen;
}

}  // namespace bench
