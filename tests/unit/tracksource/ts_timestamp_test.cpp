/*
 * Checks the search for the first presentation timestamp of a wanted stream type in raw MPEG
 * transport stream data. Packets are assembled byte by byte, joined or cut into awkward inputs,
 * and run through one table of cases.
 */
#include "stream/ts_timestamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orvex {
namespace stream {
namespace {

// One 188-byte packet; a PES header with `stream_id` and, if `pts` >= 0,
// that PTS, after an adaptation field of `stuffing` bytes.
std::vector<uint8_t> Packet(bool unit_start, uint8_t stream_id, int64_t pts, int stuffing = -1) {
  std::vector<uint8_t> p(188, 0xFF);
  p[0] = 0x47;
  // 0x40 marks the start of a PES packet; the remaining bits and the next byte give PID 0x100 for
  // every packet built here.
  p[1] = unit_start ? 0x41 : 0x01;
  p[2] = 0x00;
  size_t off = 4;
  if (stuffing >= 0) {
    p[3] = 0x30;  // adaptation field and payload
    p[4] = static_cast<uint8_t>(stuffing);
    // Skips the length byte as well as the field: with 20 bytes of stuffing the payload starts at
    // 4 + 1 + 20 = 25.
    off += 1 + stuffing;
  } else {
    p[3] = 0x10;
  }
  // The eighth byte says whether a PTS is present. For a negative pts it is 0, so the five bytes
  // written below must not be read as a timestamp.
  const uint8_t head[] = {0, 0, 1, stream_id, 0, 0, 0x80, pts >= 0 ? uint8_t{0x80} : uint8_t{0}, 5};
  std::copy(head, head + sizeof(head), p.begin() + off);
  const uint64_t v = pts >= 0 ? static_cast<uint64_t>(pts) : 0;
  uint8_t* t = p.data() + off + 9;
  // The 33 bits are spread over five bytes as 3, 15 and 15 bits, each group followed by a marker
  // bit of 1.
  t[0] = static_cast<uint8_t>(0x21 | ((v >> 29) & 0x0E));
  t[1] = static_cast<uint8_t>(v >> 22);
  t[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
  t[3] = static_cast<uint8_t>(v >> 7);
  t[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
  return p;
}

std::vector<uint8_t> Join(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> data, size_t size) {
  data.resize(size);
  return data;
}

TEST(TsTimestampTest, FirstPtsOfTheWantedStream) {
  const int64_t kBig = (int64_t{1} << 33) - 1;  // all 33 bits
  // 324000000 ticks of the 90 kHz clock are one hour. The garbage case begins with five bytes
  // equal to the sync byte 0x47, but none of them has another 188 bytes later, as the real packet
  // at offset 5 does.
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    TrackType type;
    int64_t pts;  // -1: none found
  } kCases[] = {
      {"video", Packet(true, 0xE0, 324000000), kTrackTypeVideo, 324000000},
      {"all 33 bits", Packet(true, 0xE0, kBig), kTrackTypeVideo, kBig},
      {"audio after a video PES", Join({Packet(true, 0xE0, 1), Packet(true, 0xC0, 2)}),
       kTrackTypeAudio, 2},
      {"AC-3 in private stream 1", Packet(true, 0xBD, 7), kTrackTypeAudio, 7},
      {"after an adaptation field", Packet(true, 0xE0, 90000, 20), kTrackTypeVideo, 90000},
      {"continuation packets skipped", Join({Packet(false, 0xE0, 1), Packet(true, 0xE0, 3)}),
       kTrackTypeVideo, 3},
      {"a PES without PTS skipped", Join({Packet(true, 0xE0, -1), Packet(true, 0xE0, 4)}),
       kTrackTypeVideo, 4},
      {"garbage before the packets",
       Join({std::vector<uint8_t>(5, 0x47), Packet(true, 0xE0, 5), Packet(true, 0xE0, 6)}),
       kTrackTypeVideo, 5},
      {"no stream of that type", Packet(true, 0xE0, 1), kTrackTypeAudio, -1},
      {"not TS", std::vector<uint8_t>(400, 0), kTrackTypeVideo, -1},
      {"cut short", Cut(Packet(true, 0xE0, 1), 100), kTrackTypeVideo, -1},
      {"subtitles are not placed", Packet(true, 0xE0, 1), kTrackTypeSubtitle, -1},
  };
  for (const auto& c : kCases) {
    uint64_t pts = 0;
    const bool found = FirstPesPts(c.data.data(), c.data.size(), c.type, &pts);
    EXPECT_EQ(found, c.pts >= 0) << c.name;
    // The output is compared only on success, since a failed search has no timestamp to give.
    if (found) {
      EXPECT_EQ(pts, static_cast<uint64_t>(c.pts)) << c.name;
    }
  }
}

}  // namespace
}  // namespace stream
}  // namespace orvex
