#include "mpd/url_resolve.h"

#include <cctype>
#include <vector>

namespace orvex {
namespace mpd {
namespace {

struct UrlParts {
  std::string scheme;  // without ':'
  bool has_authority = false;
  std::string authority;
  std::string path;
  bool has_query = false;
  std::string query;
};

// "scheme:" prefix length (including ':'), 0 when `s` has no scheme.
size_t SchemeLength(const std::string& s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return i + 1;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return 0;
    }
  }
  return 0;
}

UrlParts Split(std::string s) {
  UrlParts p;
  const size_t hash = s.find('#');
  if (hash != std::string::npos) s.resize(hash);
  const size_t scheme = SchemeLength(s);
  if (scheme > 0) p.scheme = s.substr(0, scheme - 1);
  size_t pos = scheme;
  if (s.compare(pos, 2, "//") == 0) {
    p.has_authority = true;
    const size_t end = s.find_first_of("/?", pos + 2);
    p.authority = s.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
    pos = end == std::string::npos ? s.size() : end;
  }
  const size_t q = s.find('?', pos);
  p.path = s.substr(pos, q == std::string::npos ? std::string::npos : q - pos);
  if (q != std::string::npos) {
    p.has_query = true;
    p.query = s.substr(q + 1);
  }
  return p;
}

// Keeps a stack of segments that ".." pops, so "/a/b/../c" becomes "/a/c"; on an empty stack ".."
// does nothing. Empty segments are kept, which preserves double slashes and the final slash of
// "/a/b/".
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t pos = 0;
  const bool absolute = !path.empty() && path[0] == '/';
  if (absolute) pos = 1;
  bool trailing_slash = false;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string seg = path.substr(pos, end - pos);
    const bool last = end == path.size();
    if (seg == ".") {
      trailing_slash = last;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else {
      out.push_back(seg);
      trailing_slash = false;
    }
    pos = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  // A final "." or ".." names a directory: "/a/b/.." becomes "/a/", not "/a".
  if (trailing_slash && (result.empty() || result.back() != '/')) result += '/';
  return result;
}

std::string Join(const UrlParts& p) {
  std::string s;
  if (!p.scheme.empty()) s += p.scheme + ":";
  if (p.has_authority) s += "//" + p.authority;
  s += p.path;
  if (p.has_query) s += "?" + p.query;
  return s;
}

}  // namespace

std::string ResolveUrl(const std::string& base, const std::string& ref) {
  const UrlParts b = Split(base);
  if (SchemeLength(ref) > 0) {
    UrlParts r = Split(ref);
    r.path = RemoveDotSegments(r.path);
    return Join(r);
  }
  const UrlParts r = Split(ref);
  UrlParts t;
  t.scheme = b.scheme;
  if (r.has_authority) {
    t.has_authority = true;
    t.authority = r.authority;
    t.path = RemoveDotSegments(r.path);
    t.has_query = r.has_query;
    t.query = r.query;
    return Join(t);
  }
  t.has_authority = b.has_authority;
  t.authority = b.authority;
  if (r.path.empty()) {
    // A reference of only "?x=1" keeps the base path and replaces the query; without a query of
    // its own it takes the base's.
    t.path = b.path;
    t.has_query = r.has_query || b.has_query;
    t.query = r.has_query ? r.query : b.query;
    return Join(t);
  }
  if (r.path[0] == '/') {
    t.path = RemoveDotSegments(r.path);
  } else {
    std::string merged;
    if (b.has_authority && b.path.empty()) {
      merged = "/" + r.path;
    } else {
      const size_t slash = b.path.rfind('/');
      // Base path "/dir/live.mpd" with "seg/1.m4s" gives "/dir/seg/1.m4s". The base's query is not
      // carried over.
      merged = (slash == std::string::npos ? "" : b.path.substr(0, slash + 1)) + r.path;
    }
    t.path = RemoveDotSegments(merged);
  }
  t.has_query = r.has_query;
  t.query = r.query;
  return Join(t);
}

}  // namespace mpd
}  // namespace orvex
