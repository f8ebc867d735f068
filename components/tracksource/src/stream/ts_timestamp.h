#ifndef TRACKSOURCE_SRC_STREAM_TS_TIMESTAMP_H_
#define TRACKSOURCE_SRC_STREAM_TS_TIMESTAMP_H_

// The first presentation timestamp of an MPEG-TS segment, read from its
// bytes: tsdemux passes its samples on relative to the first clock
// reference it sees, so the stream's own timeline (what keeps audio and
// video of separate segment files together) is only in the PES headers.
// Pure.

#include <cstddef>
#include <cstdint>

#include "orvex/track.h"

namespace orvex {
namespace stream {

// Looks at the 188-byte packets of `data` (the start of a segment, packet
// aligned or after some garbage) for the first PES of `type` (video: stream
// ids 0xE0-0xEF; audio: 0xC0-0xDF and private stream 1) that carries a PTS.
// Its 33-bit value in 90 kHz units goes to `pts`. False when none is in
// the bytes given.
bool FirstPesPts(const uint8_t* data, size_t size, TrackType type, uint64_t* pts);

}  // namespace stream
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_STREAM_TS_TIMESTAMP_H_
