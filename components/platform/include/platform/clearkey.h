#ifndef PLATFORM_CLEARKEY_H_
#define PLATFORM_CLEARKEY_H_

// The platform's Clear Key DRM service, as a TV's DRM service would be driven
// by an application: open a key session, put its handle in drm::Property
// (SetDrm), hand the session the license the application fetched, and close
// it after the player is done with it.
//
// A license is the W3C Clear Key JSON form:
//   {"keys":[{"kty":"oct","kid":"<base64url, 16 bytes>","k":"<base64url, 16 bytes>"}]}
// It is taken whole or not at all: a document that does not parse, lacks
// "keys", or has one entry that is not a 16-byte "oct" key changes nothing.
// Keys are secrets: the service never logs or reports them.
//
// Thread-safe; any thread may call.

#include <stddef.h>

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

#define ORVEX_CLEARKEY_OK 0
#define ORVEX_CLEARKEY_NO_SESSION (-1)
#define ORVEX_CLEARKEY_INVALID_LICENSE (-2)

// What a drm::Property's license_acquired_cb must be when its handle names a
// Clear Key session: called on the thread that gave the license, after the
// session took it, with the property's license_acquired_userdata.
typedef void (*orvex_clearkey_license_cb)(int handle, void* userdata);

// A new session's handle (always > 0).
int orvex_clearkey_session_open(void);
// Adds the license's keys to the session (a KID given again takes the new
// key). ORVEX_CLEARKEY_OK, ORVEX_CLEARKEY_NO_SESSION or
// ORVEX_CLEARKEY_INVALID_LICENSE.
int orvex_clearkey_session_update(int handle, const char* license, size_t length);
// Forgets the session and its keys; unknown handles are ignored.
void orvex_clearkey_session_close(int handle);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop

#endif  // PLATFORM_CLEARKEY_H_
