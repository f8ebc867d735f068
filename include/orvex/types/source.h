/*
 * Numbers the kinds of source, container format and player that a caller can name.
 */
#ifndef ORVEX_TYPES_SOURCE_H_
#define ORVEX_TYPES_SOURCE_H_

namespace orvex {

enum class SourceType : int {
  kNone = 0,
  kBase = 1,
  kHttp = 2,
  kHls = 3,
  kDash = 4,
  kSmooth = 5,
  kFile = 6,
  kMem = 7,
  kExternalSubtitle = 8,
  kNotFound = 9,
  kMax = 10,
};

// The C function orvex_player_change_source passes kNone here, together with SourceType::kDash.
enum class ContentFormat : int {
  kNone = 0,
  kMP4Mov = 1,
  kMpegts = 2,
  k3GpMov = 3,
  kAudioMpeg = 4,
  kAudioMpegAac = 5,
  kMkv = 6,
  kAvi = 7,
  kVideoAsf = 8,
  kAppXid3 = 9,
  kAudioOgg = 10,
  kAudioFlac = 11,
  kFlv = 12,
  kVideoMpeg = 13,
  kUnknown = 14,
};

enum class PlayerType : int { kDefault = 0, kDASH = 1 };

}  // namespace orvex

#endif  // ORVEX_TYPES_SOURCE_H_
