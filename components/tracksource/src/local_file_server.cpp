/*
 * Runs a small HTTP/1.1 server with one accepting thread and one thread per connection. Start
 * binds the socket and launches AcceptLoop, which launches Serve for each client; Serve cuts
 * request heads out of its buffer and passes them to Answer, which replies through SendAll.
 * Sockets are non-blocking and waits are short polls, so the threads notice stopping_ soon after
 * Stop sets it. No thread may be waited for while mutex_ is held, because AcceptLoop and Serve
 * take it themselves. UrlFor needs a successful Start first, as the port is 0 until then.
 */
#include "local_file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/log.h"

namespace orvex {
namespace internal {
namespace {

constexpr int kTickMs = 50;  // every wait re-checks Stop() this often
constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr size_t kChunk = 64 * 1024;

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// `name` must be given in lower case, since just the header's side is lowered. The first match
// wins, and a missing header looks the same as an empty one.
std::string HeaderValue(const std::string& head, const std::string& name) {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    size_t colon = line.find(':');
    if (colon != std::string::npos && Lower(line.substr(0, colon)) == name) {
      std::string v = line.substr(colon + 1);
      v.erase(0, v.find_first_not_of(" \t"));
      while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
      return v;
    }
  }
  return {};
}

// Turns "%41" into "A" and leaves '+' alone. A cut-off escape fails, and so does "%00", because a
// NUL would end the path early in the C calls that use it.
bool Decode(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return false;
    char* end = nullptr;
    std::string hex = in.substr(i + 1, 2);
    long c = std::strtol(hex.c_str(), &end, 16);
    // *end is non-zero when strtol stopped inside the pair, as for "%4g".
    if (*end || c == 0) return false;
    out.push_back(static_cast<char>(c));
    i += 2;
  }
  return true;
}

const char* TypeOf(const std::string& path) {
  auto ends = [&](const char* ext) {
    size_t n = std::strlen(ext);
    return path.size() >= n && Lower(path.substr(path.size() - n)) == ext;
  };
  if (ends(".mpd")) return "application/dash+xml";
  if (ends(".vtt")) return "text/vtt";
  if (ends(".ttml") || ends(".xml")) return "application/ttml+xml";
  if (ends(".m4a")) return "audio/mp4";
  if (ends(".mp4") || ends(".m4s") || ends(".m4v")) return "video/mp4";
  if (ends(".webm")) return "video/webm";
  return "application/octet-stream";
}

}  // namespace

LocalFileServer::LocalFileServer(std::string root_dir) : root_dir_(std::move(root_dir)) {}

LocalFileServer::~LocalFileServer() { Stop(); }

bool LocalFileServer::Start() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The port in addr is 0, so the kernel picks a free one; getsockname reads it back for UrlFor.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    LOG_ERROR("local file server: cannot listen: %s", std::strerror(errno));
    ::close(fd);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  listen_fd_ = fd;
  port_ = ntohs(addr.sin_port);
  accept_future_ = std::async(std::launch::async, [this] { AcceptLoop(); });
  LOG_INFO("serving %s on 127.0.0.1:%u", root_dir_.c_str(), port_);
  return true;
}

// The order matters: the accept thread is joined first so that no connection can be added, then
// the connections are ended, and the listening socket is closed last because the accept thread
// polls it. A second call, such as the destructor's, finds nothing left to do. Nothing clears
// stopping_, so an object serves for one run.
void LocalFileServer::Stop() {
  std::future<void> accept_future;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    accept_future = std::move(accept_future_);
  }
  if (accept_future.valid()) accept_future.wait();
  Reap(true);
  std::lock_guard<std::mutex> lock(mutex_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

std::string LocalFileServer::UrlFor(const std::string& relative_path) const {
  std::string encoded;
  // Bytes are taken as unsigned so that isalnum gets a valid argument and 0xC3 prints as "%C3".
  // The slash stays as it is to keep directories apart, so "a/b c.mpd" becomes "a/b%20c.mpd".
  for (unsigned char c : relative_path) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      encoded.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof(buf), "%%%02X", c);
      encoded += buf;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + encoded;
}

