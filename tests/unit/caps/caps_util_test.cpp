/*
 * Checks the conversion between GStreamer caps and the Track description in both directions. Caps
 * text is parsed into an owned pointer, TrackFromCaps fills a Track from it, and CapsFromTrack
 * builds caps again that are compared with the input or with what a decoder accepts. Other cases
 * start from a Track filled by hand, to pin down the defaults, or from caps that must be refused.
 * The tests share no state beyond the GStreamer library, which has to be initialised before the
 * first caps string is parsed.
 */
#include "orvexcore/caps_util.h"

#include <gst/gst.h>
#include <gst/pbutils/codec-utils.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace orvex {
namespace {

class CapsUtilTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite; parsing caps and looking up element factories
  // both depend on it.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// Caps are reference counted, so the owner gives back its one reference instead of deleting the
// object.
struct CapsDeleter {
  void operator()(GstCaps* caps) const {
    if (caps) gst_caps_unref(caps);
  }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsDeleter>;

// The parser returns a new reference, which the result takes over, or null for text it cannot
// read; a caller that needs valid caps has to check.
CapsPtr Parse(const char* text) { return CapsPtr(gst_caps_from_string(text)); }

// Caps as the source's parsers emit them, limited to the fields the mapping
// carries: the renderer must get back exactly these caps.
TEST_F(CapsUtilTest, CapsSurviveTheTripThroughATrack) {
  // The text is both input and expected output. The hev1 case shows that a stated stream format
  // wins over the default: a hand-made H.265 track with codec data gets hvc1 instead.
  struct Case {
    const char* caps;
    TrackType type;
  } cases[] = {
      {"video/x-h264, stream-format=(string)avc, alignment=(string)au, width=(int)320, "
       "height=(int)180, framerate=(fraction)25/1, codec_data=(buffer)0164000dffe1001967",
       kTrackTypeVideo},
      {"video/x-h264, stream-format=(string)byte-stream, alignment=(string)au, width=(int)640, "
       "height=(int)360, framerate=(fraction)30000/1001",
       kTrackTypeVideo},
      {"video/x-h265, stream-format=(string)hev1, alignment=(string)au, width=(int)1920, "
       "height=(int)1080, framerate=(fraction)50/1, codec_data=(buffer)01016000000090",
       kTrackTypeVideo},
      {"video/x-vp9, width=(int)320, height=(int)240, framerate=(fraction)24/1", kTrackTypeVideo},
      {"video/mpeg, mpegversion=(int)2, systemstream=(boolean)false, width=(int)720, "
       "height=(int)576",
       kTrackTypeVideo},
      {"audio/mpeg, mpegversion=(int)4, stream-format=(string)raw, rate=(int)48000, "
       "channels=(int)2, codec_data=(buffer)1190",
       kTrackTypeAudio},
      {"audio/mpeg, mpegversion=(int)4, stream-format=(string)adts, rate=(int)44100, "
       "channels=(int)1",
       kTrackTypeAudio},
      {"audio/mpeg, mpegversion=(int)1, layer=(int)3, rate=(int)44100, channels=(int)2",
       kTrackTypeAudio},
      {"audio/x-ac3, rate=(int)48000, channels=(int)6", kTrackTypeAudio},
      {"audio/x-eac3, rate=(int)48000, channels=(int)2", kTrackTypeAudio},
      {"audio/x-opus, rate=(int)48000, channels=(int)2, codec_data=(buffer)4f70757348656164",
       kTrackTypeAudio},
      {"audio/x-raw, format=(string)S24BE, layout=(string)interleaved, rate=(int)96000, "
       "channels=(int)2",
       kTrackTypeAudio},
      {"application/x-subtitle-vtt", kTrackTypeSubtitle},
      {"application/ttml+xml", kTrackTypeSubtitle},
      {"text/x-raw, format=(string)pango-markup", kTrackTypeSubtitle},
      {"application/x-subtitle", kTrackTypeSubtitle},
  };
  for (const auto& c : cases) {
    CapsPtr original = Parse(c.caps);
    ASSERT_TRUE(original) << c.caps;
    // A fresh Track for each case, so a field left by the previous one cannot hide a missing
    // assignment.
    Track track;
    ASSERT_TRUE(caps_util::TrackFromCaps(original.get(), &track)) << c.caps;
    EXPECT_EQ(track.type, c.type) << c.caps;
    EXPECT_EQ(caps_util::TrackTypeFromCaps(original.get()), c.type) << c.caps;
    CapsPtr rebuilt(caps_util::CapsFromTrack(track));
    ASSERT_TRUE(rebuilt) << c.caps;
    // Equality ignores field order but not content: a dropped field fails, and so does an added
    // one, such as a stream-format on the VP9 caps.
    EXPECT_TRUE(gst_caps_is_equal(original.get(), rebuilt.get()))
        << c.caps << "\n  rebuilt: " << caps_util::DescribeTrackCaps(track);
  }
}

TEST_F(CapsUtilTest, DescribesTheFieldsTheRendererNeeds) {
  CapsPtr aac = Parse(
      "audio/mpeg, mpegversion=(int)4, stream-format=(string)raw, rate=(int)44100, "
      "channels=(int)2, codec_data=(buffer)1210, profile=(string)lc");
  Track track;
  // Set before the conversion to values the caps do not contain, so that an overwrite or a reset
  // would show below.
  track.index = 3;
  track.language_code = "fr";
  ASSERT_TRUE(caps_util::TrackFromCaps(aac.get(), &track));
  EXPECT_EQ(track.mimetype, "audio/mpeg");
  EXPECT_EQ(track.version, 4);
  EXPECT_EQ(track.sample_rate, 44100);
  EXPECT_EQ(track.channels, 2);
  // Stops the test on a wrong length, because the comparison that follows reads two bytes. The hex
  // text 1210 stands for the bytes 0x12 and 0x10.
  ASSERT_EQ(track.codec_data_len, 2);
  EXPECT_EQ(std::memcmp(track.codec_data.get(), "\x12\x10", 2), 0);
  // Fields that do not come from caps are left alone.
  EXPECT_EQ(track.index, 3);
  EXPECT_EQ(track.language_code, "fr");

  CapsPtr raw = Parse("audio/x-raw, format=(string)S16LE, rate=(int)8000, channels=(int)1");
  Track pcm;
  ASSERT_TRUE(caps_util::TrackFromCaps(raw.get(), &pcm));
  EXPECT_EQ(pcm.bits_per_sample, 16);
  EXPECT_TRUE(pcm.is_signed);
  // 1234 is GLib's G_LITTLE_ENDIAN, matching the LE in S16LE; the 16 bits and the sign come from
  // the same format string.
  EXPECT_EQ(pcm.endianness, 1234);

  CapsPtr vtt = Parse("application/x-subtitle-vtt");
  Track sub;
  ASSERT_TRUE(caps_util::TrackFromCaps(vtt.get(), &sub));
  EXPECT_EQ(sub.subtitle_format, "webvtt");
}

// A track described by hand (as a test or an older source would) still yields
// caps a decoder accepts: the defaults follow from the codec data.
TEST_F(CapsUtilTest, FillsStreamFormatDefaultsFromCodecData) {
  struct Case {
    const char* mimetype;
    bool with_codec_data;
    const char* expected;
  } cases[] = {
      {"video/x-h264", true, "video/x-h264, stream-format=(string)avc, alignment=(string)au"},
      {"video/x-h264", false,
       "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au"},
      {"video/x-h265", true, "video/x-h265, stream-format=(string)hvc1, alignment=(string)au"},
      {"audio/mpeg", true, "audio/mpeg, mpegversion=(int)4, stream-format=(string)raw"},
      {"audio/mpeg", false, "audio/mpeg, mpegversion=(int)4, stream-format=(string)adts"},
  };
  for (const auto& c : cases) {
    Track track;
    track.mimetype = c.mimetype;
    track.version = 4;
    if (c.with_codec_data) {
      // Memory from new[] must be released with delete[], hence the explicit array deleter.
      track.codec_data.reset(new char[2]{0x12, 0x10}, std::default_delete<char[]>());
      track.codec_data_len = 2;
    }
    CapsPtr caps(caps_util::CapsFromTrack(track));
    ASSERT_TRUE(caps);
    CapsPtr expected = Parse(c.expected);
    // The built caps may be narrower than the expected ones but must not lack or contradict any
    // expected field. Extra fields therefore pass here.
    EXPECT_TRUE(gst_caps_is_subset(caps.get(), expected.get()))
        << c.mimetype << ": " << caps_util::DescribeTrackCaps(track);
    const GstStructure* s = gst_caps_get_structure(caps.get(), 0);
    // Needed as a separate check because the subset test above would let a stray codec_data field
    // through.
    EXPECT_EQ(gst_structure_has_field(s, "codec_data"), c.with_codec_data ? TRUE : FALSE);
  }
}

// Opus needs its channel mapping at the decoder: caps from WebM (with the
// header packets) and from MP4 (mapping fields only) must come back in a
// form the Opus decoder takes, with the same mapping.
TEST_F(CapsUtilTest, OpusKeepsItsChannelMapping) {
  // Returns a reference that is released at the end of the test; null means the plugin is not
  // installed, and the whole test is skipped.
  GstElementFactory* opusdec = gst_element_factory_find("opusdec");
  if (!opusdec) GTEST_SKIP() << "no opusdec here";
  const struct {
    const char* caps;
    int channels, family;
  } kCases[] = {
      {"audio/x-opus, rate=(int)48000, channels=(int)2, channel-mapping-family=(int)0, "
       "stream-count=(int)1, coupled-count=(int)1, streamheader=(buffer)< "
       "4f707573486561640102380180bb0000000000, 4f707573546167730000000000000000 >",
       2, 0},
      {"audio/x-opus, rate=(int)48000, channels=(int)6, channel-mapping-family=(int)1, "
       "stream-count=(int)4, coupled-count=(int)2, "
       "channel-mapping=(int)< 0, 4, 1, 2, 3, 5 >",
       6, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.caps);
    CapsPtr original = Parse(c.caps);
    ASSERT_TRUE(original);
    Track track;
    ASSERT_TRUE(caps_util::TrackFromCaps(original.get(), &track));
    // The first case carries a header of 38 hex digits, which is 19 bytes. The second has no
    // streamheader, so its header must be built from the mapping fields. A header with a mapping
    // table is longer, so 19 is a lower bound.
    EXPECT_GE(track.codec_data_len, 19);  // the OpusHead header
    CapsPtr rebuilt(caps_util::CapsFromTrack(track));
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(gst_element_factory_can_sink_all_caps(opusdec, rebuilt.get()))
        << caps_util::DescribeTrackCaps(track);
    guint32 rate = 0;
    // The channel count is a guint8, at most 255, so 256 entries hold any mapping.
    guint8 channels = 0, family = 0, streams = 0, coupled = 0, mapping[256], want[256];
    guint8 want_channels = 0, want_family = 0, want_streams = 0, want_coupled = 0;
    ASSERT_TRUE(gst_codec_utils_opus_parse_caps(rebuilt.get(), &rate, &channels, &family,
                                                &streams, &coupled, mapping));
    // Original and rebuilt caps go through the same parser, so they compare equal even when one
    // states the mapping in fields and the other in a header.
    ASSERT_TRUE(gst_codec_utils_opus_parse_caps(original.get(), &rate, &want_channels,
                                                &want_family, &want_streams, &want_coupled, want));
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(family, c.family);
    EXPECT_EQ(streams, want_streams);
    EXPECT_EQ(coupled, want_coupled);
    // Only the first entries, one per channel, are compared; the rest of both arrays is
    // uninitialised. For the second case that is six entries: 0, 4, 1, 2, 3, 5.
    EXPECT_EQ(std::memcmp(mapping, want, channels), 0);
  }
  // Stereo without any header or mapping fields still reaches the decoder.
  Track stereo;
  stereo.type = kTrackTypeAudio;
  stereo.mimetype = "audio/x-opus";
  stereo.sample_rate = 48000;
  stereo.channels = 2;
  CapsPtr caps(caps_util::CapsFromTrack(stereo));
  EXPECT_TRUE(gst_element_factory_can_sink_all_caps(opusdec, caps.get()))
      << caps_util::DescribeTrackCaps(stereo);
  gst_object_unref(opusdec);
}

TEST_F(CapsUtilTest, RefusesCapsItCannotDescribe) {
  Track track;
  // A marker that shows whether a refused conversion has touched the output track.
  track.mimetype = "kept";
  EXPECT_FALSE(caps_util::TrackFromCaps(nullptr, &track));
  // ANY and EMPTY parse to valid caps without a structure to read, while the last one has a
  // structure of an unsupported media type.
  for (const char* text : {"ANY", "EMPTY", "application/x-unknown"}) {
    CapsPtr caps = Parse(text);
    EXPECT_FALSE(caps_util::TrackFromCaps(caps.get(), &track)) << text;
    // kTrackTypeMax doubles as the answer for caps that match no track type.
    EXPECT_EQ(caps_util::TrackTypeFromCaps(caps.get()), kTrackTypeMax) << text;
  }
  EXPECT_EQ(track.mimetype, "kept");
  // A track without a description yields null rather than empty caps, so there is nothing to
  // release.
  EXPECT_EQ(caps_util::CapsFromTrack(Track{}), nullptr);
}

}  // namespace
}  // namespace orvex
