/*
 * Reads the playing time and polls it against a target.
 */
#include "support/playing_time.h"

#include <thread>

namespace orvex {
namespace testing {

uint64_t PlayingTimeOf(Orvex& player) {
  uint64_t ms = 0;
  player.GetPlayingTime(&ms);
  return ms;
}

bool WaitPlayingTimeAtLeast(Orvex& player, uint64_t ms, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The deadline is checked before each read, so a zero timeout returns false even if the position
  // is already reached.
  while (std::chrono::steady_clock::now() < deadline) {
    if (PlayingTimeOf(player) >= ms) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace testing
}  // namespace orvex
