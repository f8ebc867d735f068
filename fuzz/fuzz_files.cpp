/*
 * Puts each fuzz input in a file where the parser under test looks for it. The first WriteResource
 * call builds the one ResourceFolder, which makes a temporary tree and names it to the platform as
 * the resource path. Later calls reuse that tree, and an exit handler deletes it.
 */
#include "fuzz_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/services_testing.h"

namespace orvex_fuzz {
namespace {

class ResourceFolder {
 public:
  ResourceFolder() {
    char pattern[] = "/tmp/orvex-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) {
      std::perror("mkdtemp");
      std::abort();
    }
    root_ = pattern;
    resource_ = root_ + "/res/";
    std::filesystem::create_directories(resource_ + "video_player_ruvion");
    platform_ = new platform::testing::ScopedPlatformConfig("{\"resource_path\": \"" + resource_ +
                                                            "\"}");
    pid_ = getpid();
    std::atexit([] { Instance().Remove(); });
  }
  // The object is never deleted, so it still exists when the exit handler calls Remove on it.
  static ResourceFolder& Instance() {
    static ResourceFolder* folder = new ResourceFolder;
    return *folder;
  }
  const std::string& resource() const { return resource_; }

 private:
  void Remove() {
    if (getpid() != pid_) return;  // a forked child leaves the folder to its parent
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string root_;
  std::string resource_;
  // Kept for the whole run: the platform answers from it until exit.
  platform::testing::ScopedPlatformConfig* platform_;
  pid_t pid_;
};

}  // namespace

std::string WriteResource(const std::string& relative_path, const uint8_t* data, size_t size) {
  const std::string path = ResourceFolder::Instance().resource() + relative_path;
  // Truncating keeps the tail of a longer earlier input out of this one. The stream creates no
  // folders, so `relative_path` must lie in one the constructor made.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

}  // namespace orvex_fuzz
