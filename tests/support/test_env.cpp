/*
 * Joins the compile-time directory ORVEX_FIXTURES_DIR and a relative path with a slash.
 */
#include "support/test_env.h"

#include <cstdlib>

namespace orvex {
namespace testing {

std::string FixturePath(const std::string& relative) {
  return std::string(ORVEX_FIXTURES_DIR) + "/" + relative;
}

}  // namespace testing
}  // namespace orvex
