#ifndef TESTS_SUPPORT_REFUSING_PORT_H_
#define TESTS_SUPPORT_REFUSING_PORT_H_

// A port on 127.0.0.1 where every connection is refused, for as long as the
// object lives: a socket bound to it but never listening. Unlike a server
// stopped a moment ago, its port cannot be taken by another test process
// running in parallel.

#include <cstdint>
#include <string>

namespace orvex {
namespace testing {

class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  bool ok() const { return fd_ >= 0; }
  // "http://127.0.0.1:<port>" + path.
  std::string UrlFor(const std::string& path) const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_SUPPORT_REFUSING_PORT_H_
