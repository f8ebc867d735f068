#ifndef TRACKSOURCE_SRC_NET_TLS_SETTINGS_H_
#define TRACKSOURCE_SRC_NET_TLS_SETTINGS_H_

// What a TLS peer is checked against, and how TLS failures read.
//
// CA file: the platform setting "network/tls/ca_file" (kvstore), else the
// environment's CURL_CA_BUNDLE, else SSL_CERT_FILE. CA folder (hashed, as
// c_rehash makes): "network/tls/ca_path", else SSL_CERT_DIR. Unset: the
// system's store. ORVEX_TLS_INSECURE=1 (what orvex-play --insecure sets)
// turns peer and host checks off, for development only; it is never the
// default and is logged at warning level whenever a fetcher takes it up.

#include <string>

namespace orvex {
namespace net {

struct TlsSettings {
  std::string ca_file;
  std::string ca_path;
  bool insecure = false;
};

// Read now (settings and environment may change between playbacks).
TlsSettings CurrentTlsSettings();

// The text of a TLS failure of `url` ("TLS: certificate not trusted for
// <url> (<detail>)", "TLS: host name mismatch for <url> (...)", ...), or ""
// when `curl_code` is no TLS failure. `detail` is curl's own text.
std::string TlsErrorText(int curl_code, const std::string& url, const std::string& detail);

}  // namespace net
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_NET_TLS_SETTINGS_H_
