#include "mock_orvex.h"

namespace orvex {
namespace testing {

MockOrvex::MockOrvex() = default;
MockOrvex::~MockOrvex() = default;

}  // namespace testing
}  // namespace orvex
