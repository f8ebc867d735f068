/*
 * Serves a fixture folder and in-memory bodies over HTTP/1.1 on the loopback interface, with
 * faults that tests switch on per path. Start launches an accept thread, which gives each
 * connection its own thread; that one reads a request, logs it, picks a fault and answers, until
 * the connection ends. mutex_ covers the running state, descriptors and futures; data_mutex_
 * covers contents, faults, log and counts. Socket waits are short polls that look at stopping_, so
 * Stop can end the accept loop first and the connections after it.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace orvex {
namespace testing {
namespace {

// Socket waits are cut into ticks so that Stop() is noticed quickly.
constexpr int kTickMs = 50;
// A peer that neither reads nor writes for this long is dropped.
constexpr std::chrono::milliseconds kIoTimeout(10000);
// Tested before a read, so the buffer can pass the limit by one read of 4096 bytes. A head still
// unfinished beyond it ends the connection without an answer.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

std::string ToLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The carriage return is stripped at the end, where std::getline leaves it after splitting at the
// newline.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Fails on a cut-off or non-hex escape, and on %00, which would end the path early in C functions.
// "/a%20b" becomes "/a b"; a plus sign stays as it is.
bool PercentDecode(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%') {
      if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(in[i + 2])))
        return false;
      char c = static_cast<char>(std::strtol(in.substr(i + 1, 2).c_str(), nullptr, 16));
      if (c == '\0') return false;
      out.push_back(c);
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return true;
}

// A status missing from this list gets the text of 500, so a new fault status wants its own case.
const char* ReasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Internal Server Error";
  }
}

// Parses "bytes=a-b" against `size`; false when unsatisfiable or malformed.
bool ParseRange(const std::string& value, uint64_t size, uint64_t& first, uint64_t& last) {
  std::string v = Trim(value);
  if (v.compare(0, 6, "bytes=") != 0) return false;
  v = v.substr(6);
  if (v.find(',') != std::string::npos) return false;  // multi-range: not supported
  size_t dash = v.find('-');
  if (dash == std::string::npos) return false;
  std::string a = Trim(v.substr(0, dash)), b = Trim(v.substr(dash + 1));
  // strtoull would accept a sign and stop quietly at a stray letter, so both ends must be pure
  // digits first.
  auto digits = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
      return std::isdigit(c) != 0;
    });
  };
  // For a size of 1000, "-200" gives 800 to 999, and "-5000" asks for more than there is and gives
  // 0 to 999.
  if (a.empty()) {  // suffix range: the last n bytes
    if (!digits(b) || size == 0) return false;
    uint64_t n = std::strtoull(b.c_str(), nullptr, 10);
    if (n == 0) return false;
    first = n >= size ? 0 : size - n;
    last = size - 1;
    return true;
  }
  if (!digits(a)) return false;
  first = std::strtoull(a.c_str(), nullptr, 10);
  if (first >= size) return false;
  if (b.empty()) {
    last = size - 1;
  } else {
    if (!digits(b)) return false;
    // An end beyond the body is clipped: "900-2000" of 1000 bytes becomes 900 to 999. A reversed
    // range such as "900-100" is refused below.
    last = std::min<uint64_t>(std::strtoull(b.c_str(), nullptr, 10), size - 1);
    if (last < first) return false;
  }
  return true;
}

bool PatternMatches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*')
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == path;
}

}  // namespace

// Filled by ReadRequest and read by Answer. An empty path marks a target that was missing or could
// not be decoded, which Answer turns into 400 for GET and HEAD.
struct HttpServer::Request {
  std::string method;
  std::string target;
  std::string path;  // decoded, without query
  std::string version;
  std::map<std::string, std::string> headers;  // lower-case names
  bool keep_alive = true;
};

// Linux limits a thread name to 15 characters plus the NUL; a longer one would be refused, and the
// result is not looked at.
void HttpServer::NameThisThread() { pthread_setname_np(pthread_self(), kThreadName); }

HttpServer::HttpServer(std::string root_dir, std::chrono::milliseconds idle_timeout)
    : root_dir_(std::move(root_dir)), idle_timeout_(idle_timeout) {}

// The server's threads use this object, so they have to end before its members go.
HttpServer::~HttpServer() { Stop(); }

// Returns true at once when already running. The socket listens before the accept thread exists,
// so a client may connect as soon as this returns; the kernel queues it.
bool HttpServer::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return true;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    std::fprintf(stderr, "HttpServer: socket: %s\n", std::strerror(errno));
    return false;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back, so parallel test runs
  // do not collide.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "HttpServer: bind/listen: %s\n", std::strerror(errno));
    ::close(fd);
    return false;
  }
  listen_fd_ = fd;
  port_ = ntohs(addr.sin_port);
  connection_count_ = 0;
  stopping_ = false;
  running_ = true;
  // Launched with mutex_ held. AcceptLoop begins by taking the same lock, so it goes on only after
  // Start has finished.
  accept_future_ = std::async(std::launch::async, [this] {
    NameThisThread();
    AcceptLoop();
  });
  return true;
}

// The order matters: set stopping_, wake delayed answers, wait for the accept loop so that no new
// connection appears, then shut down and wait for the existing ones. The waits run without mutex_,
// because AcceptLoop and ServeConnection need it to finish.
void HttpServer::Stop() {
  std::future<void> accept_future;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    stopping_ = true;
    accept_future = std::move(accept_future_);
  }
  {
    // Cut delayed answers short; take the data lock so no waiter misses it.
    std::lock_guard<std::mutex> lock(data_mutex_);
    stop_cv_.notify_all();
  }
  if (accept_future.valid()) accept_future.wait();
  std::vector<std::future<void>> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Connection threads notice stopping_ within a tick; shutting the
    // sockets down also ends any send in progress.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    connections = std::move(connections_);
    connections_.clear();
  }
  for (auto& f : connections) f.wait();
  std::lock_guard<std::mutex> lock(mutex_);
  // Closed after the threads have ended, since AcceptLoop polls its own copy of the descriptor and
  // the number could be reused once closed.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  running_ = false;
}

uint16_t HttpServer::port() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

std::string HttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }

// "a.mpd" and "/a.mpd" give the same URL; an empty path gives the bare base.
std::string HttpServer::UrlFor(const std::string& path) const {
  if (!path.empty() && path[0] != '/') return BaseUrl() + "/" + path;
  return BaseUrl() + path;
}

// Replaces a fault already set for the same pattern, including its remaining count.
void HttpServer::SetFault(const std::string& path_pattern, FaultSpec spec) {
  std::lock_guard<std::mutex> lock(data_mutex_);
  faults_[path_pattern] = spec;
}

void HttpServer::ClearFault(const std::string& path_pattern) {
  std::lock_guard<std::mutex> lock(data_mutex_);
  faults_.erase(path_pattern);
}

void HttpServer::ClearFaults() {
  std::lock_guard<std::mutex> lock(data_mutex_);
  faults_.clear();
}

// In-memory content wins over a file of the same path, because Answer looks here first. The key is
// the decoded path without a query.
void HttpServer::SetContent(const std::string& path, std::string body,
                            std::string content_type) {
  std::lock_guard<std::mutex> lock(data_mutex_);
  Content content;
  content.body = std::move(body);
  content.content_type = std::move(content_type);
  contents_[path] = std::move(content);
}

void HttpServer::SetChunkedContent(const std::string& path, std::vector<std::string> chunks,
                                   std::chrono::milliseconds gap, std::string content_type) {
  std::lock_guard<std::mutex> lock(data_mutex_);
  Content content;
  content.content_type = std::move(content_type);
  content.chunked = true;
  content.chunks = std::move(chunks);
  content.gap = gap;
  contents_[path] = std::move(content);
}

void HttpServer::SetDateOffset(std::chrono::milliseconds offset) {
  date_offset_ms_ = offset.count();
}

void HttpServer::SetRangeSupport(bool enabled) { ranges_enabled_ = enabled; }

size_t HttpServer::ConnectionCount() const { return connection_count_.load(); }

// The offset moves the clock that clients read from the answer, not the server's own timing: 60000
// makes the answers look one minute ahead.
std::string HttpServer::DateHeader() const {
  auto now = std::chrono::system_clock::now() + std::chrono::milliseconds(date_offset_ms_.load());
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // RFC 1123 names are English whatever the locale.
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof(buf), "Date: %s, %02d %s %04d %02d:%02d:%02d GMT\r\n",
                kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::vector<std::string> HttpServer::RequestLog() const {
  std::lock_guard<std::mutex> lock(data_mutex_);
  return log_;
}

size_t HttpServer::RequestCount(const std::string& path) const {
  std::lock_guard<std::mutex> lock(data_mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

size_t HttpServer::TotalRequests() const {
  std::lock_guard<std::mutex> lock(data_mutex_);
  return log_.size();
}

// Counts are cumulative, so a path already requested often enough returns true at once. Requests
// that hit a fault count too, as Answer logs before it looks for one.
bool HttpServer::WaitForRequests(const std::string& path, size_t count,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(data_mutex_);
  return request_cv_.wait_for(lock, timeout, [&] {
    auto it = counts_.find(path);
    return it != counts_.end() && it->second >= count;
  });
}

std::string HttpServer::ContentTypeFor(const std::string& path) {
  static const std::map<std::string, std::string> kTypes = {
      {".mpd", "application/dash+xml"}, {".m4s", "video/iso.segment"},
      {".mp4", "video/mp4"},            {".m4v", "video/mp4"},
      {".m4a", "audio/mp4"},            {".vtt", "text/vtt"},
      {".ttml", "application/ttml+xml"}, {".xml", "application/xml"},
      {".srt", "application/x-subrip"}, {".ts", "video/mp2t"},
      {".m3u8", "application/vnd.apple.mpegurl"},
      {".mp3", "audio/mpeg"},           {".aac", "audio/aac"},
      {".webm", "video/webm"},          {".mkv", "video/x-matroska"},
      {".json", "application/json"},    {".txt", "text/plain"},
      {".html", "text/html"},
  };
  // A dot in a folder name is no extension: "/v1.2/init" has its last dot before its last slash
  // and gets the fallback type.
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "application/octet-stream";
  auto it = kTypes.find(ToLower(path.substr(dot)));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

void HttpServer::AcceptLoop() {
  int listen_fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listen_fd = listen_fd_;
  }
  while (!stopping_) {
    pollfd pfd{listen_fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, kTickMs);
    // Runs on every tick, with or without a new client, so finished futures do not pile up.
    ReapFinished();
    if (r <= 0) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    // Head and body go out in separate sends; without this, Nagle and the
    // client's delayed ACK add 40 ms to every small answer.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Stop sets stopping_ under this lock, so testing it again here settles the race: the
    // connection is either registered for Stop to find or closed at once.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      ::close(fd);
      break;
    }
    open_fds_.push_back(fd);
    ++connection_count_;
    connections_.push_back(std::async(std::launch::async, [this, fd] {
      NameThisThread();
      ServeConnection(fd);
    }));
  }
}

void HttpServer::ReapFinished() {
  std::vector<std::future<void>> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // A zero wait just asks whether the thread is done. Finished futures are moved out and
      // collected after the lock is released.
      if (it->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        done.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& f : done) f.get();
}

void HttpServer::ServeConnection(int fd) {
  // Outlives a single request, because one read can bring in the start of the next; ReadRequest
  // leaves those bytes here for the following round.
  std::string buffer;
  while (!stopping_) {
    Request request;
    if (!ReadRequest(fd, buffer, request)) break;
    if (!Answer(fd, request) || !request.keep_alive) break;
  }
  {
    // Taken off the list before the close: the kernel may hand the number out again at once, and
    // Stop would then shut down somebody else's socket.
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
  ::close(fd);
}

// Returns false when the connection is over: peer gone, error, timeout, oversized head or Stop.
// One deadline, counted from the call, covers head and body, so bytes that trickle in do not
// extend it.
bool HttpServer::ReadRequest(int fd, std::string& buffer, Request& request) {
  auto deadline = std::chrono::steady_clock::now() + idle_timeout_;
  size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (stopping_ || buffer.size() > kMaxHeaderBytes) return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd pfd{fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, kTickMs);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    buffer.append(chunk, static_cast<size_t>(n));
  }
  std::string head = buffer.substr(0, end);
  buffer.erase(0, end + 4);

  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  std::istringstream first(Trim(line));
  first >> request.method >> request.target >> request.version;
  while (std::getline(lines, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Lower-case keys make lookups independent of the client's spelling; a repeated header keeps
    // its last value.
    request.headers[ToLower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
  }
  std::string connection = ToLower(request.headers["connection"]);
  // HTTP/1.0 closes unless asked to keep the connection; other versions keep it unless told
  // "close".
  request.keep_alive = request.version == "HTTP/1.0" ? connection == "keep-alive"
                                                     : connection != "close";
  // "/a.mpd?t=1" becomes "/a.mpd", so faults, counts and contents ignore the query. Without a
  // question mark find gives npos and substr takes the whole target.
  std::string raw_path = request.target.substr(0, request.target.find('?'));
  if (!PercentDecode(raw_path, request.path)) request.path.clear();

  // Discard a request body so the next request on the connection parses.
  auto cl = request.headers.find("content-length");
  if (cl != request.headers.end()) {
    size_t want = std::strtoull(cl->second.c_str(), nullptr, 10);
    while (buffer.size() < want) {
      if (stopping_ || std::chrono::steady_clock::now() > deadline) return false;
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, kTickMs) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return false;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    buffer.erase(0, want);
  }
  return !request.method.empty();
}

// The first match in the order of faults_ wins, not the closest one. With `times` at 2 the fault
// serves two requests and is then erased; at 0 it stays until cleared. The spec is copied before
// the erase destroys its entry.
HttpServer::FaultSpec HttpServer::TakeFault(const std::string& path) {
  std::lock_guard<std::mutex> lock(data_mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!PatternMatches(it->first, path)) continue;
    FaultSpec spec = it->second;
    if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
    return spec;
  }
  return FaultSpec{};
}

// True when the whole delay passed, false when Stop cut it short. The wait releases data_mutex_,
// so other connections go on meanwhile.
bool HttpServer::WaitUnlessStopping(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(data_mutex_);
  return !stop_cv_.wait_for(lock, delay, [this] { return stopping_.load(); });
}

// Maps a URL path to a regular file below root_dir_. Links are resolved on both sides before the
// comparison, so one that leads outside the root is refused; a missing file already fails in
// realpath.
bool HttpServer::ResolvePath(const std::string& url_path, std::string& file_path) const {
  if (url_path.empty() || url_path[0] != '/') return false;
  std::istringstream parts(url_path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part == "..") return false;
  }
  char root_real[PATH_MAX];
  char file_real[PATH_MAX];
  if (!::realpath(root_dir_.c_str(), root_real)) return false;
  std::string candidate = root_dir_ + url_path;
  if (!::realpath(candidate.c_str(), file_real)) return false;
  std::string root(root_real), file(file_real);
  // The slash test keeps out a neighbour with the same beginning: with root "/srv/dash",
  // "/srv/dash2/a" shares the prefix but has a "2" where the slash must be.
  if (file.compare(0, root.size(), root) != 0 || file.size() <= root.size() ||
      file[root.size()] != '/')
    return false;
  struct stat st;
  if (::stat(file_real, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  file_path = file;
  return true;
}

bool HttpServer::SendAll(int fd, const char* data, size_t size) {
  auto deadline = std::chrono::steady_clock::now() + kIoTimeout;
  while (size > 0) {
    if (stopping_ || std::chrono::steady_clock::now() > deadline) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would by
    // default end the whole test process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, kTickMs);
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    // Progress renews the deadline, so a slow reader is tolerated and a standstill of kIoTimeout
    // is not.
    deadline = std::chrono::steady_clock::now() + kIoTimeout;
  }
  return true;
}

// The result tells ServeConnection whether the connection may go on; false closes it. Logging
// comes first, so requests that get no answer are counted too.
bool HttpServer::Answer(int fd, const Request& request) {
  {
    std::lock_guard<std::mutex> lock(data_mutex_);
    log_.push_back(request.method + " " + request.path);
    ++counts_[request.path];
    request_cv_.notify_all();
  }
  FaultSpec fault = TakeFault(request.path);
  if (fault.fault == Fault::kCloseWithoutAnswer) return false;
  if (fault.fault == Fault::kDelay && !WaitUnlessStopping(fault.delay)) return false;

  // A HEAD answer states the length of the body it leaves out. `extra` must consist of complete
  // lines ending in CRLF, since it is pasted in front of Connection.
  auto send_simple = [&](int status, const std::string& extra) {
    std::string body = std::to_string(status) + " " + ReasonFor(status) + "\n";
    std::ostringstream out;
    out << "HTTP/1.1 " << status << " " << ReasonFor(status) << "\r\n"
        << DateHeader() << "Content-Type: text/plain\r\nContent-Length: " << body.size()
        << "\r\n" << extra << "Connection: " << (request.keep_alive ? "keep-alive" : "close")
        << "\r\n\r\n";
    std::string all = out.str();
    if (request.method != "HEAD") all += body;
    return SendAll(fd, all.data(), all.size());
  };

  if (request.method != "GET" && request.method != "HEAD") {
    send_simple(405, "");
    return false;
  }
  if (request.path.empty()) {
    send_simple(400, "");
    return false;
  }
  if (fault.fault == Fault::kNotFound) return send_simple(404, "");
  if (fault.fault == Fault::kStatus) return send_simple(fault.status, fault.headers);
  if (fault.fault == Fault::kRedirect) {
    std::string location = fault.location;
    // A location starting with a slash is made absolute with this server's address; others go out
    // as given.
    if (!location.empty() && location[0] == '/') location = BaseUrl() + location;
    return send_simple(302, "Location: " + location + "\r\n");
  }

  std::string body;
  std::string content_type;
  std::string file_path;
  uint64_t size = 0;
  bool in_memory = false;
  bool chunked = false;
  std::vector<std::string> chunks;
  std::chrono::milliseconds gap{0};
  {
    // Content is copied out under the lock, so a test may replace it while a slow answer is still
    // being sent.
    std::lock_guard<std::mutex> lock(data_mutex_);
    auto it = contents_.find(request.path);
    if (it != contents_.end()) {
      chunked = it->second.chunked;
      chunks = it->second.chunks;
      gap = it->second.gap;
      body = it->second.body;
      content_type = it->second.content_type;
      size = body.size();
      in_memory = true;
    }
  }
  if (!in_memory) {
    if (!ResolvePath(request.path, file_path)) return send_simple(404, "");
    struct stat st;
    if (::stat(file_path.c_str(), &st) != 0) return send_simple(404, "");
    size = static_cast<uint64_t>(st.st_size);
    content_type = ContentTypeFor(file_path);
  }

  // Chunked content leaves here, so neither ranges nor the body faults below apply to it.
  if (chunked) {
    return SendChunked(fd, request, "Content-Type: " + content_type + "\r\n", chunks, gap);
  }

  int status = 200;
  // For an empty body size - 1 would wrap around, so `last` stays 0 and `length` is set to 0
  // separately.
  uint64_t first = 0, last = size == 0 ? 0 : size - 1;
  auto range = request.headers.find("range");
  if (range != request.headers.end() && ranges_enabled_) {
    if (!ParseRange(range->second, size, first, last))
      return send_simple(416, "Content-Range: bytes */" + std::to_string(size) + "\r\n");
    status = 206;
  }
  // Both ends are inclusive: 900 to 999 is 100 bytes.
  uint64_t length = size == 0 ? 0 : last - first + 1;
  if (!in_memory && request.method != "HEAD" && length > 0) {
    std::ifstream in(file_path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(first));
    body.resize(length);
    in.read(&body[0], static_cast<std::streamsize>(length));
    // A short read means the file could not be opened or shrank after stat. The head is not out
    // yet, so a 500 can still be sent.
    if (static_cast<uint64_t>(in.gcount()) != length) {
      send_simple(500, "");
      return false;
    }
  } else if (in_memory) {
    body = body.substr(first, length);
  }

  std::ostringstream out;
  out << "HTTP/1.1 " << status << " " << ReasonFor(status) << "\r\n" << DateHeader()
      << "Content-Type: " << content_type << "\r\n"
      << "Content-Length: " << length << "\r\n"
      << "Accept-Ranges: bytes\r\n" << fault.headers;
  if (status == 206) out << "Content-Range: bytes " << first << "-" << last << "/" << size << "\r\n";
  out << "Connection: " << (request.keep_alive ? "keep-alive" : "close") << "\r\n\r\n";
  std::string head = out.str();
  if (!SendAll(fd, head.data(), head.size())) return false;
  if (request.method == "HEAD") return true;
  // The head has already promised the full length, so closing after truncate_at bytes looks to the
  // client like a connection lost in mid-body.
  if (fault.fault == Fault::kTruncateBody) {
    SendAll(fd, body.data(), std::min<size_t>(fault.truncate_at, body.size()));
    return false;
  }
  if (fault.fault == Fault::kStallBody) {
    if (!SendAll(fd, body.data(), std::min<size_t>(fault.truncate_at, body.size()))) return false;
    // A zero delay means "until Stop()"; a real wait is bounded by Stop().
    WaitUnlessStopping(fault.delay.count() > 0 ? fault.delay : std::chrono::hours(24));
    return false;
  }
  if (fault.fault == Fault::kDripBody) {
    // The first truncate_at bytes go at once, the rest singly with a pause before each: 10 bytes
    // with truncate_at 4 means 6 pauses, about 6 s at the default gap.
    size_t sent = std::min<size_t>(fault.truncate_at, body.size());
    if (!SendAll(fd, body.data(), sent)) return false;
    const auto gap = fault.delay.count() > 0 ? fault.delay : std::chrono::milliseconds(1000);
    for (; sent < body.size(); ++sent) {
      if (!WaitUnlessStopping(gap) || !SendAll(fd, body.data() + sent, 1)) return false;
    }
    return true;
  }
  return SendAll(fd, body.data(), body.size());
}

