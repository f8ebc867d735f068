/*
 * Gathers the TLS options for a connection and turns curl result codes into one line of text. The
 * two halves share no state: the first reads the platform's settings store and the environment
 * anew on each call, the second works from its arguments alone. An empty string stands for "unset"
 * throughout, so a blank setting falls through to the next source just as a missing one does.
 */
#include "net/tls_settings.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

#include "platform/services.h"

namespace orvex {
namespace net {
namespace {

std::string Setting(const char* key) {
  char* value = nullptr;
  std::string result;
  // The value is copied before the buffer is freed below; free(nullptr) does nothing, so a failed
  // lookup needs no branch of its own.
  if (kvstore_get_str(key, &value) == PLATFORM_ERROR_NONE && value) result = value;
  std::free(value);
  return result;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool Mentions(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

}  // namespace

TlsSettings CurrentTlsSettings() {
  TlsSettings s;
  s.ca_file = Setting("network/tls/ca_file");
  if (s.ca_file.empty()) s.ca_file = Env("CURL_CA_BUNDLE");
  if (s.ca_file.empty()) s.ca_file = Env("SSL_CERT_FILE");
  s.ca_path = Setting("network/tls/ca_path");
  if (s.ca_path.empty()) s.ca_path = Env("SSL_CERT_DIR");
  // Exactly "1" counts: "true" or "yes" leaves the checks on.
  s.insecure = Env("ORVEX_TLS_INSECURE") == "1";
  return s;
}

std::string TlsErrorText(int curl_code, const std::string& url, const std::string& detail) {
  const std::string tail = " for " + url + (detail.empty() ? "" : " (" + detail + ")");
  switch (curl_code) {
    case CURLE_PEER_FAILED_VERIFICATION:
      // One code for both faults; curl's text tells them apart.
      if (Mentions(detail, "subject name") || Mentions(detail, "host name") ||
          Mentions(detail, "hostname"))
        return "TLS: host name mismatch" + tail;
      // Tested after the host name phrases, so a detail holding both reads as a mismatch.
      if (Mentions(detail, "expired")) return "TLS: certificate expired" + tail;
      return "TLS: certificate not trusted" + tail;
    case CURLE_SSL_CACERT_BADFILE:
      return "TLS: CA file or folder not usable" + tail;
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS: handshake failed" + tail;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return "TLS: failure" + tail;
    default:
      return {};
  }
}

}  // namespace net
}  // namespace orvex