void LocalFileServer::Reap(bool all) {
  std::vector<std::future<void>> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (all) {
      // Shutdown wakes the threads but leaves the descriptors to them. Serve removes its
      // descriptor from this list under the same mutex before closing it, so a number found here
      // can't yet belong to another socket.
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
      done = std::move(connections_);
      connections_.clear();
    } else {
      for (auto it = connections_.begin(); it != connections_.end();) {
        if (it->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
          done.push_back(std::move(*it));
          it = connections_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  // Waiting happens after the lock is released, as a finishing Serve needs the mutex to take
  // itself off the list.
  for (auto& f : done) f.wait();
}

void LocalFileServer::AcceptLoop() {
  int listen_fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listen_fd = listen_fd_;
  }
  while (!stopping_) {
    pollfd pfd{listen_fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, kTickMs);
    // Runs on each tick, with or without a client, so finished connections don't pile up until
    // Stop.
    Reap(false);
    if (r <= 0) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    // Held over both additions, so Serve can't take its descriptor off the list before the
    // connection is fully recorded.
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.push_back(fd);
    connections_.push_back(std::async(std::launch::async, [this, fd] { Serve(fd); }));
  }
}

void LocalFileServer::Serve(int fd) {
  std::string buffer;
  auto deadline = std::chrono::steady_clock::now() + kIdleTimeout;
  bool keep_alive = true;
  while (!stopping_ && keep_alive && std::chrono::steady_clock::now() < deadline) {
    // Heads already in the buffer are answered before more is read, so requests sent back to back
    // get their answers in order.
    size_t end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The last header line keeps its line end, while the erase below also drops the blank line.
      std::string head = buffer.substr(0, end + 2);
      buffer.erase(0, end + 4);
      if (!Answer(fd, head, &keep_alive)) break;
      // The idle limit restarts after an answer, not when bytes arrive, so a head that trickles in
      // must be complete within 30 seconds.
      deadline = std::chrono::steady_clock::now() + kIdleTimeout;
      continue;
    }
    if (buffer.size() > 64 * 1024) break;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, kTickMs) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    // Zero means the peer closed its side; EAGAIN and EINTR just lead to another poll.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
  ::close(fd);
}

bool LocalFileServer::SendAll(int fd, const char* data, size_t size) {
  // The limit covers the whole call, however much progress it makes. Answer sends the body in
  // pieces of at most 64 KiB, so each piece gets its own 30 seconds.
  auto deadline = std::chrono::steady_clock::now() + kIdleTimeout;
  while (size > 0) {
    if (stopping_ || std::chrono::steady_clock::now() > deadline) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) return false;
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, kTickMs);
      continue;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Returns false when the connection can't go on, which makes Serve close it; an error status that
// was sent in full still counts as true.
bool LocalFileServer::Answer(int fd, const std::string& head, bool* keep_alive) {
  std::istringstream first(head.substr(0, head.find("\r\n")));
  std::string method, target, version;
  first >> method >> target >> version;
  *keep_alive = version != "HTTP/1.0" && Lower(HeaderValue(head, "connection")) != "close";
  auto simple = [&](int status, const char* reason) {
    std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                    "\r\nContent-Length: 0\r\n\r\n";
    return SendAll(fd, r.data(), r.size());
  };
  // The connection ends after a refused method, since a request body is not read and its bytes
  // would be taken for the next head.
  if (method != "GET" && method != "HEAD") {
    *keep_alive = false;
    return simple(405, "Method Not Allowed");
  }
  std::string path;
  // The query is cut off before decoding, so an encoded "%3F" stays part of the file name.
  if (!Decode(target.substr(0, target.find('?')), path) || path.empty() || path[0] != '/')
    return simple(400, "Bad Request");
  char root_real[PATH_MAX], file_real[PATH_MAX];
  std::string candidate = root_dir_ + path;
  struct stat st;
  // realpath resolves ".." and symbolic links on both sides before they are compared. The '/'
  // check after the prefix keeps a root of /srv/a from matching /srv/ab/x, and it runs after the
  // prefix test so that the index lies within file_real.
  if (!::realpath(root_dir_.c_str(), root_real) || !::realpath(candidate.c_str(), file_real) ||
      std::strncmp(file_real, root_real, std::strlen(root_real)) != 0 ||
      file_real[std::strlen(root_real)] != '/' || ::stat(file_real, &st) != 0 ||
      !S_ISREG(st.st_mode))
    return simple(404, "Not Found");

  // `last` is inclusive. An empty file has no last byte, so its length is set to 0 below and a
  // Range header is ignored.
  uint64_t size = static_cast<uint64_t>(st.st_size), first_byte = 0, last = size ? size - 1 : 0;
  bool partial = false;
  std::string range = HeaderValue(head, "range");
  if (range.compare(0, 6, "bytes=") == 0 && size > 0) {
    std::string spec = range.substr(6);
    size_t dash = spec.find('-');
    if (dash == std::string::npos) return simple(416, "Range Not Satisfiable");
    std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    // For a file of 1000 bytes, "bytes=-200" gives 800 to 999, "bytes=900-" gives 900 to 999, and
    // "bytes=0-5000" is cut to 0 to 999. A suffix longer than the file means all of it.
    if (a.empty()) {
      uint64_t n = std::strtoull(b.c_str(), nullptr, 10);
      first_byte = n >= size ? 0 : size - n;
    } else {
      first_byte = std::strtoull(a.c_str(), nullptr, 10);
      if (!b.empty()) last = std::min<uint64_t>(std::strtoull(b.c_str(), nullptr, 10), size - 1);
    }
    // Catches a start past the end, a reversed range and the suffix "-0", whose first byte equals
    // the size.
    if (first_byte >= size || last < first_byte) return simple(416, "Range Not Satisfiable");
    partial = true;
  }
  uint64_t length = size ? last - first_byte + 1 : 0;
  std::ostringstream out;
  out << "HTTP/1.1 " << (partial ? "206 Partial Content" : "200 OK") << "\r\n"
      << "Content-Type: " << TypeOf(path) << "\r\nContent-Length: " << length
      << "\r\nAccept-Ranges: bytes\r\n";
  if (partial) out << "Content-Range: bytes " << first_byte << "-" << last << "/" << size << "\r\n";
  out << "\r\n";
  std::string h = out.str();
  if (!SendAll(fd, h.data(), h.size())) return false;
  if (method == "HEAD") return true;
  std::ifstream in(file_real, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(first_byte));
  std::string chunk(kChunk, '\0');
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(length, kChunk));
    in.read(&chunk[0], static_cast<std::streamsize>(want));
    // The promised Content-Length is already out, so when the file turns out shorter the
    // connection has to be dropped.
    if (static_cast<size_t>(in.gcount()) != want) return false;
    if (!SendAll(fd, chunk.data(), want)) return false;
    length -= want;
  }
  return true;
}

}  // namespace internal
}  // namespace orvex