bool HttpServer::SendChunked(int fd, const Request& request, const std::string& head_fields,
                             const std::vector<std::string>& chunks,
                             std::chrono::milliseconds gap) {
  std::string head = "HTTP/1.1 200 OK\r\n" + DateHeader() + head_fields +
                     "Transfer-Encoding: chunked\r\nConnection: " +
                     (request.keep_alive ? "keep-alive" : "close") + "\r\n\r\n";
  if (!SendAll(fd, head.data(), head.size())) return false;
  if (request.method == "HEAD") return true;
  for (size_t i = 0; i < chunks.size(); ++i) {
    // There is no pause before the first chunk, so three chunks with a gap of 500 ms take about
    // one second.
    if (i > 0 && gap.count() > 0 && !WaitUnlessStopping(gap)) return false;
    if (chunks[i].empty()) continue;  // an empty chunk would end the body
    char size_line[32];
    // Chunk sizes are hexadecimal: 26 bytes are announced as 1a.
    std::snprintf(size_line, sizeof(size_line), "%zx\r\n", chunks[i].size());
    std::string frame = size_line + chunks[i] + "\r\n";
    if (!SendAll(fd, frame.data(), frame.size())) return false;
  }
  // The zero-size chunk ends the body, so the connection can be used again. sizeof counts the
  // closing NUL, which must not be sent.
  static const char kLast[] = "0\r\n\r\n";
  return SendAll(fd, kLast, sizeof(kLast) - 1);
}

}  // namespace testing
}  // namespace orvex
