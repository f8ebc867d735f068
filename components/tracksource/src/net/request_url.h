#ifndef TRACKSOURCE_SRC_NET_REQUEST_URL_H_
#define TRACKSOURCE_SRC_NET_REQUEST_URL_H_

// The URL a request goes to, as libcurl's URL parser reads it: characters a
// URL may not hold as they stand (spaces, bytes above 127) percent-encoded,
// escapes already present kept, and the scheme checked against what the
// naming document may reach.

#include <string>

namespace orvex {
namespace net {

// The scheme of `url`, lower case, or "" when it has none.
std::string SchemeOf(const std::string& url);

// false with a one-line reason naming `url` when it cannot be parsed, uses
// a scheme other than http, https and file, or is a local file named by a
// remote document (`local_origin` false).
bool BuildRequestUrl(const std::string& url, bool local_origin, std::string* out,
                     std::string* error);

}  // namespace net
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_NET_REQUEST_URL_H_
