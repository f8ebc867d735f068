/*
 * Feeds hand-built GStreamer buffers to SubtitleAttrParser and checks the attribute list that
 * comes back. TextBuffer makes a buffer, and the test that asked for it holds its only reference
 * and drops it after parsing. The fixture initialises GStreamer before each test, since buffers
 * are allocated right away.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "orvexcore/gst_util.h"
#include "orvexcore/subtitle_attr_parser.h"

namespace orvex {
namespace {

// Copies text.size() bytes, so NUL bytes inside or at the end of the string reach the buffer too.
GstBuffer* TextBuffer(const std::string& text, GstClockTime pts, GstClockTime duration) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, text.size(), nullptr);
  gst_buffer_fill(buffer, 0, text.data(), text.size());
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = duration;
  return buffer;
}

class SubtitleAttrParserTest : public ::testing::Test {
 protected:
  void SetUp() override { gst_util::GstInit(); }
};

TEST_F(SubtitleAttrParserTest, PlainCueGivesTheRawTextWithItsTimes) {
  // Times go in as nanoseconds and come out as milliseconds: 1500 ms plus a duration of 2000 ms
  // gives stop 3500. Unset times give 0 for both.
  struct Case {
    std::string bytes;
    GstClockTime pts;
    GstClockTime duration;
    std::string text;
    uint32_t start;
    uint32_t stop;
  } cases[] = {
      {"Hello\nworld", 1500 * GST_MSECOND, 2000 * GST_MSECOND, "Hello\nworld", 1500, 3500},
      {std::string("cue\0", 4), 0, 500 * GST_MSECOND, "cue", 0, 500},  // terminator dropped
      {"no times", GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, "no times", 0, 0},
  };
  for (const auto& c : cases) {
    GstBuffer* buffer = TextBuffer(c.bytes, c.pts, c.duration);
    SubtitleAttrParser parser(buffer);
    SubtitleAttrListPtr list = parser.Parse();
    ASSERT_TRUE(list) << c.text;
    ASSERT_EQ(list->size(), 1u);
    const SubtitleAttr& attr = list->front();
    EXPECT_EQ(attr.type, kSubAttrRawSubtitle);
    EXPECT_EQ(attr.start_time, c.start) << c.text;
    EXPECT_EQ(attr.stop_time, c.stop) << c.text;
    EXPECT_EQ(attr.extsub_index, -1);
    // The pointer form of any_cast gives null on another type instead of throwing.
    const std::string* value = boost::any_cast<std::string>(&attr.value);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, c.text);
    // The parser does not take the caller's reference.
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(buffer), 1);
    gst_buffer_unref(buffer);
  }
}

TEST_F(SubtitleAttrParserTest, NullOrEmptyBufferGivesNoList) {
  EXPECT_FALSE(SubtitleAttrParser(nullptr).Parse());
  GstBuffer* empty = gst_buffer_new();
  EXPECT_FALSE(SubtitleAttrParser(empty).Parse());
  gst_buffer_unref(empty);
  // The explicit length keeps both NULs, so the buffer has size 2 but no text.
  GstBuffer* zeros = TextBuffer(std::string("\0\0", 2), 0, 0);
  EXPECT_FALSE(SubtitleAttrParser(zeros).Parse());
  gst_buffer_unref(zeros);
}

}  // namespace
}  // namespace orvex
