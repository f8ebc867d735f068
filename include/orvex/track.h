/*
 * Holds the plain data that describes elementary streams, caption services and subtitle
 * attributes; the only code is constructors that move their arguments into place. A Track is
 * identified by its type together with its index, while a SubtitleAttr pairs a type tag with a
 * type-erased value, so a reader checks the tag before casting. Attributes are gathered in a list
 * held by unique_ptr, which gives each list one owner and hands it on by move.
 */
#ifndef ORVEX_TRACK_H_
#define ORVEX_TRACK_H_

#include <boost/any.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace orvex {

// The first three values equal those of orvex_track_type in the C interface, so changing them on
// one side breaks a plain cast between the two.
enum TrackType : int {
  kTrackTypeAudio = 0,
  kTrackTypeVideo = 1,
  kTrackTypeSubtitle = 2,
  kTrackTypeMax = 3,  // also "no track type"
};

// A scoped enum does not convert to int by itself: passing it as the int subtitle_type of the C
// callback needs a cast.
enum class SubtitleType : int { kText = 0, kPicture = 1, kTTMLRender = 2, kInvalid = 3 };

// One elementary stream of the content.
struct Track {
  // Counted per type, so audio 0 and video 0 can both exist; -1 means not set.
  int index = -1;  // index among the tracks of its type
  int id = 0;      // stream id given by the source
  std::string mimetype;
  std::string streamtype;
  std::string container_type;
  TrackType type = kTrackTypeMax;
  // Copies of a Track point at the same bytes, so a write through one shows in all. The length is
  // in codec_data_len. A buffer from new[] needs an array deleter, since the default one calls
  // delete.
  std::shared_ptr<char> codec_data;  // shared, never copied
  unsigned int codec_tag = 0;
  int codec_data_len = 0;
  int width = 0;
  int height = 0;
  int maxwidth = 0;
  int maxheight = 0;
  // A fraction keeps rates exact: 30000/1001 is about 29.97. The denominator starts at 0, so check
  // it before dividing.
  int framerate_num = 0;
  int framerate_den = 0;
  int sample_rate = 0;
  int sample_format = 0;
  int channels = 0;
  int version = 0;
  int layer = 0;
  int bits_per_sample = 0;
  int block_align = 0;
  int bitrate = 0;
  int endianness = 1234;  // 1234: little endian
  bool is_signed = false;
  bool active = false;
  bool use_swdecoder = false;
  std::string language_code;
  std::string subtitle_format;

  Track() = default;
  // Arguments follow the order of the fields. Many neighbours are ints, so two swapped ones still
  // compile.
  Track(int index_in, int id_in, std::string mimetype_in, std::string streamtype_in,
        std::string container_type_in, TrackType type_in, std::shared_ptr<char> codec_data_in,
        unsigned int codec_tag_in, int codec_data_len_in, int width_in, int height_in,
        int maxwidth_in, int maxheight_in, int framerate_num_in, int framerate_den_in,
        int sample_rate_in, int sample_format_in, int channels_in, int version_in, int layer_in,
        int bits_per_sample_in, int block_align_in, int bitrate_in, int endianness_in,
        bool is_signed_in, bool active_in, bool use_swdecoder_in, std::string language_code_in,
        std::string subtitle_format_in)
      : index(index_in),
        id(id_in),
        mimetype(std::move(mimetype_in)),
        streamtype(std::move(streamtype_in)),
        container_type(std::move(container_type_in)),
        type(type_in),
        codec_data(std::move(codec_data_in)),
        codec_tag(codec_tag_in),
        codec_data_len(codec_data_len_in),
        width(width_in),
        height(height_in),
        maxwidth(maxwidth_in),
        maxheight(maxheight_in),
        framerate_num(framerate_num_in),
        framerate_den(framerate_den_in),
        sample_rate(sample_rate_in),
        sample_format(sample_format_in),
        channels(channels_in),
        version(version_in),
        layer(layer_in),
        bits_per_sample(bits_per_sample_in),
        block_align(block_align_in),
        bitrate(bitrate_in),
        endianness(endianness_in),
        is_signed(is_signed_in),
        active(active_in),
        use_swdecoder(use_swdecoder_in),
        language_code(std::move(language_code_in)),
        subtitle_format(std::move(subtitle_format_in)) {}
};

// One closed-caption service.
struct _CaptionTracks {
  int index = 0;
  std::string name;
  std::string language;
  std::string inStreamId;
};

// Values count up from 0, giving kSubAttrRawSubtitle 26 and kSubAttrTypeNone 37. Inserting an
// entry shifts those after it, including the ints C callers receive.
enum SubtitleAttrType : int {
  kSubAttrRegionXPos,
  kSubAttrRegionYPos,
  kSubAttrRegionWidth,
  kSubAttrRegionHeight,
  kSubAttrWindowXPadding,
  kSubAttrWindowYPadding,
  kSubAttrWindowLeftMargin,
  kSubAttrWindowRightMargin,
  kSubAttrWindowTopMargin,
  kSubAttrWindowBottomMargin,
  kSubAttrWindowBgColor,
  kSubAttrWindowOpacity,
  kSubAttrWindowShowBg,
  kSubAttrFontFamily,
  kSubAttrFontSize,
  kSubAttrFontWeight,
  kSubAttrFontStyle,
  kSubAttrFontColor,
  kSubAttrFontBgColor,
  kSubAttrFontOpacity,
  kSubAttrFontBgOpacity,
  kSubAttrFontTextOutlineColor,
  kSubAttrFontTextOutlineThickness,
  kSubAttrFontTextOutlineBlurRadius,
  kSubAttrFontVerticalAlign,
  kSubAttrFontHorizontalAlign,
  kSubAttrRawSubtitle,
  kSubAttrWebvttCueLine,
  kSubAttrWebvttCueLineNum,
  kSubAttrWebvttCueLineAlign,
  kSubAttrWebvttCueAlign,
  kSubAttrWebvttCueSize,
  kSubAttrWebvttCuePosition,
  kSubAttrWebvttCuePositionAlign,
  kSubAttrWebvttCueVertical,
  kSubAttrTimestamp,
  kSubAttrExtsubIndex,
  kSubAttrTypeNone,
};

// One attribute of a subtitle cue; the held type of `value` depends on `type`.
struct SubtitleAttr {
  SubtitleAttr(SubtitleAttrType type_in, uint32_t start_time_in, uint32_t stop_time_in,
               boost::any value_in, int extsub_index_in)
      : type(type_in),
        start_time(start_time_in),
        stop_time(stop_time_in),
        value(std::move(value_in)),
        extsub_index(extsub_index_in) {}
  // Const members rule out assignment; list nodes stay in place, so the list does not need it.
  const SubtitleAttrType type;
  const uint32_t start_time;
  const uint32_t stop_time;
  // boost::any_cast needs the exact held type: a stored int does not cast to unsigned int.
  const boost::any value;
  const int extsub_index;
};

using SubtitleAttrList = std::list<SubtitleAttr>;
using SubtitleAttrListPtr = std::unique_ptr<SubtitleAttrList>;

}  // namespace orvex

#endif  // ORVEX_TRACK_H_
