/*
 * Replaces getaddrinfo: a lookup ending in the slow domain is counted, waits while the hold flag
 * is set and then fails, and other names are forwarded. Hold and Release change that flag under
 * the mutex the waiting lookups use, so without a Hold a slow name fails at once.
 */
#include "support/slow_resolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace orvex {
namespace testing {
namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
bool g_held = false;     // guarded by g_mutex
size_t g_lookups = 0;    // guarded by g_mutex

// Compares the end of the name, case-sensitively; getaddrinfo permits a null node, which counts as
// not slow.
bool IsSlow(const char* node) {
  if (!node) return false;
  const size_t n = std::strlen(node), d = std::strlen(SlowResolver::kSlowDomain);
  return n >= d && std::strcmp(node + n - d, SlowResolver::kSlowDomain) == 0;
}

}  // namespace

void SlowResolver::Hold() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_held = true;
}

void SlowResolver::Release() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_held = false;
  g_cv.notify_all();
}

size_t SlowResolver::Lookups() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lookups;
}

}  // namespace testing
}  // namespace orvex

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using orvex::testing::g_cv;
  using orvex::testing::g_held;
  using orvex::testing::g_lookups;
  using orvex::testing::g_mutex;
  if (orvex::testing::IsSlow(node)) {
    std::unique_lock<std::mutex> lock(g_mutex);
    ++g_lookups;
    // Waiting releases the mutex, so Release and further lookups can get in.
    g_cv.wait_for(lock, std::chrono::seconds(30), [] { return !g_held; });
    return EAI_NONAME;
  }
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  // RTLD_NEXT skips this definition; calling getaddrinfo by name would recurse.
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real ? real(node, service, hints, res) : EAI_FAIL;
}
