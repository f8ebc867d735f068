#ifndef TRACKSOURCE_SRC_MPD_MPD_PARSER_INTERNAL_H_
#define TRACKSOURCE_SRC_MPD_MPD_PARSER_INTERNAL_H_

// Shared by the parser's two files: XML access by local name (manifests use
// the schema namespace, a prefix, or none), and the segment information of
// one level with what it inherits.

#include <libxml/tree.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mpd/mpd_model.h"

namespace orvex {
namespace mpd {
namespace parser_internal {

bool IsElement(const xmlNode* node, const char* local_name);
// First child element with that local name, or null.
xmlNode* Child(const xmlNode* node, const char* local_name);
std::vector<xmlNode*> Children(const xmlNode* node, const char* local_name);
// Attribute by local name, whatever its namespace.
std::optional<std::string> Attr(const xmlNode* node, const char* local_name);
std::string Text(const xmlNode* node);  // trimmed text content
bool HasXlink(const xmlNode* node);

// Strict readers: false on anything but a whole, in-range value.
bool ParseU64(const std::string& text, uint64_t* v);
bool ParseI64(const std::string& text, int64_t* v);
bool ParseDouble(const std::string& text, double* v);  // "INF" is +infinity
bool ParseRange(const std::string& text, ByteRange* range);

// The first AudioChannelConfiguration of `node` in a known scheme, as a
// channel count; 0 when none is known.
int AudioChannels(const xmlNode* node);

// Role, EssentialProperty, Accessibility, ... children called `name`.
std::vector<Descriptor> Descriptors(const xmlNode* node, const char* name);
// Adds the ContentProtection children of `node` not already in `out`.
void ReadContentProtection(const xmlNode* node, std::vector<ContentProtection>* out);
// What a set holds: from contentType, else the mime type, else the codecs.
ContentType TypeOf(const std::string& content_type, const std::string& mime,
                   const std::string& codecs);

// EssentialProperty schemes the engine can honour; a level with any other
// must not be played.
bool KnownEssentialProperty(const std::string& scheme);

// Whether a reference has a scheme or an authority of its own ("http:",
// "//host"): it then starts a new BaseURL chain.
bool IsAbsoluteReference(const std::string& ref);

// Replaces `urls` (the level above's alternatives) by the BaseURL elements
// of `node` resolved against each of them; unchanged when it has none.
// False with `error` on an availabilityTimeOffset that is not a number.
bool ApplyBaseUrls(const xmlNode* node, std::vector<BaseUrl>* urls, std::string* error);

// The EventStreams of a Period; event times relative to the period start.
// Streams or events with unusable times are skipped with a log line.
void ReadEventStreams(const xmlNode* period, std::vector<EventStream>* out);

// Attributes and children one of SegmentBase, SegmentList or
// SegmentTemplate declares; unset ones are inherited from the level above.
struct SegmentFields {
  std::optional<uint64_t> timescale, presentation_time_offset, duration, start_number;
  std::optional<double> availability_time_offset;
  std::optional<bool> availability_time_complete;
  std::optional<std::string> media, initialization;  // raw: resolved per representation
  std::optional<ByteRange> initialization_range, index_range;
  std::optional<std::vector<TimelineEntry>> timeline;
  std::optional<std::vector<std::pair<std::string, ByteRange>>> urls;  // SegmentURL
};

// What a level sees: each element kind inherited separately, and which kind
// the most specific level declared.
struct SegmentLevels {
  SegmentFields base, list, templ;
  SegmentInfo::Kind kind = SegmentInfo::Kind::kNone;
};

// Merges the segment elements of `node` (Period, AdaptationSet or
// Representation) into `levels`. False with `error` on a value the engine
// cannot use (timescale 0, duration 0, a bad timeline).
bool ReadSegmentLevel(const xmlNode* node, SegmentLevels* levels, std::string* error);

// The effective SegmentInfo of a representation: `base_url` resolves list
// URLs, `base_url_ato` is the BaseURL chain's offset. False with `error`
// also when its times leave the range the engine can compute in.
bool ResolveSegmentInfo(const SegmentLevels& levels, const std::string& base_url,
                        double base_url_ato, SegmentInfo* out, std::string* error);

}  // namespace parser_internal
}  // namespace mpd
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_MPD_MPD_PARSER_INTERNAL_H_
