#ifndef TESTS_SUPPORT_FILE_WATCH_H_
#define TESTS_SUPPORT_FILE_WATCH_H_

// Tells whether anything opened or read a file in one folder while the
// watch was on (inotify), to prove that something was never opened:
//
//   FileWatch watch(planted_dir);
//   ASSERT_TRUE(watch.ok());
//   ... run ...
//   EXPECT_EQ(watch.Touched(), "") << "a local file was opened";
//
// Not thread-safe; one owner.

#include <string>

namespace orvex {
namespace testing {

class FileWatch {
 public:
  explicit FileWatch(const std::string& dir);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  bool ok() const { return fd_ >= 0 && wd_ >= 0; }
  // Names of the files opened or read since the last call, space-separated;
  // "" when none.
  std::string Touched();

 private:
  int fd_ = -1;
  int wd_ = -1;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_SUPPORT_FILE_WATCH_H_
