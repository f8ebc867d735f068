// The manifest's descriptor-like elements: descriptors and content
// protection, channel configurations, essential properties, BaseURL
// alternatives and event streams; and what kind of content a set holds.

#include <cctype>
#include <cstring>
#include <cstdlib>
#include <limits>

#include "mpd/mpd_parser_internal.h"
#include "mpd/time_math.h"
#include "mpd/url_resolve.h"
#include "platform/log.h"

namespace orvex {
namespace mpd {
namespace parser_internal {
namespace {

// Channel count of each MPEG-B CICP ChannelConfiguration index (0: any).
constexpr int kCicpChannels[] = {0, 1, 2,  3, 4,  5,  6,  8,  2,  3, 4,
                                 7, 8, 24, 8, 12, 10, 12, 14, 12, 14};

// The eight-digit cap keeps the value within 32 bits. Testing every character first refuses what
// strtoul would otherwise accept, such as a leading blank, a sign or "0x". `mask` is written only
// on success.
bool ParseHex(const std::string& text, uint32_t* mask) {
  if (text.empty() || text.size() > 8) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  *mask = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  return true;
}

// Dolby speaker masks: four digits are the (E-)AC-3 channel map, first
// speaker in the top bit; six are the AC-4 speaker groups, first in the
// bottom bit. Some bits stand for a left/right pair.
int DolbyChannels(const std::string& value) {
  uint32_t mask;
  if (!ParseHex(value, &mask)) return 0;
  uint32_t pairs;
  // The number of digits selects the table, so leading zeros matter: "0047" and "000047" hold the
  // same number but are read as different layouts.
  if (value.size() == 4) {
    pairs = 0x0674;  // Lc/Rc, Lrs/Rrs, Lsd/Rsd, Lw/Rw, Vhl/Vhr, Lts/Rts
  } else if (value.size() == 6) {
    pairs = 0x721BD;  // L/R, Ls/Rs, Lb/Rb, Tfl/Tfr, Tbl/Tbr, Tl/Tr, Tsl/Tsr, Bfl/Bfr, ...
  } else {
    return 0;
  }
  // Every set bit counts once, and a bit that stands for a pair counts once more. For "000047"
  // four bits are set and two of them are in the pair mask, which gives 4 + 2 = 6 channels.
  return __builtin_popcount(mask) + __builtin_popcount(mask & pairs);
}

// Returns 0 both for an unknown scheme and for a value it cannot use; AudioChannels takes either
// as a reason to try the next element.
int ChannelsOf(const std::string& scheme, const std::string& value) {
  int64_t n;
  if (scheme == "urn:mpeg:dash:23003:3:audio_channel_configuration:2011") {
    return ParseI64(value, &n) && n > 0 && n < 64 ? static_cast<int>(n) : 0;
  }
  if (scheme == "urn:mpeg:mpegB:cicp:ChannelConfiguration") {
    constexpr int64_t kCount = sizeof(kCicpChannels) / sizeof(kCicpChannels[0]);
    // The value is an index into the table, not a count: "6" gives 6 channels but "7" gives 8.
    // Index 0 and anything past the last entry give 0. ParseI64 has to come first in the
    // condition, because `n` is unset when it fails.
    return ParseI64(value, &n) && n > 0 && n < kCount ? kCicpChannels[n] : 0;
  }
  if (scheme == "tag:dolby.com,2014:dash:audio_channel_configuration:2011" ||
      scheme == "urn:dolby:dash:audio_channel_configuration:2011") {
    return DolbyChannels(value);
  }
  return 0;
}

// A small non-negative integer attribute, or -1 when absent or not one.
int SmallCount(const std::optional<std::string>& text) {
  int64_t v;
  // The upper limit guarantees that the narrowing to int below cannot lose anything. Refusing
  // negative values leaves -1 free to mean "not given".
  if (!text || !ParseI64(*text, &v) || v < 0 || v > 1000000) return -1;
  return static_cast<int>(v);
}

}  // namespace

int AudioChannels(const xmlNode* node) {
  for (const xmlNode* acc : Children(node, "AudioChannelConfiguration")) {
    const int n =
        ChannelsOf(Attr(acc, "schemeIdUri").value_or(""), Attr(acc, "value").value_or(""));
    // An element that yields 0 does not end the search, so a usable configuration listed after an
    // unknown one is still found.
    if (n > 0) return n;
  }
  return 0;
}

bool KnownEssentialProperty(const std::string& scheme) {
  // Colour description: the decoders read it from the stream itself.
  static const char* const kKnown[] = {
      "urn:mpeg:mpegB:cicp:TransferCharacteristics",
      "urn:mpeg:mpegB:cicp:ColourPrimaries",
      "urn:mpeg:mpegB:cicp:MatrixCoefficients",
  };
  for (const char* k : kKnown) {
    // The comparison is exact, including case; a scheme spelled differently counts as unknown.
    if (scheme == k) return true;
  }
  return false;
}

std::vector<Descriptor> Descriptors(const xmlNode* node, const char* name) {
  std::vector<Descriptor> out;
  for (xmlNode* d : Children(node, name)) {
    // A missing attribute becomes an empty string, so users of the descriptor cannot tell it from
    // one written as empty.
    out.push_back({Attr(d, "schemeIdUri").value_or(""), Attr(d, "value").value_or(""),
                   Attr(d, "id").value_or("")});
  }
  return out;
}

void ReadContentProtection(const xmlNode* node, std::vector<ContentProtection>* out) {
  for (xmlNode* cp : Children(node, "ContentProtection")) {
    ContentProtection p;
    p.scheme_id_uri = Attr(cp, "schemeIdUri").value_or("");
    p.value = Attr(cp, "value").value_or("");
    p.default_kid = Attr(cp, "default_KID").value_or("");
    // Children are matched by local name, so "cenc:pssh" is found too. Only the first pssh of an
    // element is read.
    if (const xmlNode* pssh = Child(cp, "pssh")) p.pssh = Text(pssh);
    bool seen = false;
    // All four fields must agree for an entry to be dropped, so two elements with one scheme but
    // different pssh data are both kept. The scan covers what earlier calls added as well as this
    // node's own elements, which lets a caller collect several levels into one list.
    for (const ContentProtection& q : *out) {
      seen |= q.scheme_id_uri == p.scheme_id_uri && q.default_kid == p.default_kid &&
              q.pssh == p.pssh && q.value == p.value;
    }
    if (!seen) out->push_back(std::move(p));
  }
}

ContentType TypeOf(const std::string& content_type, const std::string& mime,
                   const std::string& codecs) {
  // Any other contentType, the empty string included, falls through to the mime type. A container
  // type such as "application/mp4" then falls through to the codecs.
  if (content_type == "video") return ContentType::kVideo;
  if (content_type == "audio") return ContentType::kAudio;
  if (content_type == "text") return ContentType::kText;
  if (mime.rfind("video/", 0) == 0) return ContentType::kVideo;
  if (mime.rfind("audio/", 0) == 0) return ContentType::kAudio;
  if (mime.rfind("text/", 0) == 0 || mime == "application/ttml+xml") return ContentType::kText;
  static const struct {
    const char* prefix;
    ContentType type;
  } kCodecs[] = {
      {"avc", ContentType::kVideo},  {"hvc", ContentType::kVideo},  {"hev", ContentType::kVideo},
      {"vp0", ContentType::kVideo},  {"av01", ContentType::kVideo}, {"dvh", ContentType::kVideo},
      {"mp4a", ContentType::kAudio}, {"ac-3", ContentType::kAudio}, {"ec-3", ContentType::kAudio},
      {"ac-4", ContentType::kAudio}, {"opus", ContentType::kAudio}, {"flac", ContentType::kAudio},
      {"stpp", ContentType::kText},  {"wvtt", ContentType::kText}, {"ttml", ContentType::kText}};
  std::string lower = codecs;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const auto& c : kCodecs) {
    // Only the start of the whole codecs string is compared, so the first codec of a list decides:
    // "mp4a.40.2,avc1.64001f" is audio.
    if (lower.rfind(c.prefix, 0) == 0) return c.type;
  }
  return ContentType::kUnknown;
}

bool IsAbsoluteReference(const std::string& ref) {
  if (ref.rfind("//", 0) == 0) return true;  // a new authority
  if (ref.empty() || !std::isalpha(static_cast<unsigned char>(ref[0]))) return false;
  for (char c : ref) {
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return false;
}

// Builds the product of this level's BaseURLs and the alternatives above, in document order: two
// elements over two parents give up to four entries, the first element's two leading. `urls` must
// not be empty on entry, since entries are only made per parent. It is replaced only at the end,
// so a failure leaves it as it was.
bool ApplyBaseUrls(const xmlNode* node, std::vector<BaseUrl>* urls, std::string* error) {
  const std::vector<xmlNode*> nodes = Children(node, "BaseURL");
  if (nodes.empty()) return true;
  constexpr size_t kMaxAlternatives = 16;  // levels multiply: keep the product small
  std::vector<BaseUrl> out;
  for (const xmlNode* b : nodes) {
    const std::string ref = Text(b);
    double ato = 0.0;
    if (const auto text = Attr(b, "availabilityTimeOffset")) {
      if (!ParseDouble(*text, &ato)) {
        *error = "BaseURL@availabilityTimeOffset \"" + *text + "\" is not a number";
        return false;
      }
    }
    const int priority = SmallCount(Attr(b, "priority"));  // dvb:priority
    const int weight = SmallCount(Attr(b, "weight"));
    const auto location = Attr(b, "serviceLocation");
    // An absolute URL restarts the chain: nothing of the levels above applies.
    const bool absolute = IsAbsoluteReference(ref);
    for (const BaseUrl& parent : *urls) {
      BaseUrl u;
      u.url = ResolveUrl(parent.url, ref);
      // Offsets add up along a relative chain: 2.0 above and 1.5 here give 3.5, whereas an
      // absolute URL keeps just its own 1.5.
      u.availability_time_offset = absolute ? ato : parent.availability_time_offset + ato;
      u.service_location = location ? *location : absolute ? u.url : parent.service_location;
      // A count of -1 means absent or unusable; the parent's value then applies, or 1 when an
      // absolute URL has cut the chain.
      u.priority = priority >= 0 ? priority : absolute ? 1 : parent.priority;
      u.weight = weight >= 0 ? weight : absolute ? 1 : parent.weight;
      bool seen = false;
      // Duplicates are judged by URL alone, so the first one keeps its priority, weight and
      // offset.
      for (const BaseUrl& o : out) seen |= o.url == u.url;
      if (!seen && out.size() < kMaxAlternatives) out.push_back(std::move(u));
      // An absolute reference takes nothing from its parent, so the remaining parents would only
      // repeat this entry.
      if (absolute) break;
    }
  }
  *urls = std::move(out);
  return true;
}

void ReadEventStreams(const xmlNode* period, std::vector<EventStream>* out) {
  for (const xmlNode* es : Children(period, "EventStream")) {
    if (HasXlink(es)) LOG_INFO("EventStream: xlink reference ignored, element used as written");
    EventStream stream;
    stream.scheme_id_uri = Attr(es, "schemeIdUri").value_or("");
    stream.value = Attr(es, "value").value_or("");
    uint64_t pto = 0, u;
    if (const auto ts = Attr(es, "timescale")) {
      // Event times are divided by the timescale, so 0 is refused here and the whole stream is
      // dropped, not just its events.
      if (!ParseU64(*ts, &u) || u == 0) {
        LOG_WARN("EventStream %s: ignored, timescale \"%s\"", stream.scheme_id_uri.c_str(),
                 ts->c_str());
        continue;
      }
      stream.timescale = u;
    }
    if (const auto p = Attr(es, "presentationTimeOffset")) {
      // Unlike a bad timescale, an unreadable offset is tolerated and counts as 0.
      if (ParseU64(*p, &u)) pto = u;
    }
    for (const xmlNode* e : Children(es, "Event")) {
      Event event;
      uint64_t t = 0, d;
      if (const auto pt = Attr(e, "presentationTime")) {
        if (!ParseU64(*pt, &t)) {
          LOG_WARN("Event: ignored, presentationTime \"%s\"", pt->c_str());
          continue;
        }
      }
      // The 0 stands for the period start, which keeps the result relative to the period. An Event
      // without presentationTime uses t = 0.
      event.presentation_time_ms = time_math::PresentationMs(0, t, pto, stream.timescale);
      if (const auto dur = Attr(e, "duration")) {
        if (ParseU64(*dur, &d)) event.duration_ms = time_math::UnitsToMs(d, stream.timescale);
      }
      if (const auto id = Attr(e, "id")) {
        if (ParseU64(*id, &u)) event.id = u;
      }
      // messageData wins whenever the attribute exists, even if empty; the element's text is only
      // the fallback.
      event.message_data = Attr(e, "messageData").value_or(Text(e));
      stream.events.push_back(std::move(event));
    }
    // A stream is kept even if it has no events or all of them were skipped.
    out->push_back(std::move(stream));
  }
}

}  // namespace parser_internal
}  // namespace mpd
}  // namespace orvex
