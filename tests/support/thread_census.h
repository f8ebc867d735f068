#ifndef TESTS_SUPPORT_THREAD_CENSUS_H_
#define TESTS_SUPPORT_THREAD_CENSUS_H_

// The threads of this process by name (/proc/self/task/*/comm), for tests
// that check what a component leaves running.
//
// Left out: the test's own servers' threads (HttpServer::kThreadName), and
// threads already exiting (PF_EXITING in their stat flags): Linux lists a
// thread for a few microseconds after pthread_join returned for it, and a
// thread in its exit has no work left either way.

#include <map>
#include <string>

namespace orvex {
namespace testing {

using ThreadNames = std::map<std::string, int>;  // name -> how many have it

ThreadNames LiveThreadNames();
int CountOf(const ThreadNames& names);
// What `now` has more often than `baseline`.
ThreadNames ExtraThreads(const ThreadNames& now, const ThreadNames& baseline);
// "name x2, other x1, "
std::string Describe(const ThreadNames& names);

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_SUPPORT_THREAD_CENSUS_H_
