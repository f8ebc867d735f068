#ifndef TRACKSOURCE_SRC_MPD_MPD_MODEL_H_
#define TRACKSOURCE_SRC_MPD_MPD_MODEL_H_

// The manifest as the engine uses it: plain values, already resolved.
// The parser applies inheritance (Period -> AdaptationSet -> Representation
// for segment information, codecs, mime type, dimensions, frame rate,
// sampling rate, channels, language) and resolves every BaseURL against the
// manifest's URL, so a Representation carries all it needs to address its
// segments. Times are milliseconds unless a field says otherwise; media
// times keep their timescale.

#include <cstdint>
#include <string>
#include <vector>

namespace orvex {
namespace mpd {

struct Descriptor {  // Role, EssentialProperty, SupplementalProperty, Accessibility, ...
  std::string scheme_id_uri;
  std::string value;
  std::string id;
};

struct ContentProtection {  // kept as data, not acted on
  std::string scheme_id_uri;
  std::string value;
  std::string default_kid;  // cenc:default_KID
  std::string pssh;         // base64 text of cenc:pssh, if any
};

// One BaseURL alternative of a level, resolved against the level above.
struct BaseUrl {
  std::string url;               // absolute
  std::string service_location;  // @serviceLocation (inherited when relative)
  int priority = 1;              // dvb:priority, lower first
  int weight = 1;                // dvb:weight
  double availability_time_offset = 0.0;  // seconds; the chain restarts at an absolute URL
};

// An Event of a Period's EventStream, times in ms of the presentation.
struct Event {
  int64_t presentation_time_ms = 0;
  int64_t duration_ms = -1;  // -1: unknown
  uint64_t id = 0;
  std::string message_data;  // @messageData, or the element's text
};

struct EventStream {
  std::string scheme_id_uri;
  std::string value;
  uint64_t timescale = 1;
  std::vector<Event> events;  // in document order
};

struct UtcTiming {
  std::string scheme_id_uri;  // urn:mpeg:dash:utc:http-xsdate:2014, ...
  std::string value;          // URL (resolved) or, for "direct", the date text
};

// ServiceDescription's Latency and PlaybackRate (low-latency DASH).
struct ServiceDescription {
  bool present = false;
  int64_t target_latency_ms = -1;
  int64_t min_latency_ms = -1;
  int64_t max_latency_ms = -1;
  double min_playback_rate = 0.0;  // 0: absent
  double max_playback_rate = 0.0;
};

struct TimelineEntry {  // one <S>
  uint64_t t = 0;       // start in timescale units; filled in when absent
  uint64_t d = 0;       // duration in timescale units, > 0
  int64_t r = 0;        // repeat count; -1: until the next S / period end / live edge
};

struct ByteRange {
  int64_t begin = -1;  // inclusive; -1: no range
  int64_t end = -1;    // inclusive; -1: to the end
  bool valid() const { return begin >= 0; }
};

struct SegmentUrl {   // one SegmentList/SegmentURL
  std::string media;  // resolved URL; empty: the representation's BaseURL
  ByteRange media_range;
};

// The effective segment information of one representation, after
// inheritance. Exactly one addressing kind is set.
struct SegmentInfo {
  enum class Kind { kNone, kTemplate, kList, kBase };
  Kind kind = Kind::kNone;
  uint64_t timescale = 1;                 // > 0 (the parser refuses 0)
  uint64_t presentation_time_offset = 0;  // in timescale units
  uint64_t duration = 0;                  // @duration in timescale units; 0: absent
  uint64_t start_number = 1;
  // Seconds: the BaseURL values of every level plus the segment element's
  // own (inherited like its other attributes); +infinity for "INF".
  double availability_time_offset = 0.0;
  bool availability_time_complete = true;
  // Template (kTemplate): raw templates, identifiers expanded by segment_index.
  std::string initialization_template;
  std::string media_template;
  // List (kList) and Base (kBase):
  std::string initialization_url;  // resolved; empty: none
  ByteRange initialization_range;
  std::vector<SegmentUrl> segment_urls;
  ByteRange index_range;                // SegmentBase@indexRange: where the sidx is
  // A SegmentTimeline element, even an empty one (no segments yet), is
  // told apart from none (segments from @duration or one for the period).
  bool has_timeline = false;
  std::vector<TimelineEntry> timeline;
};

struct Representation {
  std::string id;
  uint64_t bandwidth = 0;  // bits/s
  std::string mime_type;
  std::string codecs;
  int width = 0;
  int height = 0;
  int frame_rate_num = 0;
  int frame_rate_den = 1;
  int audio_sampling_rate = 0;
  int audio_channels = 0;
  std::string base_url;  // resolved, absolute: the first of base_urls
  std::vector<BaseUrl> base_urls;  // every alternative in document order; may be empty
  std::vector<Descriptor> essential_properties;
  std::vector<Descriptor> supplemental_properties;
  // Its AdaptationSet's ContentProtection elements, then its own.
  std::vector<ContentProtection> content_protection;
  SegmentInfo segments;
};

enum class ContentType { kVideo, kAudio, kText, kUnknown };

struct AdaptationSet {
  std::string id;
  ContentType content_type = ContentType::kUnknown;  // from contentType, mime type or codecs
  std::string mime_type;
  std::string lang;
  std::string label;
  std::vector<Descriptor> roles;
  std::vector<Descriptor> accessibility;
  std::vector<Descriptor> essential_properties;
  std::vector<Descriptor> supplemental_properties;
  // Its own and those of all its Representations.
  std::vector<ContentProtection> content_protection;
  int max_width = 0;
  int max_height = 0;
  bool segment_alignment = false;
  std::vector<Representation> representations;  // in document order, never empty
};

struct Period {
  std::string id;
  int64_t start_ms = 0;      // resolved: @start, or previous start + duration
  int64_t duration_ms = -1;  // -1: unknown (up to the next period or the end)
  bool dynamic = false;      // the MPD's type, so addressing can tell a live window
  std::vector<AdaptationSet> adaptation_sets;  // may be empty when none was playable
  std::vector<EventStream> event_streams;
};

struct Mpd {
  bool dynamic = false;
  std::string profiles;
  int64_t media_presentation_duration_ms = -1;
  int64_t min_buffer_time_ms = -1;
  int64_t max_segment_duration_ms = -1;
  int64_t availability_start_time_ms = -1;  // ms since the epoch (UTC); -1: absent
  int64_t publish_time_ms = -1;
  int64_t time_shift_buffer_depth_ms = -1;  // -1: infinite
  int64_t suggested_presentation_delay_ms = -1;
  int64_t minimum_update_period_ms = -1;  // -1: no refresh
  std::string location;                   // resolved first <Location>, if any
  std::vector<std::string> locations;     // every <Location>, resolved, in order
  std::vector<UtcTiming> utc_timings;
  ServiceDescription service_description;
  std::vector<Period> periods;  // never empty
  std::string manifest_url;     // the URL it was read from (after redirects)
};

}  // namespace mpd
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_MPD_MPD_MODEL_H_
