#ifndef ORVEX_TRACK_H_
#define ORVEX_TRACK_H_

#include <boost/any.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace orvex {

enum TrackType : int {
  kTrackTypeAudio = 0,
  kTrackTypeVideo = 1,
  kTrackTypeSubtitle = 2,
  kTrackTypeMax = 3,  // also "no track type"
};

enum class SubtitleType : int { kText = 0, kPicture = 1, kTTMLRender = 2, kInvalid = 3 };

// One elementary stream of the content.
struct Track {
  int index = -1;  // index among the tracks of its type
  int id = 0;      // stream id given by the source
  std::string mimetype;
  std::string streamtype;
  std::string container_type;
  TrackType type = kTrackTypeMax;
  std::shared_ptr<char> codec_data;  // shared, never copied
  unsigned int codec_tag = 0;
  int codec_data_len = 0;
  int width = 0;
  int height = 0;
  int maxwidth = 0;
  int maxheight = 0;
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
  Track(int index, int id, std::string mimetype, std::string streamtype,
        std::string container_type, TrackType type, std::shared_ptr<char> codec_data,
        unsigned int codec_tag, int codec_data_len, int width, int height, int maxwidth,
        int maxheight, int framerate_num, int framerate_den, int sample_rate, int sample_format,
        int channels, int version, int layer, int bits_per_sample, int block_align, int bitrate,
        int endianness, bool is_signed, bool active, bool use_swdecoder,
        std::string language_code, std::string subtitle_format)
      : index(index),
        id(id),
        mimetype(std::move(mimetype)),
        streamtype(std::move(streamtype)),
        container_type(std::move(container_type)),
        type(type),
        codec_data(std::move(codec_data)),
        codec_tag(codec_tag),
        codec_data_len(codec_data_len),
        width(width),
        height(height),
        maxwidth(maxwidth),
        maxheight(maxheight),
        framerate_num(framerate_num),
        framerate_den(framerate_den),
        sample_rate(sample_rate),
        sample_format(sample_format),
        channels(channels),
        version(version),
        layer(layer),
        bits_per_sample(bits_per_sample),
        block_align(block_align),
        bitrate(bitrate),
        endianness(endianness),
        is_signed(is_signed),
        active(active),
        use_swdecoder(use_swdecoder),
        language_code(std::move(language_code)),
        subtitle_format(std::move(subtitle_format)) {}
};

// One closed-caption service.
struct _CaptionTracks {
  int index = 0;
  std::string name;
  std::string language;
  std::string inStreamId;
};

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
  SubtitleAttr(SubtitleAttrType type, uint32_t start_time, uint32_t stop_time, boost::any value,
               int extsub_index)
      : type(type),
        start_time(start_time),
        stop_time(stop_time),
        value(std::move(value)),
        extsub_index(extsub_index) {}
  const SubtitleAttrType type;
  const uint32_t start_time;
  const uint32_t stop_time;
  const boost::any value;
  const int extsub_index;
};

using SubtitleAttrList = std::list<SubtitleAttr>;
using SubtitleAttrListPtr = std::unique_ptr<SubtitleAttrList>;

}  // namespace orvex

#endif  // ORVEX_TRACK_H_
