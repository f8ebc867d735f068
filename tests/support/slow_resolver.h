#ifndef TESTS_SUPPORT_SLOW_RESOLVER_H_
#define TESTS_SUPPORT_SLOW_RESOLVER_H_

// A host name that takes long to resolve, without asking any name server:
// linking this file replaces getaddrinfo for the test executable (the
// suite's extra.cmake exports the symbol so libcurl's resolver thread calls
// it). Names ending in kSlowDomain block until Release() (or 30 s) and then
// fail as unknown; every other name goes to the C library.
//
//   SlowResolver::Hold();
//   fetch "http://media" + std::string(SlowResolver::kSlowDomain) + "/a.mpd" ...
//   SlowResolver::Release();   // lets abandoned resolver threads end
//
// Thread-safe.

#include <cstddef>

namespace orvex {
namespace testing {

class SlowResolver {
 public:
  static constexpr const char* kSlowDomain = ".slow-dns.test";
  static void Hold();
  static void Release();
  // Lookups of slow names begun so far.
  static size_t Lookups();
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_SUPPORT_SLOW_RESOLVER_H_
