#ifndef ORVEX_TYPES_STREAMING_MESSAGE_H_
#define ORVEX_TYPES_STREAMING_MESSAGE_H_

#include <string>

namespace orvex {

// Kind of an adaptive-streaming event raised by the track source.
enum class StreamingMessageType : int {
  kNone = 0,
  kBitrateChange = 1,
  kSparseTrackDetect = 2,
  kDrmInitData = 3,
  kStreamEventType = 4,
  kStreamEventData = 5,
  kStreamSyncFlush = 6,
  kStreamMrsUrlChanged = 7,
  kDrmKeyRotation = 8,
  kFragmentDownloadInfo = 9,
  kDvrLiveLag = 10,
  kSparseTrackData = 11,
  kConnectionRetry = 12,
  kConfigLowLatency = 13,
  kCurlErrorDebugInfo = 14,
  kParDarChange = 15,
  kDashMPDAnchor = 16,
  kDashRemoveStream = 17,
  kMediaSyncCSSCII = 18,
  kDashLiveToVod = 19,
};

// Payload of an adaptive-streaming event.
struct MessageParam {
  std::string data;
  int size = 0;  // bytes of meaningful data
  int code = 0;
};

}  // namespace orvex

#endif  // ORVEX_TYPES_STREAMING_MESSAGE_H_
