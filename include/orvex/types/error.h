#ifndef ORVEX_TYPES_ERROR_H_
#define ORVEX_TYPES_ERROR_H_

namespace orvex {

enum class ErrorType : int {
  kNone = 0,
  kOutOfMemory = -12,
  kInvalidParameter = -22,
  kNoSuchFile = -2,
  kInvalidOperation = -38,
  kFileNoSpaceOnDevice = -28,
  kFeatureNotSupportedOnDevice = -1073741822,
  kSeekFailed = -26476511,
  kInvalidState = -26476510,
  kNotSupportedFile = -26476509,
  kInvalidUri = -26476508,
  kSoundPolicy = -26476507,
  kConnectionFailed = -26476506,
  kVideoCaptureFailed = -26476505,
  kDrmExpired = -26476504,
  kDrmNoLicense = -26476503,
  kDrmFutureUse = -26476502,
  kDrmNotPermitted = -26476501,
  kResourceLimit = -26476500,
  kPermissionDenied = -13,
  kServiceDisconnected = -26476499,
  kBufferSpace = -105,
  kNotSupportedAudioCodec = -26476498,
  kNotSupportedVideoCodec = -26476497,
  kNotSupportedSubtitle = -26476496,
  kDrmInfo = -26472443,
  kNotSupportedFormat = -26472440,
  kStreamingPlayer = -26472439,
  kDtcpFsk = -26472438,
  kPreLoadingTimeOut = -26472437,
  kNetworkError = -26472436,
  kChannelSurfingFailed = -26472435,
  kUnknown = -26472434,
};

}  // namespace orvex

#endif  // ORVEX_TYPES_ERROR_H_
