#ifndef PLATFORM_CLEARKEY_SESSION_H_
#define PLATFORM_CLEARKEY_SESSION_H_

// The media side of the Clear Key service (clearkey.h): the renderer's
// decryptor finds keys by KID in the session the player was given.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "platform/clearkey.h"

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

namespace platform {
namespace clearkey {

using KeyId = std::array<uint8_t, 16>;
using Key = std::array<uint8_t, 16>;
using KeyMap = std::map<KeyId, Key>;

// Parses a W3C Clear Key license. False (and `out` untouched) unless every
// entry is a 16-byte "oct" key with a 16-byte KID, in unpadded base64url
// (padded base64url is accepted too). `error` gets a reason that never
// quotes the document.
bool ParseLicense(const std::string& text, KeyMap* out, std::string* error);

enum class Lookup { kFound, kMissing, kNoSession, kCancelled };

// The key of `kid` in session `handle`, without waiting.
Lookup FindKey(int handle, const KeyId& kid, Key* key);

// Waits up to `timeout` for `kid` to arrive in session `handle`. Returns
// early with kCancelled once `cancel` is set and Wake() was called after it,
// and kNoSession when the session is closed meanwhile.
Lookup WaitForKey(int handle, const KeyId& kid, Key* key, std::chrono::milliseconds timeout,
                  const std::atomic<bool>& cancel);

// Makes every waiter look again (a cancel flag was set, or the application
// said the license is there).
void Wake();

// The property's callback for session `handle`, called after every license
// the session takes; null removes it. Ignored for unknown handles.
void SetLicenseCallback(int handle, orvex_clearkey_license_cb callback, void* userdata);

bool IsSession(int handle);

}  // namespace clearkey
}  // namespace platform

#pragma GCC visibility pop

#endif  // PLATFORM_CLEARKEY_SESSION_H_
