#ifndef TRACKSOURCE_SRC_LOCAL_FILE_SERVER_H_
#define TRACKSOURCE_SRC_LOCAL_FILE_SERVER_H_

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace orvex {
namespace internal {

// Serves one directory read-only on 127.0.0.1 so that a local manifest plays:
// the adaptive demuxer fetches fragments over HTTP only, so a local manifest
// is played through this loopback server instead of file:// URLs. Only files
// below the directory are served (GET/HEAD, byte ranges). Start() binds an
// ephemeral port; Stop() and the destructor join every thread.
class LocalFileServer {
 public:
  explicit LocalFileServer(std::string root_dir);
  ~LocalFileServer();
  LocalFileServer(const LocalFileServer&) = delete;
  LocalFileServer& operator=(const LocalFileServer&) = delete;

  bool Start();
  void Stop();
  // "http://127.0.0.1:<port>/<relative path, percent-encoded>"
  std::string UrlFor(const std::string& relative_path) const;

 private:
  void AcceptLoop();
  void Serve(int fd);
  bool Answer(int fd, const std::string& request_head, bool* keep_alive);
  bool SendAll(int fd, const char* data, size_t size);
  void Reap(bool all);

  const std::string root_dir_;
  std::atomic<bool> stopping_{false};
  // Protects listen_fd_, port_, accept_future_, connections_, open_fds_.
  mutable std::mutex mutex_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::future<void> accept_future_;
  std::vector<std::future<void>> connections_;
  std::vector<int> open_fds_;
  // End of variables protected by mutex_.
};

}  // namespace internal
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_LOCAL_FILE_SERVER_H_
