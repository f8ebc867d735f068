#ifndef TESTS_SUPPORT_TEST_ENV_H_
#define TESTS_SUPPORT_TEST_ENV_H_

#include <string>

namespace orvex {
namespace testing {

// Absolute path of a file under tests/fixtures.
std::string FixturePath(const std::string& relative);

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_SUPPORT_TEST_ENV_H_
