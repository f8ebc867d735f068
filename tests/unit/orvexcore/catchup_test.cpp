// Dropping, before the video decoder, the frames an exact seek hides and no
// other frame is decoded from.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gst_renderer_catchup.h"

namespace {

using orvex::catchup::DropUnshownNonReference;
using orvex::catchup::H264IsNonReference;

// One NAL unit behind a 4-byte length.
std::vector<uint8_t> Nal(uint8_t header, size_t payload = 3) {
  // The length counts the header byte as well, so 3 payload bytes give 4. Only the lowest length
  // byte is filled, which limits the payload to 254 bytes.
  std::vector<uint8_t> out = {0, 0, 0, static_cast<uint8_t>(payload + 1), header};
  out.resize(out.size() + payload, 0xAB);
  return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// nal_unit_type in the low 5 bits, nal_ref_idc in bits 5-6.
constexpr uint8_t kNonRefSlice = 0x01, kRefSlice = 0x41, kIdr = 0x65, kSei = 0x06;

// An access unit counts as non-reference only if it has a slice and none of its slices is referred
// to. 0x41 is type 1 with nal_ref_idc 2 and 0x65 is type 5 with 3, while 0x01 has 0. The SEI unit
// also has 0, but it is no slice, so on its own it must not make the unit droppable.
TEST(CatchUp, NonReferenceAccessUnits) {
  struct Case {
    const char* name;
    std::vector<uint8_t> au;
    bool non_reference;
  } cases[] = {
      {"non-reference slice", Nal(kNonRefSlice), true},
      {"with SEI before it", Join({Nal(kSei), Nal(kNonRefSlice)}), true},
      {"two non-reference slices", Join({Nal(kNonRefSlice), Nal(kNonRefSlice)}), true},
      {"reference slice", Nal(kRefSlice), false},
      {"IDR", Nal(kIdr), false},
      {"one reference slice of two", Join({Nal(kNonRefSlice), Nal(kRefSlice)}), false},
      {"no slice", Nal(kSei), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(H264IsNonReference(c.au.data(), c.au.size(), 4), c.non_reference) << c.name;
}

// A length size of 0 means start codes instead of lengths. In the first row the bytes 0, 0, 3, 1
// are an emulation prevention sequence, not a start code, so no new unit may begin there.
TEST(CatchUp, NonReferenceAccessUnitsInByteStream) {
  struct Case {
    const char* name;
    std::vector<uint8_t> au;
    bool non_reference;
  } cases[] = {
      {"non-reference slice", {0, 0, 0, 1, kNonRefSlice, 0xAB, 0, 0, 3, 1}, true},
      {"3-byte start codes, SEI first", {0, 0, 1, kSei, 0xAB, 0, 0, 1, kNonRefSlice, 0xAB}, true},
      {"reference slice after a non-reference one",
       {0, 0, 1, kNonRefSlice, 0xAB, 0, 0, 0, 1, kRefSlice, 0xAB},
       false},
      {"no start code", {kNonRefSlice, 0xAB, 0xAB}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(H264IsNonReference(c.au.data(), c.au.size(), 0), c.non_reference) << c.name;
}

TEST(CatchUp, MalformedAccessUnitsAreKept) {
  // Each broken unit is built from a slice that would be droppable if intact, so a false result
  // comes from the damage. Here the length claims 200 bytes where 4 follow; the others end in a
  // zero length and in half a length field.
  std::vector<uint8_t> too_long = Nal(kNonRefSlice);
  too_long[3] = 200;
  std::vector<uint8_t> zero_length = Join({Nal(kNonRefSlice), {0, 0, 0, 0}});
  std::vector<uint8_t> cut_length = Join({Nal(kNonRefSlice), {0, 0}});
  for (const auto* au : {&too_long, &zero_length, &cut_length})
    EXPECT_FALSE(H264IsNonReference(au->data(), au->size(), 4));
  const std::vector<uint8_t> ok = Nal(kNonRefSlice);
  // The very bytes that are droppable with a 4-byte length must be kept when the length size is
  // given as 3.
  EXPECT_FALSE(H264IsNonReference(ok.data(), ok.size(), 3));
  EXPECT_FALSE(H264IsNonReference(nullptr, 0, 4));
}

// A pad pair: what the probed sink pad lets through is recorded by pts (ms).
class CatchUpPad : public ::testing::Test {
 protected:
  CatchUpPad() {
    // Must come before any pad is made; calling it again for the next test does nothing.
    gst_init(nullptr, nullptr);
    Make();
  }
  ~CatchUpPad() override { Destroy(); }
  // A fresh pair for each stream: a pad carries one stream's sticky events.
  void Make() {
    passed_.clear();
    src_ = gst_pad_new("src", GST_PAD_SRC);
    sink_ = gst_pad_new("sink", GST_PAD_SINK);
    // The chain function is a plain C callback and cannot capture the fixture, so it finds the
    // vector through the pad's object data. passed_ must therefore outlive the pad, which the
    // destructor ensures by calling Destroy.
    g_object_set_data(G_OBJECT(sink_), "passed", &passed_);
    gst_pad_set_chain_function(sink_, [](GstPad* pad, GstObject*, GstBuffer* buffer) {
      auto* passed = static_cast<std::vector<uint64_t>*>(g_object_get_data(G_OBJECT(pad), "passed"));
      passed->push_back(GST_BUFFER_PTS(buffer) / GST_MSECOND);
      // A chain function owns the buffer it is given, so it has to release it.
      gst_buffer_unref(buffer);
      return GST_FLOW_OK;
    });
    EXPECT_EQ(gst_pad_link(src_, sink_), GST_PAD_LINK_OK);
    gst_pad_set_active(src_, TRUE);
    gst_pad_set_active(sink_, TRUE);
    // Attached before Begin sends anything, so that the stream's caps and segment can be seen on
    // their way through.
    DropUnshownNonReference(sink_);
  }
  void Destroy() {
    // Both pads are deactivated before the last references go, as an active pad must not be
    // disposed of.
    gst_pad_set_active(src_, FALSE);
    gst_pad_set_active(sink_, FALSE);
    gst_object_unref(src_);
    gst_object_unref(sink_);
  }
  // The order of stream start, caps and segment is the one GStreamer requires ahead of the first
  // buffer.
  void Begin(const char* media, const char* format, double rate, uint64_t start_ms) {
    gst_pad_push_event(src_, gst_event_new_stream_start("s"));
    // The wrapped buffer frees its memory with g_free, so the literal has to be copied to the
    // heap. In this avcC header the low two bits of the last byte, 3, mean a length size of 4,
    // which matches what Nal writes.
    GstBuffer* codec_data = gst_buffer_new_wrapped(g_memdup2("\x01\x4d\x40\x1f\xff", 5), 5);
    GstCaps* caps = gst_caps_new_simple(media, "stream-format", G_TYPE_STRING, format,
                                        "alignment", G_TYPE_STRING, "au", "codec_data",
                                        GST_TYPE_BUFFER, codec_data, nullptr);
    // The caps hold their own reference to the buffer, and the event below its own to the caps, so
    // ours are given back.
    gst_buffer_unref(codec_data);
    gst_pad_push_event(src_, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    segment.rate = rate;
    // GStreamer counts in nanoseconds, hence the factor. Frames that end before this start are
    // decoded but not shown.
    segment.start = segment.time = start_ms * GST_MSECOND;
    gst_pad_push_event(src_, gst_event_new_segment(&segment));
  }
  void Push(uint8_t header, uint64_t pts_ms, bool with_duration = true) {
    std::vector<uint8_t> au = Nal(header);
    GstBuffer* buffer = gst_buffer_new_memdup(au.data(), au.size());
    GST_BUFFER_PTS(buffer) = pts_ms * GST_MSECOND;
    if (with_duration) GST_BUFFER_DURATION(buffer) = 33 * GST_MSECOND;
    // The push takes over the buffer. A dropped frame must also report GST_FLOW_OK, or upstream
    // would take the drop for an error.
    EXPECT_EQ(gst_pad_push(src_, buffer), GST_FLOW_OK);
  }
  // The times assume a segment start of 100 ms. The frame at 33 ends at 66 and is hidden, while
  // the one at 80 ends at 113 and is partly visible.
  void PushAll() {
    Push(kIdr, 0);
    Push(kNonRefSlice, 33);       // hidden: dropped
    Push(kRefSlice, 66);          // hidden but referred to
    Push(kNonRefSlice, 67, false);  // no duration: kept, as the decoder keeps it
    Push(kNonRefSlice, 80);       // ends after the start: shown in part
    Push(kNonRefSlice, 133);      // after the start
  }

  GstPad* src_;
  GstPad* sink_;
  std::vector<uint64_t> passed_;
};

TEST_F(CatchUpPad, DropsOnlyHiddenNonReferenceH264) {
  Begin("video/x-h264", "avc", 1.0, 100);
  PushAll();
  // Only the frame at 33 is gone: it is the one that is hidden, not referred to and has a
  // duration.
  EXPECT_EQ(passed_, (std::vector<uint64_t>{0, 66, 67, 80, 133}));
}

// With H.265, or with H.264 played backwards, all six frames must pass, including the one at 33
// that is dropped in the test above.
TEST_F(CatchUpPad, OtherStreamsPassUntouched) {
  struct Case {
    const char* media;
    const char* format;
    double rate;
  } cases[] = {{"video/x-h265", "hvc1", 1.0},
               {"video/x-h264", "avc", -1.0}};
  for (const Case& c : cases) {
    // The constructor has already made a pair, so it is released before the next one replaces it.
    // The destructor frees the last.
    Destroy();
    Make();
    Begin(c.media, c.format, c.rate, 100);
    PushAll();
    EXPECT_EQ(passed_.size(), 6u) << c.media << " " << c.format << " rate " << c.rate;
  }
}

}  // namespace
