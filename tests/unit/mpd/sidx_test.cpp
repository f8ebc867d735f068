// Segment index boxes built byte by byte, read as SegmentBase addressing.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "mpd/mpd_parser.h"
#include "mpd/segment_index.h"

namespace orvex {
namespace mpd {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low bytes of v, highest first, which is the byte order of MP4 boxes: Put(&b, 0x1234,
// 4) adds 00 00 12 34. Anything above the asked width is dropped silently, and bytes must not
// exceed 8 or the shift would leave the 64-bit range.
void Put(Bytes* b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The size field counts itself and the type, hence the 8: a payload of 16 bytes gives a box of
// size 24. The type must have at least four characters, since exactly four are copied.
Bytes Box(const char* type, const Bytes& payload) {
  Bytes b;
  Put(&b, 8 + payload.size(), 4);
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

struct Ref {
  // Only 31 bits are free for the size, because Sidx puts points_to_index in the top bit of the
  // same word.
  uint32_t size;
  uint32_t duration;
  bool points_to_index = false;
};

// Lays out the fields in the order the parser reads them. A negative declared_count writes the
// true number of references; any other value is written as it is, which lets a test announce more
// references than the box holds.
Bytes Sidx(int version, uint32_t timescale, uint64_t earliest, uint64_t first_offset,
           const std::vector<Ref>& refs, int declared_count = -1) {
  Bytes p;
  Put(&p, static_cast<uint64_t>(version) << 24, 4);  // version + flags
  Put(&p, 1, 4);                                     // reference_ID
  Put(&p, timescale, 4);
  // This field and the next take 4 bytes in version 0 and 8 otherwise, so a wrong version shifts
  // everything after them.
  Put(&p, earliest, version == 0 ? 4 : 8);
  Put(&p, first_offset, version == 0 ? 4 : 8);
  Put(&p, 0, 2);
  Put(&p, declared_count < 0 ? refs.size() : static_cast<uint64_t>(declared_count), 2);
  for (const Ref& r : refs) {
    Put(&p, (r.points_to_index ? 0x80000000u : 0u) | r.size, 4);
    Put(&p, r.duration, 4);
    Put(&p, 0x90000000u, 4);  // starts with SAP, type 1
  }
  return Box("sidx", p);
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Follows the order a player needs: parse the manifest, find the initialization segment, read the
// index, then ask for segments with that index in hand.
TEST(SidxTest, OnDemandManifestEndToEnd) {
  std::ifstream in(std::string(ORVEX_FIXTURES_DIR) + "/mpd/shaka_ondemand_base.mpd");
  std::stringstream text;
  text << in.rdbuf();
  Mpd mpd;
  std::string error;
  ASSERT_TRUE(ParseMpd(text.str(), "http://127.0.0.1:1/vod/m.mpd", &mpd, &error)) << error;
  const Period& period = mpd.periods[0];
  const Representation& rep = period.adaptation_sets[0].representations[0];
  ASSERT_EQ(rep.segments.kind, SegmentInfo::Kind::kBase);
  EXPECT_EQ(rep.base_url, "http://127.0.0.1:1/vod/video_360p.mp4");
  EXPECT_EQ(rep.segments.index_range.begin, 858);
  EXPECT_EQ(rep.segments.index_range.end, 925);

  SegmentRef init;
  ASSERT_TRUE(InitializationSegment(rep, &init));
  EXPECT_EQ(init.url, rep.base_url);
  EXPECT_EQ(init.range.begin, 0);
  // The index starts at 858, so the initialization data is all that lies before it, and range ends
  // are inclusive.
  EXPECT_EQ(init.range.end, 857);

  std::vector<SegmentRef> segments;
  // Called without an index this succeeds with an empty list, so callers can't take true to mean
  // that segments were found.
  ASSERT_TRUE(SegmentsInRange(period, rep, 0, 6000, 10, &segments));
  EXPECT_TRUE(segments.empty());  // nothing to say before the index is read

  const Bytes sidx = Sidx(0, 90000, 0, 0, {{1000, 180000}, {2000, 180000}, {1500, 180000}});
  // 8 bytes of header, 24 of fixed fields and 3 references of 12 bytes make 68, the same as 925 -
  // 858 + 1.
  ASSERT_EQ(sidx.size(), 68u);  // exactly the indexRange
  std::vector<SegmentRef> index;
  // 858 is the file position of the first byte passed in. The box ends at 858 + 68 = 926, where
  // the first segment begins, and each later one starts right after the one before.
  ASSERT_TRUE(ParseSidx(sidx.data(), sidx.size(), 858, period, rep, &index));
  ASSERT_EQ(index.size(), 3u);
  const int64_t kRanges[][2] = {{926, 1925}, {1926, 3925}, {3926, 5425}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(index[i].url, rep.base_url);
    EXPECT_EQ(index[i].range.begin, kRanges[i][0]);
    EXPECT_EQ(index[i].range.end, kRanges[i][1]);
    EXPECT_EQ(index[i].start_ms, static_cast<int64_t>(2000 * i));
    EXPECT_EQ(index[i].duration_ms, 2000);
  }
  // 2500 ms falls inside the second segment, which runs from 2000 to 4000, so that one is included
  // whole and only the first is left out.
  ASSERT_TRUE(SegmentsInRange(period, rep, 2500, 6000, 10, &segments, &index));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].range.begin, 1926);
}

TEST(SidxTest, Version1WithOffsetsAndABoxBefore) {
  Period period;
  period.start_ms = 10000;
  Representation rep;
  rep.base_url = "http://127.0.0.1:1/f.mp4";
  rep.segments.kind = SegmentInfo::Kind::kBase;
  // Differs from the 48000 in the index on purpose: the offset is scaled by this value and the
  // index times by their own, and mixing the two would show in start_ms.
  rep.segments.timescale = 1000;
  rep.segments.presentation_time_offset = 500;  // in the representation's timescale
  const Bytes styp = Box("styp", {'m', 's', 'd', 'h', 0, 0, 0, 0});
  // 64-bit times; media starts 1.5 s in, 100 bytes after the index box.
  const Bytes sidx = Sidx(1, 48000, 72000, 100, {{300, 96000}, {400, 48000}});
  const Bytes data = Concat(styp, sidx);
  std::vector<SegmentRef> out;
  ASSERT_TRUE(ParseSidx(data.data(), data.size(), 5000, period, rep, &out));
  ASSERT_EQ(out.size(), 2u);
  // Offsets count from the end of the index box, not from the start of the data: 5000 + 16 for
  // styp + 64 for sidx + 100 gives 5180.
  const int64_t first = 5000 + static_cast<int64_t>(data.size()) + 100;
  EXPECT_EQ(out[0].range.begin, first);
  EXPECT_EQ(out[0].range.end, first + 299);
  EXPECT_EQ(out[1].range.begin, first + 300);
  // Media times stay in the units of the index, with neither the Period start nor the presentation
  // offset applied; only start_ms carries those.
  EXPECT_EQ(out[0].media_time, 72000u);
  EXPECT_EQ(out[1].media_time, 72000u + 96000);
  EXPECT_EQ(out[0].start_ms, 11000);  // 10 s + 1.5 s - 0.5 s
  EXPECT_EQ(out[0].duration_ms, 2000);
  EXPECT_EQ(out[1].start_ms, 13000);
  EXPECT_EQ(out[1].duration_ms, 1000);
}

TEST(SidxTest, MalformedIndexesAreRefused) {
  Period period;
  Representation rep;
  rep.segments.kind = SegmentInfo::Kind::kBase;
  const Bytes good = Sidx(0, 1000, 0, 0, {{10, 1000}});
  Bytes truncated = good;
  // The size field still says 44 while 39 bytes are left, so the box claims more than was passed
  // in.
  truncated.resize(good.size() - 5);
  Bytes largesize;  // size 1 and a 64-bit size far beyond the data
  Put(&largesize, 1, 4);
  largesize.insert(largesize.end(), {'s', 'i', 'd', 'x'});
  // With the largest 64-bit value, a bounds check that adds size to position would wrap round and
  // pass.
  Put(&largesize, std::numeric_limits<uint64_t>::max(), 8);
  Bytes version2 = good;
  // Byte 8 is the version, the first one after the 4-byte size and the 4-byte type.
  version2[8] = 2;
  const struct {
    const char* name;
    Bytes data;
  } kCases[] = {
      {"hierarchical", Sidx(0, 1000, 0, 0, {{10, 1000}, {20, 1000, true}})},
      {"timescale 0", Sidx(0, 0, 0, 0, {{10, 1000}})},
      {"count beyond the box", Sidx(0, 1000, 0, 0, {{10, 1000}}, 65535)},
      {"reference of size 0", Sidx(0, 1000, 0, 0, {{0, 1000}})},
      {"truncated box", truncated},
      {"64-bit size beyond the data", largesize},
      {"version 2", version2},
      {"no sidx", Box("free", Bytes(16, 0))},
      {"empty", {}},
      {"shorter than a box header", {0, 0, 0}},
  };
  for (const auto& c : kCases) {
    std::vector<SegmentRef> out(2);
    EXPECT_FALSE(ParseSidx(c.data.data(), c.data.size(), 0, period, rep, &out)) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
}

}  // namespace
}  // namespace mpd
}  // namespace orvex
