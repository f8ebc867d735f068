#ifndef ORVEXCORE_GST_RENDERER_CATCHUP_H_
#define ORVEXCORE_GST_RENDERER_CATCHUP_H_

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>

namespace orvex {
namespace catchup {

// True when the H.264 access unit `data` has slices and none of them is a
// reference (nal_ref_idc 0): no other frame is decoded from it. Its NAL
// units are each behind a big-endian length of `length_size` (1, 2 or 4)
// bytes, as MP4 carries them, or behind start codes for `length_size` 0.
// False for anything malformed.
bool H264IsNonReference(const uint8_t* data, size_t size, int length_size);

// Drops, before the decoder on `pad`, the H.264 frames a segment's start
// hides (they end before it) and nothing refers to: after an exact seek the
// decoder then only decodes the frames the target's are built from. Other
// media, reverse play and frames of unknown duration pass untouched.
void DropUnshownNonReference(GstPad* pad);

}  // namespace catchup
}  // namespace orvex

#endif  // ORVEXCORE_GST_RENDERER_CATCHUP_H_
