#ifndef ORVEXCORE_CAPS_UTIL_H_
#define ORVEXCORE_CAPS_UTIL_H_

// The one mapping between GStreamer caps and Track fields. The track source
// describes its streams with TrackFromCaps(); the renderer rebuilds the caps
// of its inputs with CapsFromTrack(), so whatever the source describes the
// renderer can feed to a decoder again.
//
// Fields carried (both directions):
//   all      mimetype = caps structure name; codec_data/codec_data_len from
//            the "codec_data" buffer; bitrate from "bitrate"
//   video    width, height, framerate_num/den; streamtype = "stream-format"
//            (H.264 "avc"/"avc3"/"byte-stream", H.265 "hvc1"/"hev1"/
//            "byte-stream"); H.264/H.265 alignment is "au" (what parsers
//            output per sample); MPEG video: version = "mpegversion"
//   audio    sample_rate = "rate", channels; AAC/MP3 "audio/mpeg":
//            version = "mpegversion", layer = "layer", streamtype =
//            "stream-format" ("raw", "adts", "loas"); raw PCM "audio/x-raw":
//            bits_per_sample/is_signed/endianness from "format"; Opus
//            "audio/x-opus": codec_data = the OpusHead header (from
//            "streamheader" or the channel mapping fields), from which the
//            caps are rebuilt whole
//   subtitle subtitle_format: "webvtt", "ttml", "srt", "pango-markup",
//            "utf8", "ssa" (from the caps name or text/x-raw "format")
// Fields outside caps (index, id, maxwidth/maxheight, language_code, active)
// are left untouched by TrackFromCaps() and ignored by CapsFromTrack().

#include <gst/gst.h>

#include <string>

#include "orvex/track.h"

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

namespace orvex {
namespace caps_util {

// The track type a caps describes: video/, image/ -> video, audio/ -> audio,
// text/ and subtitle formats -> subtitle, else kTrackTypeMax.
TrackType TrackTypeFromCaps(const GstCaps* caps);

// Fills the caps-derived fields of `track` (see above). False, with `track`
// unchanged, for null, empty, ANY or unclassifiable caps.
bool TrackFromCaps(const GstCaps* caps, Track* track);

// Fixed caps the renderer can feed to a decoder, or null (caller owns the
// result) when the track's mimetype is empty.
GstCaps* CapsFromTrack(const Track& track);

// "video/x-h264, width=..." style text of CapsFromTrack(), for logs.
std::string DescribeTrackCaps(const Track& track);

}  // namespace caps_util
}  // namespace orvex

#pragma GCC visibility pop

#endif  // ORVEXCORE_CAPS_UTIL_H_
