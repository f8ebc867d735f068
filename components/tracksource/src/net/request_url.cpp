/*
 * Turns a URL into the normalised text to request, or refuses it with a one-line reason. The
 * scheme is checked first, so a local file named by a remote document is turned away before
 * libcurl parses anything. The output string is written only on success, the error only on
 * failure.
 */
#include "net/request_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace orvex {
namespace net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct StringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

}  // namespace

std::string SchemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Digits pass the loop but may not lead: "1a:b" ends here as empty.
  return std::isalpha(static_cast<unsigned char>(scheme[0])) ? scheme : std::string();
}

bool BuildRequestUrl(const std::string& url, bool local_origin, std::string* out,
                     std::string* error) {
  const std::string scheme = SchemeOf(url);
  if (scheme != "http" && scheme != "https" && scheme != "file") {
    *error = "[" + url + "] refused: only http, https and file URLs are fetched";
    return false;
  }
  if (scheme == "file" && !local_origin) {
    *error = "[" + url + "] refused: a document fetched over the network may name http(s) "
             "resources only";
    return false;
  }
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) {
    *error = "out of memory";
    return false;
  }
  // ALLOW_SPACE with URLENCODE encodes spaces and bytes above 127 and keeps
  // the escapes already there.
  CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE);
  char* text = nullptr;
  // Skipped after a failed parse, so the message below reports the parse error.
  if (code == CURLUE_OK) code = curl_url_get(handle.get(), CURLUPART_URL, &text, 0);
  // curl allocated the text; this frees it on every return.
  std::unique_ptr<char, StringDeleter> owned(text);
  if (code != CURLUE_OK || !text) {
    *error = "[" + url + "] is not a URL: " + curl_url_strerror(code);
    return false;
  }
  *out = text;
  return true;
}

}  // namespace net
}  // namespace orvex
