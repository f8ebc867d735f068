/*
 * Turns a player error code, plus the optional JSON message that came with it, into a sentence for
 * the user. Network errors are worked out from the message: the failing URL is pieced together
 * from several fields, then the texts are tested from the most specific cause to the vaguest.
 * Other codes map to fixed phrases, some of which depend on whether the player was still
 * preparing. Missing or unreadable JSON is not an error in itself and merely gives a less detailed
 * reason.
 */
#include "error_text.h"

#include <glib.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <regex>
#include <sstream>

namespace orvex_play {

namespace {

using orvex::ErrorType;

// Taking unsigned char matters because tolower is undefined for negative values, which a plain
// char can hold.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Base64Decode(const std::string& text) {
  if (text.empty()) return {};
  gsize size = 0;
  // GLib allocates the result, so it must be released with g_free. The string is built from the
  // explicit size and may contain NUL bytes.
  std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(text.c_str(), &size), g_free);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes.get()), size) : std::string();
}

// The match ends at white space, quotes, a backtick or an angle bracket, so a URL quoted inside a
// sentence comes out without its quotes.
std::string FirstUrlIn(const std::string& text) {
  static const std::regex kUrl(R"((https?|file)://[^\s'"`<>]+)");
  std::smatch match;
  return std::regex_search(text, match, kUrl) ? match.str(0) : std::string();
}

// The request line and Host header rebuild the URL of the failing request.
std::string UrlFromRequest(const std::string& request) {
  static const std::regex kLine(R"(^[A-Z]+ (\S+) HTTP/)");
  static const std::regex kHost(R"((^|\n)[Hh]ost:\s*(\S+))");
  std::smatch line, host;
  if (!std::regex_search(request, line, kLine)) return {};
  const std::string target = line.str(1);
  // A request sent through a proxy carries the full URL in its first line, so no Host header is
  // needed.
  if (target.find("://") != std::string::npos) return target;
  if (!std::regex_search(request, host, kHost)) return {};
  return "http://" + host.str(2) + target;
}

// Returns 0 when there is no status, which callers can compare like a number below 400.
int HttpStatusIn(const std::string& text) {
  static const std::regex kStatus(R"(HTTP(/[0-9.]+)? ([1-5][0-9][0-9]))");
  std::smatch match;
  return std::regex_search(text, match, kStatus) ? std::stoi(match.str(2)) : 0;
}

// "after 10001 milliseconds", "after 10 s", "10000 ms".
long TimeoutSecondsIn(const std::string& lower) {
  static const std::regex kMs(R"(([0-9]+) ?(ms|milliseconds?))");
  static const std::regex kS(R"(([0-9]+) ?(s|sec|seconds?)\b)");
  std::smatch match;
  // Rounds to the nearest second: 10001 ms gives 10501 / 1000 = 10, and 1500 ms gives 2.
  if (std::regex_search(lower, match, kMs)) return (std::stol(match.str(1)) + 500) / 1000;
  if (std::regex_search(lower, match, kS)) return std::stol(match.str(1));
  return -1;
}

// Works without any details too: with a null `json` every field falls back to empty, and the
// result is a plain "network error".
std::string NetworkReason(const Json::Value& json) {
  const std::string request = Base64Decode(json.get("http_request_header", "").asString());
  const std::string response = Base64Decode(json.get("http_response_header", "").asString());
  std::string transport;
  std::string transfer;  // the first part: the fetcher's own text
  const Json::Value& connect = json["connect_error"];
  if (connect.isArray()) {
    for (const auto& item : connect) {
      for (const auto& name : item.getMemberNames()) {
        // `transport` is still empty only for the first entry, so `transfer` keeps that text alone
        // while `transport` gathers them all.
        if (transport.empty()) transfer = item[name].asString();
        transport += item[name].asString() + " ";
      }
    }
  }
  const std::string detail = json.get("detail_info", "").asString();
  const std::string all = transport + " " + detail;

  // The first source that yields a URL wins: the detail text, the rebuilt request, the transport
  // texts, then the "url" field. If all fail, the reason simply has no " for ..." part.
  std::string url = FirstUrlIn(detail);
  if (url.empty()) url = UrlFromRequest(request);
  if (url.empty()) url = FirstUrlIn(transport);
  if (url.empty()) url = json.get("url", "").asString();
  const std::string where = url.empty() ? "" : " for " + url;

  // The engine names TLS faults itself: "TLS: host name mismatch for <url> (...)".
  if (transfer.rfind("TLS: ", 0) == 0) return transfer;

  // Only the status line is searched, so header values cannot be taken for a status. With no line
  // break, find returns npos and substr keeps the whole text.
  int status = HttpStatusIn(response.substr(0, response.find('\n')));
  // A missing status (0) or a success such as 200 does not explain the failure, so the error texts
  // are searched as well.
  if (status < 400) status = HttpStatusIn(all);
  if (status >= 400) return "HTTP " + std::to_string(status) + where;

  const std::string lower = Lower(all);
  if (lower.find("refused") != std::string::npos ||
      lower.find("connect to") != std::string::npos ||
      lower.find("couldn't connect") != std::string::npos) {
    return "connection refused" + where;
  }
  // Tested before the broad words below: a text with both "timed out" and "transfer" is reported
  // as a timeout.
  if (lower.find("timed out") != std::string::npos || lower.find("timeout") != std::string::npos) {
    const long seconds = TimeoutSecondsIn(lower);
    return (seconds >= 0 ? "timed out after " + std::to_string(seconds) + " s" : "timed out") +
           where;
  }
  if (lower.find("resolve") != std::string::npos) return "cannot resolve the host" + where;
  if (lower.find("empty reply") != std::string::npos || lower.find("reset") != std::string::npos ||
      lower.find("closed") != std::string::npos || lower.find("recv") != std::string::npos ||
      lower.find("partial") != std::string::npos || lower.find("transfer") != std::string::npos) {
    return "the server closed the connection" + where;
  }
  // Engine texts carry raw error numbers; the log has them (--log-file).
  return "network error" + where;
}

std::string CodeReason(ErrorType code, bool preparing) {
  switch (code) {
    case ErrorType::kNone:
      return "failed without a reason from the player";
    case ErrorType::kOutOfMemory:
      return "out of memory";
    case ErrorType::kInvalidParameter:
      return "invalid parameter";
    case ErrorType::kNoSuchFile:
      return "no such file";
    case ErrorType::kInvalidOperation:
      return "invalid operation";
    case ErrorType::kFileNoSpaceOnDevice:
      return "no space left on the device";
    case ErrorType::kFeatureNotSupportedOnDevice:
      return "not supported on this device";
    case ErrorType::kSeekFailed:
      return "seek failed";
    case ErrorType::kInvalidState:
      return "operation not allowed in the player's state";
    case ErrorType::kNotSupportedFile:
      // The same code means different things over time: during the prepare the unreadable data is
      // the manifest, later it is the stream.
      return preparing ? "not a DASH manifest" : "the stream's data cannot be read";
    case ErrorType::kInvalidUri:
      return "cannot read the manifest at this URI";
    case ErrorType::kSoundPolicy:
      return "refused by the sound policy";
    case ErrorType::kConnectionFailed:
      return "connection failed";
    case ErrorType::kVideoCaptureFailed:
      return "video capture failed";
    case ErrorType::kDrmExpired:
      return "DRM licence expired";
    case ErrorType::kDrmNoLicense:
      return "no DRM licence";
    case ErrorType::kDrmFutureUse:
      return "DRM licence not valid yet";
    case ErrorType::kDrmNotPermitted:
      return "DRM does not permit playback";
    case ErrorType::kResourceLimit:
      return "out of decoder resources";
    case ErrorType::kPermissionDenied:
      return "permission denied";
    case ErrorType::kServiceDisconnected:
      return "a platform service disconnected";
    case ErrorType::kBufferSpace:
      return "out of buffer space";
    case ErrorType::kNotSupportedAudioCodec:
      return "audio codec not supported (playing without audio)";
    case ErrorType::kNotSupportedVideoCodec:
      return "video codec not supported (playing without video)";
    case ErrorType::kNotSupportedSubtitle:
      return "subtitle format not supported (playing without subtitles)";
    case ErrorType::kDrmInfo:
      return "DRM error";
    case ErrorType::kNotSupportedFormat:
      return preparing ? "not a DASH manifest, or a format no decoder here supports"
                       : "a format no decoder here supports";
    case ErrorType::kStreamingPlayer:
      return "the streaming engine failed";
    case ErrorType::kDtcpFsk:
      return "DTCP error";
    case ErrorType::kPreLoadingTimeOut:
      return "preloading timed out";
    case ErrorType::kNetworkError:
      return "network error";
    case ErrorType::kChannelSurfingFailed:
      return "source change failed";
    case ErrorType::kUnknown:
      return "unknown error";
  }
  // Reached only for a number that matches none of the cases, so the caller still gets a text.
  return "unknown error";
}

}  // namespace

bool IsWarning(ErrorType code) {
  return code == ErrorType::kNotSupportedAudioCodec || code == ErrorType::kNotSupportedVideoCodec ||
         code == ErrorType::kNotSupportedSubtitle;
}

std::string DescribeError(ErrorType code, const std::string& message_json, bool preparing) {
  Json::Value json;
  if (!message_json.empty()) {
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(message_json);
    // Valid JSON that is not an object, such as "[1]", is also replaced by null, because looking
    // up a named field in an array would throw.
    if (!Json::parseFromStream(builder, in, &json, &errors) || !json.isObject()) json = Json::Value();
  }
  // Handled before CodeReason, whose fixed phrase for this code would hide the URL and the cause.
  if (code == ErrorType::kNetworkError) return NetworkReason(json);
  std::string reason = CodeReason(code, preparing);
  // Only this general DRM code adds the player's own text; an empty or absent "error_message"
  // leaves just "DRM error".
  if (code == ErrorType::kDrmInfo && json.isObject()) {
    const std::string said = json.get("error_message", "").asString();
    if (!said.empty()) reason += ": " + said;
  }
  return reason;
}

}  // namespace orvex_play
