#ifndef ORVEXCORE_CENC_DECRYPTOR_H_
#define ORVEXCORE_CENC_DECRYPTOR_H_

// The Clear Key decryptor element "orvexcencdecrypt": takes
// application/x-cenc samples (qtdemux's output, with their protection
// metadata) and gives the original media type, decrypted with the keys of a
// Clear Key session (platform/clearkey_session.h).
//
// It is a GStreamer "Decryptor": qtdemux needs one registered for the
// protection system its pssh boxes name, and decodebin plugs it before the
// decoder. It learns its session from the "drm-handle" property or a context
// of type kSessionContext (an int "handle", see ShareSession), else asks for
// one with a need-context message on its first protected sample. A key not in the session yet is waited for, up to
// "license-timeout-ms"; then, or without a session, it posts a
// STREAM/DECRYPT_NOKEY error once. Flushing and leaving PAUSED end the wait.
// On its first protected sample it posts an element message kInitDataMessage
// with a "data" buffer: the pssh boxes the sample's protection metadata
// carries as "init-data" (the track source puts the init segment's and the
// manifest's there),
// else a version 1 pssh box of the W3C common system naming the sample's KID,
// which is what a Clear Key license request needs.
// Keys never appear in its logs or messages.

#include <gst/gst.h>

namespace orvex {
namespace cenc {

constexpr const char* kDecryptorFactory = "orvexcencdecrypt";
constexpr const char* kSessionContext = "orvex.clearkey-session";
constexpr const char* kInitDataMessage = "orvex-drm-init-data";
constexpr unsigned kDefaultLicenseTimeoutMs = 5000;

// Registers the element with the running GStreamer, once; false if that
// failed. GStreamer must be initialised.
bool RegisterDecryptor();

// Makes the decoders `decodebin` plugs after a decryptor fail on their first
// decoding error instead of concealing it: a wrong key decrypts to noise,
// which a tolerant decoder turns into garbled pictures or silence without a
// word, and the application must hear of it.
void FailDecodingAfterDecryptor(GstElement* decodebin);

// Names the key session to every decryptor in `pipeline`, those added later
// included (a bin hands its contexts to new children).
void ShareSession(GstElement* pipeline, int handle);

}  // namespace cenc
}  // namespace orvex

#endif  // ORVEXCORE_CENC_DECRYPTOR_H_
