#ifndef TOOLS_ORVEX_PLAY_CLEAR_KEY_H_
#define TOOLS_ORVEX_PLAY_CLEAR_KEY_H_

#include <string>
#include <vector>

namespace orvex_play {

// True when `text` is "KID:KEY", each 32 hex digits (a KID may be written
// as a UUID, with dashes).
bool IsKeyPair(const std::string& text);

// A W3C Clear Key license with the given KID:KEY pairs (each IsKeyPair).
std::string LicenseFromKeyPairs(const std::vector<std::string>& pairs);

}  // namespace orvex_play

#endif  // TOOLS_ORVEX_PLAY_CLEAR_KEY_H_
