#ifndef TESTS_SUPPORT_PLAYING_TIME_H_
#define TESTS_SUPPORT_PLAYING_TIME_H_

#include <chrono>
#include <cstdint>

#include "orvex/orvex.h"

namespace orvex {
namespace testing {

// The player's playing time; 0 when it has none.
uint64_t PlayingTimeOf(Orvex& player);

// The position has no notification of its own: polled every 10 ms until it
// is at least `ms`. False after `timeout`.
bool WaitPlayingTimeAtLeast(Orvex& player, uint64_t ms,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_SUPPORT_PLAYING_TIME_H_
