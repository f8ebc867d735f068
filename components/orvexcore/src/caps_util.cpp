/*
 * Translates between GStreamer caps and the Track description, in both directions. TrackFromCaps
 * classifies the first caps structure by its media name and fills the fields that kind of track
 * uses; CapsFromTrack rebuilds caps from those fields and supplies defaults where the track leaves
 * something open. Codec data is copied each way, so a Track does not depend on the lifetime of a
 * GStreamer buffer. Opus has its own path both ways, with its identification header kept as codec
 * data.
 */
#include "orvexcore/caps_util.h"

#include <gst/audio/audio.h>
#include <gst/pbutils/codec-utils.h>

#include <cstring>
#include <memory>

namespace orvex {
namespace caps_util {
namespace {

struct SubtitleName {
  const char* caps_name;
  const char* format;
};
// Caps names of subtitle streams as GStreamer's demuxers and parsers emit them.
constexpr SubtitleName kSubtitleNames[] = {
    {"application/x-subtitle-vtt", "webvtt"},
    {"text/vtt", "webvtt"},
    {"application/ttml+xml", "ttml"},
    {"application/x-subtitle", "srt"},
    {"application/x-ssa", "ssa"},
    {"application/x-ass", "ass"},
    {"application/x-subtitle-sami", "sami"},
    {"subpicture/x-dvb", "dvb"},
    {"subpicture/x-pgs", "pgs"},
};

// Exact match on the caps name. Null means the name is not in the table, which callers use both as
// a yes/no test and as the cue to look for the format elsewhere.
const char* SubtitleFormatOf(const std::string& name) {
  for (const auto& s : kSubtitleNames)
    if (name == s.caps_name) return s.format;
  return nullptr;
}

bool IsVideoName(const std::string& name) {
  // Still pictures count as video. A name shorter than the prefix just compares unequal, so no
  // length check is needed.
  return name.compare(0, 6, "video/") == 0 || name.compare(0, 6, "image/") == 0;
}

bool IsAudioName(const std::string& name) { return name.compare(0, 6, "audio/") == 0; }

bool IsSubtitleName(const std::string& name) {
  // The table is consulted as well as the prefix because names such as "application/x-ssa" and
  // "subpicture/x-dvb" do not begin with "text/".
  return name.compare(0, 5, "text/") == 0 || SubtitleFormatOf(name) != nullptr;
}

// A protected stream's caps name the media it carries in
// "original-media-type"; the track is that media.
std::string MediaNameOf(const GstStructure* s) {
  const char* name = gst_structure_get_name(s);
  const char* original = gst_structure_get_string(s, "original-media-type");
  // An encrypted structure without the original type keeps its own name, which TypeOfName then
  // reports as kTrackTypeMax, that is, no usable track.
  if (original && std::strcmp(name, "application/x-cenc") == 0) return original;
  return name;
}

TrackType TypeOfName(const std::string& name) {
  if (IsVideoName(name)) return kTrackTypeVideo;
  if (IsAudioName(name)) return kTrackTypeAudio;
  if (IsSubtitleName(name)) return kTrackTypeSubtitle;
  return kTrackTypeMax;
}

int GetInt(const GstStructure* s, const char* field) {
  int value = 0;
  // The getter fails when the field is absent or not a plain integer, such as a range in unfixed
  // caps; both cases read as 0, meaning unknown.
  return gst_structure_get_int(s, field, &value) ? value : 0;
}

unsigned int GetUint(const GstStructure* s, const char* field) {
  unsigned int value = 0;
  if (gst_structure_get_uint(s, field, &value)) return value;
  // GStreamer's typed getters do not convert, so a field stored as a signed integer needs a second
  // try. A negative value becomes 0 instead of wrapping to a huge unsigned one.
  int signed_value = 0;
  return gst_structure_get_int(s, field, &signed_value) && signed_value > 0
             ? static_cast<unsigned int>(signed_value)
             : 0;
}

std::string GetString(const GstStructure* s, const char* field) {
  const char* value = gst_structure_get_string(s, field);
  return value ? value : "";
}

void ReadCodecData(const GstStructure* s, Track* track) {
  const GValue* value = gst_structure_get_value(s, "codec_data");
  if (!value || !GST_VALUE_HOLDS_BUFFER(value)) return;
  GstBuffer* buffer = gst_value_get_buffer(value);
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  if (map.size > 0) {
    // The mapped memory is valid only until the unmap, hence the copy. The array deleter is needed
    // because shared_ptr<char> would otherwise release the array with plain delete.
    std::shared_ptr<char> data(new char[map.size], std::default_delete<char[]>());
    std::memcpy(data.get(), map.data, map.size);
    track->codec_data = std::move(data);
    track->codec_data_len = static_cast<int>(map.size);
  }
  gst_buffer_unmap(buffer, &map);
}

void ReadRawAudioFormat(const GstStructure* s, Track* track) {
  GstAudioFormat format = gst_audio_format_from_string(GetString(s, "format").c_str());
  if (format == GST_AUDIO_FORMAT_UNKNOWN) return;
  const GstAudioFormatInfo* info = gst_audio_format_get_info(format);
  track->sample_format = static_cast<int>(format);
  // This is the storage width, not the number of significant bits: S24_32LE gives 32, not 24.
  track->bits_per_sample = GST_AUDIO_FORMAT_INFO_WIDTH(info);
  track->is_signed = GST_AUDIO_FORMAT_INFO_IS_SIGNED(info);
  // Formats that are not big-endian, including single-byte ones where byte order has no meaning,
  // are stored as 1234.
  track->endianness = GST_AUDIO_FORMAT_INFO_ENDIANNESS(info) == G_BIG_ENDIAN ? 4321 : 1234;
}

void WriteRawAudioFormat(const Track& track, GstCaps* caps) {
  GstAudioFormat format = GST_AUDIO_FORMAT_UNKNOWN;
  // The stored format number is preferred because it is exact. S24_32LE has a width of 32, and
  // rebuilding from that width alone would give S32LE.
  if (track.sample_format > GST_AUDIO_FORMAT_UNKNOWN &&
      gst_audio_format_get_info(static_cast<GstAudioFormat>(track.sample_format)) != nullptr) {
    format = static_cast<GstAudioFormat>(track.sample_format);
  } else if (track.bits_per_sample > 0) {
    format = gst_audio_format_build_integer(
        track.is_signed, track.endianness == 4321 ? G_BIG_ENDIAN : G_LITTLE_ENDIAN,
        track.bits_per_sample, track.bits_per_sample);
  }
  if (format != GST_AUDIO_FORMAT_UNKNOWN && format != GST_AUDIO_FORMAT_ENCODED) {
    gst_caps_set_simple(caps, "format", G_TYPE_STRING, gst_audio_format_to_string(format),
                        "layout", G_TYPE_STRING, "interleaved", nullptr);
  }
}

// Opus travels as its identification header ("OpusHead") in codec_data:
// it holds the channel mapping the decoder needs, which rate and channels
// alone cannot say. From the demuxer's streamheader when it has one (WebM),
// else built from the mapping fields (MP4).
void ReadOpusHeader(const GstCaps* caps, const GstStructure* s, Track* track) {
  GstBuffer* header = nullptr;
  const GValue* headers = gst_structure_get_value(s, "streamheader");
  if (headers && GST_VALUE_HOLDS_ARRAY(headers) && gst_value_array_get_size(headers) > 0) {
    const GValue* first = gst_value_array_get_value(headers, 0);
    // The extra reference makes both ways of getting the header own it, so the single unref at the
    // end fits either.
    if (GST_VALUE_HOLDS_BUFFER(first)) header = gst_buffer_ref(gst_value_get_buffer(first));
  }
  if (!header) {
    guint32 rate = 0;
    guint8 channels = 0, family = 0, streams = 0, coupled = 0;
    guint8 mapping[256];
    // Without a mapping family there is nothing to build a header from, and codec data read
    // earlier from the caps stays in place.
    if (!gst_structure_has_field_typed(s, "channel-mapping-family", G_TYPE_INT) ||
        !gst_codec_utils_opus_parse_caps(const_cast<GstCaps*>(caps), &rate, &channels, &family,
                                         &streams, &coupled, mapping)) {
      return;
    }
    // Family 0 implies its mapping, so no table is passed for it. The two final zeros are the
    // pre-skip and the output gain, which these caps fields do not supply.
    header = gst_codec_utils_opus_create_header(rate, channels, family, streams, coupled,
                                                family ? mapping : nullptr, 0, 0);
    if (!header) return;
  }
  GstMapInfo map;
  if (gst_buffer_map(header, &map, GST_MAP_READ)) {
    std::shared_ptr<char> data(new char[map.size], std::default_delete<char[]>());
    std::memcpy(data.get(), map.data, map.size);
    // Replaces what ReadCodecData may have stored, so the header wins over a codec_data field.
    track->codec_data = std::move(data);
    track->codec_data_len = static_cast<int>(map.size);
    gst_buffer_unmap(header, &map);
  }
  gst_buffer_unref(header);
}

bool IsOpusHeader(const Track& track) {
  // The parts take 8 + 1 + 1 + 2 + 4 + 2 + 1 = 19 bytes.
  constexpr int kMinHeader = 19;  // magic, version, channels, pre-skip, rate, gain, family
  return track.codec_data && track.codec_data_len >= kMinHeader &&
         std::memcmp(track.codec_data.get(), "OpusHead", 8) == 0;
}

// Opus caps a decoder accepts: from the header when there is one, else the
// mono/stereo mapping (family 0), which needs nothing more. Null for codec
// data of another kind: the generic caps carry it as it is.
GstCaps* OpusCaps(const Track& track) {
  if (IsOpusHeader(track)) {
    GstBuffer* header = gst_buffer_new_memdup(track.codec_data.get(),
                                              static_cast<gsize>(track.codec_data_len));
    GstCaps* caps = gst_codec_utils_opus_create_caps_from_header(header, nullptr);
    gst_buffer_unref(header);
    if (caps) return caps;
  }
  // Mapping family 0 covers one or two channels; a larger count needs a mapping table, which only
  // a header could provide.
  if (track.codec_data_len > 0 || track.channels < 1 || track.channels > 2) return nullptr;
  const guint8 channels = static_cast<guint8>(track.channels);
  // One stream, coupled when stereo: 2 channels give 1 coupled stream, 1 channel gives 0. An
  // unknown rate becomes 48000, the rate Opus works at internally.
  return gst_codec_utils_opus_create_caps(track.sample_rate > 0 ? track.sample_rate : 48000,
                                          channels, 0, 1, channels - 1, nullptr);
}

}  // namespace

TrackType TrackTypeFromCaps(const GstCaps* caps) {
  // ANY and EMPTY caps hold no structure, so they must be turned away before the first one is
  // fetched.
  if (!caps || gst_caps_is_any(caps) || gst_caps_is_empty(caps)) return kTrackTypeMax;
  return TypeOfName(MediaNameOf(gst_caps_get_structure(caps, 0)));
}

// Returns false before writing to the track when the caps name no known media type. Only the first
// structure is read, so the caps are expected to describe a single format.
bool TrackFromCaps(const GstCaps* caps, Track* track) {
  if (!track) return false;
  TrackType type = TrackTypeFromCaps(caps);
  if (type == kTrackTypeMax) return false;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const std::string name = MediaNameOf(s);

  track->type = type;
  // For a protected stream this is the name of the media inside, so caps rebuilt from the track
  // describe the decrypted stream.
  track->mimetype = name;
  // Cleared first so that a reused Track does not keep the previous stream's codec data when the
  // new caps carry none.
  track->codec_data.reset();
  track->codec_data_len = 0;
  ReadCodecData(s, track);
  track->bitrate = static_cast<int>(GetUint(s, "bitrate"));

  if (type == kTrackTypeVideo) {
    track->width = GetInt(s, "width");
    track->height = GetInt(s, "height");
    int num = 0, den = 1;
    if (gst_structure_get_fraction(s, "framerate", &num, &den)) {
      track->framerate_num = num;
      track->framerate_den = den;
    } else {
      // 0/0 marks an absent frame rate, apart from 0/1, which GStreamer uses for a variable one.
      // CapsFromTrack writes neither.
      track->framerate_num = 0;
      track->framerate_den = 0;
    }
    track->streamtype = GetString(s, "stream-format");
    track->version = GetInt(s, "mpegversion");
  } else if (type == kTrackTypeAudio) {
    track->sample_rate = GetInt(s, "rate");
    track->channels = GetInt(s, "channels");
    track->version = GetInt(s, "mpegversion");
    track->layer = GetInt(s, "layer");
    track->streamtype = GetString(s, "stream-format");
    if (name == "audio/x-raw") ReadRawAudioFormat(s, track);
    if (name == "audio/x-opus") ReadOpusHeader(caps, s, track);
  } else {
    const char* format = SubtitleFormatOf(name);
    // The table decides first, then the caps' own format field, then "text". For example,
    // "text/x-raw" with format "utf8" is not in the table and yields "utf8".
    track->subtitle_format = format ? format : GetString(s, "format");
    if (track->subtitle_format.empty()) track->subtitle_format = "text";
  }
  return true;
}

// Returns new caps that the caller must unref, or null when the track has no mimetype. Zero or
// negative numbers count as unknown and their fields are left out, because a width of 0 in the
// caps would be a claim that fails to match real streams.
GstCaps* CapsFromTrack(const Track& track) {
  if (track.mimetype.empty()) return nullptr;
  if (track.mimetype == "audio/x-opus") {
    // A null result falls through to the generic audio path below, which also attaches the codec
    // data.
    if (GstCaps* opus = OpusCaps(track)) return opus;
  }
  GstCaps* caps = gst_caps_new_empty_simple(track.mimetype.c_str());
  const std::string& name = track.mimetype;
  TrackType type = TypeOfName(name);
  // The mimetype decides the kind; the track's own type is used only for names that are not
  // recognised.
  if (type == kTrackTypeMax) type = track.type;

  if (type == kTrackTypeVideo) {
    if (track.width > 0) gst_caps_set_simple(caps, "width", G_TYPE_INT, track.width, nullptr);
    if (track.height > 0) gst_caps_set_simple(caps, "height", G_TYPE_INT, track.height, nullptr);
    if (track.framerate_num > 0 && track.framerate_den > 0)
      gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, track.framerate_num,
                          track.framerate_den, nullptr);
    if (name == "video/x-h264" || name == "video/x-h265") {
      // Parsers hand out whole access units; without codec data the
      // parameter sets travel in-band (Annex B).
      std::string format = track.streamtype;
      // An explicit stream type wins. Otherwise H.264 with codec data becomes "avc" and H.265
      // "hvc1", the forms that keep their parameter sets in codec data.
      if (format.empty())
        format = track.codec_data_len > 0 ? (name == "video/x-h264" ? "avc" : "hvc1")
                                          : "byte-stream";
      gst_caps_set_simple(caps, "stream-format", G_TYPE_STRING, format.c_str(), "alignment",
                          G_TYPE_STRING, "au", nullptr);
    } else if (!track.streamtype.empty()) {
      gst_caps_set_simple(caps, "stream-format", G_TYPE_STRING, track.streamtype.c_str(),
                          nullptr);
    }
    // Version 2 is assumed when none is known, and systemstream=false marks elementary video as
    // opposed to a multiplexed program stream with the same media name.
    if (name == "video/mpeg")
      gst_caps_set_simple(caps, "mpegversion", G_TYPE_INT, track.version > 0 ? track.version : 2,
                          "systemstream", G_TYPE_BOOLEAN, FALSE, nullptr);
  } else if (type == kTrackTypeAudio) {
    if (track.sample_rate > 0)
      gst_caps_set_simple(caps, "rate", G_TYPE_INT, track.sample_rate, nullptr);
    if (track.channels > 0)
      gst_caps_set_simple(caps, "channels", G_TYPE_INT, track.channels, nullptr);
    if (name == "audio/mpeg") {
      // Without a version the audio is taken as MPEG-1, the only case here in which the layer is
      // written, as in layer 3 for MP3.
      int version = track.version > 0 ? track.version : 1;
      gst_caps_set_simple(caps, "mpegversion", G_TYPE_INT, version, nullptr);
      if (version == 1 && track.layer > 0)
        gst_caps_set_simple(caps, "layer", G_TYPE_INT, track.layer, nullptr);
      if (version == 2 || version == 4) {
        // AAC with codec data is raw (ISO BMFF) unless told otherwise.
        std::string format = track.streamtype;
        if (format.empty()) format = track.codec_data_len > 0 ? "raw" : "adts";
        gst_caps_set_simple(caps, "stream-format", G_TYPE_STRING, format.c_str(), nullptr);
      }
    } else if (name == "audio/x-raw") {
      WriteRawAudioFormat(track, caps);
    } else if (!track.streamtype.empty()) {
      gst_caps_set_simple(caps, "stream-format", G_TYPE_STRING, track.streamtype.c_str(),
                          nullptr);
    }
  } else if (type == kTrackTypeSubtitle) {
    if (name == "text/x-raw")
      gst_caps_set_simple(caps, "format", G_TYPE_STRING,
                          track.subtitle_format.empty() ? "utf8" : track.subtitle_format.c_str(),
                          nullptr);
  }

  if (track.codec_data && track.codec_data_len > 0) {
    GstBuffer* buffer = gst_buffer_new_memdup(track.codec_data.get(),
                                              static_cast<gsize>(track.codec_data_len));
    gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, buffer, nullptr);
    // The caps hold their own reference to the buffer, so the local one is dropped.
    gst_buffer_unref(buffer);
  }
  if (track.bitrate > 0)
    gst_caps_set_simple(caps, "bitrate", G_TYPE_UINT, static_cast<guint>(track.bitrate), nullptr);
  return caps;
}

std::string DescribeTrackCaps(const Track& track) {
  GstCaps* caps = CapsFromTrack(track);
  if (!caps) return "(no caps)";
  gchar* text = gst_caps_to_string(caps);
  std::string result = text ? text : "";
  g_free(text);
  gst_caps_unref(caps);
  return result;
}

}  // namespace caps_util
}  // namespace orvex
