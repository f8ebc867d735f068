/*
 * Finds the 188-byte packet grid by its sync bytes, then walks it until a packet opens a wanted
 * PES whose header carries a PTS. Nothing is kept between calls, and pts is written only on
 * success.
 */
#include "stream/ts_timestamp.h"

namespace orvex {
namespace stream {
namespace {

constexpr size_t kPacket = 188;
constexpr uint8_t kSync = 0x47;

bool Wanted(uint8_t stream_id, TrackType type) {
  if (type == kTrackTypeVideo) return stream_id >= 0xE0 && stream_id <= 0xEF;
  if (type == kTrackTypeAudio) return (stream_id >= 0xC0 && stream_id <= 0xDF) || stream_id == 0xBD;
  return false;
}

}  // namespace

bool FirstPesPts(const uint8_t* data, size_t size, TrackType type, uint64_t* pts) {
  size_t start = 0;
  // Without a matching pair this stops at size - 188, so the last 188 bytes are still tried on one
  // sync byte.
  while (start + kPacket < size && !(data[start] == kSync && data[start + kPacket] == kSync)) {
    ++start;
  }
  for (size_t at = start; at + kPacket <= size; at += kPacket) {
    const uint8_t* p = data + at;
    if (p[0] != kSync) return false;  // lost the packet grid
    const bool unit_start = (p[1] & 0x40) != 0;
    const int adaptation = (p[3] >> 4) & 0x3;
    if (!unit_start || !(adaptation & 0x1)) continue;
    size_t off = 4;
    if (adaptation & 0x2) off += 1 + p[4];
    // The 9 fixed header bytes and 5 PTS bytes must fit in this packet; an adaptation length of
    // 183 gives off 188 and is skipped.
    if (off + 14 > kPacket) continue;
    const uint8_t* pes = p + off;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !Wanted(pes[3], type)) continue;
    if ((pes[7] & 0x80) == 0) continue;  // no PTS
    const uint8_t* t = pes + 9;
    *pts = (static_cast<uint64_t>((t[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(t[1]) << 22) |
           (static_cast<uint64_t>(t[2] >> 1) << 15) | (static_cast<uint64_t>(t[3]) << 7) |
           (static_cast<uint64_t>(t[4]) >> 1);
    return true;
  }
  return false;
}

}  // namespace stream
}  // namespace orvex
