// Reading a segment index box: the byte ranges and times of the subsegments
// of an on-demand (SegmentBase) representation.

#include <cstring>

#include "mpd/segment_index.h"
#include "mpd/time_math.h"
#include "platform/log.h"

namespace orvex {
namespace mpd {
namespace {

// Big-endian cursor over a borrowed buffer. A read or skip that does not fit returns false and
// leaves both the position and the target untouched, so pos_ stays within size_ and left() cannot
// wrap.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t pos() const { return pos_; }
  size_t left() const { return size_ - pos_; }
  bool U8(uint8_t* v) { return Read(1, v); }
  bool U16(uint16_t* v) { return Read(2, v); }
  bool U32(uint32_t* v) { return Read(4, v); }
  bool U64(uint64_t* v) { return Read(8, v); }
  bool Skip(size_t n) {
    if (left() < n) return false;
    pos_ += n;
    return true;
  }

 private:
  template <typename T>
  bool Read(size_t n, T* v) {
    if (left() < n) return false;
    T value = 0;
    for (size_t i = 0; i < n; ++i) value = static_cast<T>((value << 8) | data_[pos_ + i]);
    pos_ += n;
    *v = value;
    return true;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Reads one whole sidx box after its header. References are gathered in a local vector and moved
// to out only when all of them are accepted, so a bad one leaves no partial list.
bool ParseBox(const uint8_t* box, size_t box_size, size_t header_size, uint64_t box_end_offset,
              const Period& period, const Representation& rep, std::vector<SegmentRef>* out) {
  Reader r(box + header_size, box_size - header_size);
  uint8_t version;
  uint32_t reference_id, timescale;
  if (!r.U8(&version) || !r.Skip(3) /* flags */ || !r.U32(&reference_id) || !r.U32(&timescale)) {
    LOG_WARN("sidx: truncated header");
    return false;
  }
  if (version > 1) {
    LOG_WARN("sidx: version %u not supported", version);
    return false;
  }
  if (timescale == 0) {
    LOG_WARN("sidx: timescale 0");
    return false;
  }
  uint64_t earliest = 0, first_offset = 0;
  if (version == 0) {
    uint32_t e32, o32;
    if (!r.U32(&e32) || !r.U32(&o32)) return false;
    earliest = e32;
    first_offset = o32;
  } else if (!r.U64(&earliest) || !r.U64(&first_offset)) {
    return false;
  }
  uint16_t reserved, count;
  if (!r.U16(&reserved) || !r.U16(&count)) return false;
  // Each reference takes three 32-bit words, 12 bytes. Checking the total here is what allows the
  // loop to ignore the results of its reads.
  if (r.left() < static_cast<size_t>(count) * 12) {
    LOG_WARN("sidx: %u references do not fit in the box", count);
    return false;
  }
  const SegmentInfo& si = rep.segments;
  // The representation's offset is in its own timescale, the box's times in
  // the box's; both go to ms exactly.
  const time_math::Wide rep_ts = si.timescale ? si.timescale : 1;
  std::vector<SegmentRef> segments;
  segments.reserve(count);
  // Byte ranges count from the first byte after the box. If the box ends at file offset 1200,
  // first_offset is 0 and the first size is 5000, that range is 1200 to 6199 inclusive and the
  // next starts at 6200.
  uint64_t offset = box_end_offset + first_offset;
  uint64_t t = earliest;
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t size_word = 0, duration = 0, sap = 0;
    r.U32(&size_word);
    r.U32(&duration);
    // Not used further, but it must be read to reach the next reference.
    r.U32(&sap);
    if (size_word & 0x80000000u) {
      LOG_WARN("sidx: references another index (hierarchical), not supported");
      return false;
    }
    const uint32_t size = size_word & 0x7fffffffu;
    if (size == 0) {
      LOG_WARN("sidx: reference %u has size 0", i);
      return false;
    }
    SegmentRef ref;
    ref.url = rep.base_url;
    ref.range.begin = static_cast<int64_t>(offset);
    ref.range.end = static_cast<int64_t>(offset + size - 1);
    ref.number = si.start_number + i;
    ref.media_time = t;
    ref.media_duration = duration;
    // Puts media / timescale - offset / rep_ts over one denominator, so rounding happens once.
    // With media 90000 at box timescale 45000 and offset 48000 at 48000, that is 2 s - 1 s, giving
    // 1000 ms after the period start.
    auto to_ms = [&](uint64_t media) {
      const time_math::Wide num =
          static_cast<time_math::Wide>(media) * rep_ts -
          static_cast<time_math::Wide>(si.presentation_time_offset) * timescale;
      return time_math::Saturate(period.start_ms +
                                 time_math::DivRound(num * 1000, rep_ts * timescale));
    };
    ref.start_ms = to_ms(t);
    // The difference of two rounded ends, so each segment ends exactly where the next begins.
    ref.duration_ms = to_ms(t + duration) - ref.start_ms;
    segments.push_back(std::move(ref));
    offset += size;
    t += duration;
  }
  *out = std::move(segments);
  return true;
}

}  // namespace

// Walks the boxes from the start of data to the first sidx and returns that box's result; later
// boxes are not looked at. out is emptied first, so it is empty after a failure.
bool ParseSidx(const uint8_t* data, size_t size, uint64_t data_offset, const Period& period,
               const Representation& rep, std::vector<SegmentRef>* out) {
  out->clear();
  size_t pos = 0;
  while (size - pos >= 8) {
    Reader r(data + pos, size - pos);
    uint32_t size32 = 0;
    uint8_t type[4] = {0, 0, 0, 0};
    r.U32(&size32);
    for (uint8_t& c : type) r.U8(&c);
    uint64_t box_size = size32;
    size_t header = 8;
    // Size 1 means that the real size follows as 64 bits, which makes the header 16 bytes long.
    if (size32 == 1) {
      if (!r.U64(&box_size)) break;
      header = 16;
    } else if (size32 == 0) {
      box_size = size - pos;  // to the end of the data
    }
    // The lower bound keeps the walk moving and box_size - header_size in ParseBox from wrapping;
    // the upper one keeps pos within size for the loop condition.
    if (box_size < header || box_size > size - pos) {
      LOG_WARN("sidx: box of %llu bytes at %zu does not fit in %zu bytes",
               static_cast<unsigned long long>(box_size), pos, size);
      return false;
    }
    if (std::memcmp(type, "sidx", 4) == 0) {
      return ParseBox(data + pos, static_cast<size_t>(box_size), header,
                      data_offset + pos + box_size, period, rep, out);
    }
    pos += static_cast<size_t>(box_size);
  }
  LOG_WARN("sidx: no complete sidx box in %zu bytes", size);
  return false;
}

}  // namespace mpd
}  // namespace orvex
