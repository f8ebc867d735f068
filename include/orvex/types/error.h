#ifndef ORVEX_TYPES_ERROR_H_
#define ORVEX_TYPES_ERROR_H_

namespace orvex {

// Error codes, reported through EventListener::OnError and OnErrorMsg and
// returned through out-parameters (SetPlaybackRate). Errors are reported once
// per open: the first error that is not a warning, then nothing until the
// next Open, OpenNext or Stop. The three "not supported" codec warnings are
// reported every time and never stop playback.
//
// OnErrorMsg carries a JSON object as text: compact, keys in ascending order,
// a newline at the end. "error_code" (integer) is always present; what else
// depends on the code:
// - kNetworkError, from the source: "url" (the opened manifest),
//   "download_speed" (bits per second, as text), "http_request_header" and
//   "http_response_header" (Base64 of the failing request's and response's
//   header lines), "connect_error" ([{"curl": transport error},
//   {"streaming_engine": engine error}]) and "detail_info" (the failing
//   request's URL after "url: ", as in the example). When the source marks
//   the failure fatal (download speed "NetworkFatalError") only "error_code"
//   and "url" are there.
// - kDrmInfo: "error_message", the DRM system's text.
// - from the renderer (codec and decoding errors): "detail_info" with its
//   text and, for kNotSupportedVideoCodec, "codec", "demux", "resolution"
//   ("1920*1080") and "fps" ("25/1") of the active video track.
// Example, a segment answered 404:
//   {"connect_error":[{"curl":"HTTP 404"},{"streaming_engine":"segment
//   download failed"}],"detail_info":"url: http://cdn.example/v/seg-3.m4s",
//   "download_speed":"1843200","error_code":-26472436,"http_request_header":
//   "R0VUIC92L3NlZy0zLm00cyBIVFRQLzEuMQ0K","http_response_header":
//   "SFRUUC8xLjEgNDA0IE5vdCBGb3VuZA0K","url":"http://cdn.example/manifest.mpd"}
// (one line in reality; the headers decode to "GET /v/seg-3.m4s HTTP/1.1"
// and "HTTP/1.1 404 Not Found").
enum class ErrorType : int {
  // No error.
  kNone = 0,
  // An allocation failed.
  kOutOfMemory = -12,
  // An argument is out of range (a rate of 0, an unknown key).
  kInvalidParameter = -22,
  // A local file (manifest, subtitle) does not exist.
  kNoSuchFile = -2,
  // The operation is not possible for this content.
  kInvalidOperation = -38,
  // No space left for the data to be written.
  kFileNoSpaceOnDevice = -28,
  // This TV model does not offer the feature.
  kFeatureNotSupportedOnDevice = -1073741822,
  // The seek could not be carried out (outside the stream, source refused).
  kSeekFailed = -26476511,
  // The operation is not allowed in the current state.
  kInvalidState = -26476510,
  // The manifest or the media data cannot be read (not DASH, broken XML, corrupt segments).
  kNotSupportedFile = -26476509,
  // The URI is malformed or names nothing readable.
  kInvalidUri = -26476508,
  // The platform's sound policy refused audio output.
  kSoundPolicy = -26476507,
  // A connection could not be made.
  kConnectionFailed = -26476506,
  // Capturing a video frame failed.
  kVideoCaptureFailed = -26476505,
  // The DRM licence has expired.
  kDrmExpired = -26476504,
  // There is no DRM licence for the content.
  kDrmNoLicense = -26476503,
  // The DRM licence is not valid yet.
  kDrmFutureUse = -26476502,
  // The DRM licence does not permit this playback.
  kDrmNotPermitted = -26476501,
  // The decoder or display hardware is in use or too small for the stream.
  kResourceLimit = -26476500,
  // The application may not use the resource.
  kPermissionDenied = -13,
  // A platform service the player needs went away.
  kServiceDisconnected = -26476499,
  // A buffer is full.
  kBufferSpace = -105,
  // Warning: no decoder for the audio track; playback goes on without it.
  kNotSupportedAudioCodec = -26476498,
  // Warning: no decoder for the video track; playback goes on without it.
  kNotSupportedVideoCodec = -26476497,
  // Warning: the subtitle track or side-loaded file cannot be read; playback goes on.
  kNotSupportedSubtitle = -26476496,
  // A DRM system reported an error; OnErrorMsg carries its text.
  kDrmInfo = -26472443,
  // The container or codec is not supported here (no demuxer or plugin).
  kNotSupportedFormat = -26472440,
  // The streaming engine failed internally.
  kStreamingPlayer = -26472439,
  // DTCP copy protection refused the content.
  kDtcpFsk = -26472438,
  // Preloading the next source did not finish in time.
  kPreLoadingTimeOut = -26472437,
  // A download failed (HTTP error, refused, timed out, cut short); OnErrorMsg names the request.
  kNetworkError = -26472436,
  // A source change (ChangeSource) did not complete in time.
  kChannelSurfingFailed = -26472435,
  // An error the player cannot classify.
  kUnknown = -26472434,
};

}  // namespace orvex

#endif  // ORVEX_TYPES_ERROR_H_
