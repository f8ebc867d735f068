// MPD documents through libxml2: Debian ships it, it is already linked for
// the rest of the player, and its parser has hard limits on depth and on
// entity expansion that a document from the network needs.

#include "mpd/mpd_parser.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>

#include "mpd/iso8601.h"
#include "mpd/mpd_parser_internal.h"
#include "mpd/time_math.h"
#include "mpd/url_resolve.h"
#include "platform/log.h"

namespace orvex {
namespace mpd {
namespace {

using namespace parser_internal;  // NOLINT: the parser's own helpers

constexpr size_t kMaxDocumentBytes = 16u << 20;

// Inherited down the tree: base URL alternatives with their accumulated
// offsets, segment elements, and the representation attributes an
// AdaptationSet may carry.
struct Context {
  std::vector<BaseUrl> base_urls;  // never empty: the manifest's URL at the top
  // Tells a real BaseURL from the manifest's own URL at the top of base_urls; a Representation
  // without segment addressing is accepted only when this is set.
  bool explicit_base = false;      // a BaseURL element somewhere above
  SegmentLevels segments;
  Representation rep_defaults;
};

// What was left out because it cannot be played; the manifest is refused
// only when nothing is left.
struct Drops {
  size_t count = 0;
  std::string first_reason;
  void Add(const std::string& reason) {
    LOG_WARN("%s: left out", reason.c_str());
    // The first reason tells the most: when a set fails because its only Representation did, the
    // Representation's reason was added before the set's "no playable Representation".
    if (count++ == 0) first_reason = reason;
  }
};

std::string Where(size_t period, size_t as = SIZE_MAX, size_t rep = SIZE_MAX) {
  std::string s = "Period " + std::to_string(period);
  if (as != SIZE_MAX) s += " AdaptationSet " + std::to_string(as);
  if (rep != SIZE_MAX) s += " Representation " + std::to_string(rep);
  return s + ": ";
}

bool ApplyBaseUrl(const xmlNode* node, Context* ctx, std::string* error) {
  if (!Child(node, "BaseURL")) return true;
  ctx->explicit_base = true;
  return ApplyBaseUrls(node, &ctx->base_urls, error);
}

// An EssentialProperty the engine does not know forbids playing its level.
bool CheckEssential(const std::vector<Descriptor>& properties, std::string* error) {
  for (const Descriptor& d : properties) {
    if (!KnownEssentialProperty(d.scheme_id_uri)) {
      *error = "EssentialProperty \"" + d.scheme_id_uri + "\" not supported";
      return false;
    }
  }
  return true;
}

// The fallback serves for an absent attribute and for one that is not a number from 0 to INT_MAX.
// Passing the inherited value as the fallback keeps it: width="-5" on a Representation leaves the
// set's width in place.
int IntAttr(const xmlNode* node, const char* name, int fallback) {
  const auto text = Attr(node, name);
  int64_t v;
  if (!text) return fallback;
  if (!ParseI64(*text, &v) || v < 0 || v > std::numeric_limits<int>::max()) {
    LOG_WARN("ignoring %s=\"%s\"", name, text->c_str());
    return fallback;
  }
  return static_cast<int>(v);
}

// Absent and malformed both give -1, which no parsed duration can be, as ParseDurationMs refuses
// negative text. A caller that must tell the two apart has to look at the attribute again, as
// ParseMpd does for mediaPresentationDuration.
int64_t DurationAttr(const xmlNode* node, const char* name) {
  const auto text = Attr(node, name);
  int64_t ms;
  if (!text) return -1;
  if (!ParseDurationMs(*text, &ms)) {
    LOG_WARN("ignoring %s=\"%s\": not a duration", name, text->c_str());
    return -1;
  }
  return ms;
}

// Representation attributes that an AdaptationSet may set for all of its
// representations.
void ReadCommonAttributes(const xmlNode* node, Representation* r) {
  // Fields are overwritten only by attributes that are present. Inheritance rests on this: the
  // AdaptationSet's pass fills rep_defaults, and the Representation's pass runs over a copy of it.
  if (const auto v = Attr(node, "mimeType")) r->mime_type = *v;
  if (const auto v = Attr(node, "codecs")) r->codecs = *v;
  r->width = IntAttr(node, "width", r->width);
  r->height = IntAttr(node, "height", r->height);
  r->audio_sampling_rate = IntAttr(node, "audioSamplingRate", r->audio_sampling_rate);
  if (const auto v = Attr(node, "frameRate")) {
    int64_t num = 0, den = 1;
    const size_t slash = v->find('/');
    // With no slash, substr(0, npos) takes the whole text and den stays 1, so "25" is 25/1 and
    // "30000/1001" splits in two. Both parts are checked before either is stored, so a bad rate
    // leaves the inherited pair whole.
    if (ParseI64(v->substr(0, slash), &num) &&
        (slash == std::string::npos || ParseI64(v->substr(slash + 1), &den)) && num > 0 &&
        den > 0 && num <= std::numeric_limits<int>::max() &&
        den <= std::numeric_limits<int>::max()) {
      r->frame_rate_num = static_cast<int>(num);
      r->frame_rate_den = static_cast<int>(den);
    } else {
      LOG_WARN("ignoring frameRate=\"%s\"", v->c_str());
    }
  }
  if (const int channels = AudioChannels(node)) r->audio_channels = channels;
}

// Builds one Representation from the set's defaults, its own attributes and the segment elements
// gathered on the way down. A false return makes the caller discard rep, so the set may be touched
// only once nothing can fail any more.
bool ParseRepresentation(const xmlNode* node, const Context& parent, AdaptationSet* as,
                         Representation* rep, std::string* error) {
  // A copy, so this element's BaseURL and segment elements don't reach its siblings.
  Context ctx = parent;
  *rep = ctx.rep_defaults;
  rep->id = Attr(node, "id").value_or("");
  if (const auto bw = Attr(node, "bandwidth")) {
    if (!ParseU64(*bw, &rep->bandwidth)) LOG_WARN("ignoring bandwidth=\"%s\"", bw->c_str());
  }
  ReadCommonAttributes(node, rep);
  rep->essential_properties = Descriptors(node, "EssentialProperty");
  rep->supplemental_properties = Descriptors(node, "SupplementalProperty");
  if (!CheckEssential(rep->essential_properties, error) || !ApplyBaseUrl(node, &ctx, error) ||
      !ReadSegmentLevel(node, &ctx.segments, error)) {
    return false;
  }
  const BaseUrl& first = ctx.base_urls.front();
  if (!ResolveSegmentInfo(ctx.segments, first.url, first.availability_time_offset,
                          &rep->segments, error)) {
    return false;
  }
  rep->base_url = first.url;
  // Left empty when the only base is the manifest's URL, though base_url is still set to that.
  if (ctx.explicit_base) rep->base_urls = ctx.base_urls;
  // With no segment addressing the BaseURL has to name the media. Without one, base_url would be
  // the manifest itself.
  if (rep->segments.kind == SegmentInfo::Kind::kNone && !ctx.explicit_base) {
    *error = "no segment addressing and no BaseURL";
    return false;
  }
  // Comes after the last failure, so a Representation that is left out adds no protection entry to
  // the set.
  ReadContentProtection(node, &rep->content_protection);
  ReadContentProtection(node, &as->content_protection);
  return true;
}

// False (with `error`) when the set as a whole cannot be played; a bad
// Representation only leaves itself out.
bool ParseAdaptationSet(const xmlNode* node, const Context& parent, AdaptationSet* as,
                        const std::string& where, Drops* drops, std::string* error) {
  Context ctx = parent;
  if (HasXlink(node)) LOG_INFO("AdaptationSet: xlink reference ignored, element used as written");
  as->id = Attr(node, "id").value_or("");
  as->mime_type = Attr(node, "mimeType").value_or("");
  as->lang = Attr(node, "lang").value_or("");
  if (const xmlNode* label = Child(node, "Label")) as->label = Text(label);
  as->roles = Descriptors(node, "Role");
  as->accessibility = Descriptors(node, "Accessibility");
  as->essential_properties = Descriptors(node, "EssentialProperty");
  as->supplemental_properties = Descriptors(node, "SupplementalProperty");
  // Read before the Representations, which later add their own entries to as->content_protection.
  // The copy taken now holds the set's entries alone, so one Representation doesn't inherit
  // protection from another.
  ReadContentProtection(node, &as->content_protection);
  // Every Representation inherits the set's own elements.
  ctx.rep_defaults.content_protection = as->content_protection;
  as->max_width = IntAttr(node, "maxWidth", 0);
  as->max_height = IntAttr(node, "maxHeight", 0);
  const std::string alignment = Attr(node, "segmentAlignment").value_or("false");
  // Anything but "false" and "0" counts as aligned, so a number such as "2" does too; an absent
  // attribute reads as "false".
  as->segment_alignment = alignment != "false" && alignment != "0";
  ReadCommonAttributes(node, &ctx.rep_defaults);
  if (!CheckEssential(as->essential_properties, error) || !ApplyBaseUrl(node, &ctx, error) ||
      !ReadSegmentLevel(node, &ctx.segments, error)) {
    *error = where + *error;
    return false;
  }
  const std::vector<xmlNode*> reps = Children(node, "Representation");
  for (size_t i = 0; i < reps.size(); ++i) {
    Representation rep;
    std::string reason;
    if (!ParseRepresentation(reps[i], ctx, as, &rep, &reason)) {
      drops->Add(where + "Representation " + std::to_string(i) + " (id \"" +
                 Attr(reps[i], "id").value_or("") + "\"): " + reason);
      continue;
    }
    as->representations.push_back(std::move(rep));
  }
  if (as->representations.empty()) {
    *error = where + (reps.empty() ? "no Representation" : "no playable Representation");
    return false;
  }
  // The type is looked for in contentType, then in a ContentComponent child. TypeOf also gets the
  // mime type, borrowed from the first kept Representation when the set has none, and that
  // Representation's codecs.
  std::string content_type = Attr(node, "contentType").value_or("");
  if (content_type.empty()) {
    if (const xmlNode* component = Child(node, "ContentComponent")) {
      content_type = Attr(component, "contentType").value_or("");
    }
  }
  const Representation& first = as->representations[0];
  if (as->mime_type.empty()) as->mime_type = first.mime_type;
  as->content_type = TypeOf(content_type, as->mime_type, first.codecs);
  return true;
}

// False refuses the whole manifest, unlike a failing AdaptationSet, which is only recorded in
// drops. The start goes out through an optional because start_ms is 0 by default and could not
// show that the attribute was missing.
bool ParsePeriod(const xmlNode* node, const Context& parent, size_t index, Period* period,
                 std::optional<int64_t>* start, Drops* drops, std::string* error) {
  Context ctx = parent;
  period->id = Attr(node, "id").value_or("");
  if (const auto s = Attr(node, "start")) {
    int64_t ms;
    if (!ParseDurationMs(*s, &ms)) {
      *error = Where(index) + "start \"" + *s + "\" is not a duration";
      return false;
    }
    *start = ms;
  }
  period->duration_ms = DurationAttr(node, "duration");
  if (!ApplyBaseUrl(node, &ctx, error) || !ReadSegmentLevel(node, &ctx.segments, error)) {
    *error = Where(index) + *error;
    return false;
  }
  const std::vector<xmlNode*> sets = Children(node, "AdaptationSet");
  for (size_t i = 0; i < sets.size(); ++i) {
    AdaptationSet as;
    std::string reason;
    if (!ParseAdaptationSet(sets[i], ctx, &as, Where(index, i), drops, &reason)) {
      drops->Add(reason);
      continue;
    }
    period->adaptation_sets.push_back(std::move(as));
  }
  // Event times are still relative to the Period here; ResolvePeriodTimes adds the start once it
  // is known.
  ReadEventStreams(node, &period->event_streams);
  return true;
}

// Period starts and durations from what each declares and its neighbours.
bool ResolvePeriodTimes(const std::vector<std::optional<int64_t>>& starts, Mpd* mpd,
                        std::string* error) {
  // Two passes, because a missing duration needs the next Period's start. With Period 0 lacking
  // both, Period 1 starting at 45000 and an MPD duration of 120000, Period 0 gets start 0 and
  // duration 45000, and Period 1 gets duration 75000.
  std::vector<Period>& periods = mpd->periods;
  for (size_t i = 0; i < periods.size(); ++i) {
    Period& p = periods[i];
    if (starts[i]) {
      p.start_ms = *starts[i];
    } else if (i == 0) {
      p.start_ms = 0;
    } else if (periods[i - 1].duration_ms >= 0) {
      p.start_ms = periods[i - 1].start_ms + periods[i - 1].duration_ms;
    } else {
      // Both Periods then share a start, and the second pass gives the earlier one a duration of
      // 0.
      LOG_WARN("Period %zu: no start and the previous has no duration", i);
      p.start_ms = periods[i - 1].start_ms;
    }
    // Starts never go backwards past this point, so the differences taken as durations below are
    // not negative.
    if (i > 0 && p.start_ms < periods[i - 1].start_ms) {
      *error = Where(i) + "starts before the previous Period";
      return false;
    }
  }
  for (size_t i = 0; i < periods.size(); ++i) {
    Period& p = periods[i];
    p.dynamic = mpd->dynamic;
    // The start is tested first so that kMaxMediaMs - start_ms can't be negative, and the
    // subtraction avoids a sum that might overflow.
    if (p.start_ms > time_math::kMaxMediaMs ||
        (p.duration_ms >= 0 && p.duration_ms > time_math::kMaxMediaMs - p.start_ms)) {
      *error = Where(i) + "start or duration out of range";
      return false;
    }
    for (EventStream& es : p.event_streams) {
      for (Event& e : es.events) {
        e.presentation_time_ms = time_math::Saturate(static_cast<time_math::Wide>(p.start_ms) +
                                                     e.presentation_time_ms);
      }
    }
    if (p.duration_ms >= 0) continue;
    // The last Period keeps -1 when the MPD gives no duration or one that ends before its start.
    if (i + 1 < periods.size()) {
      p.duration_ms = periods[i + 1].start_ms - p.start_ms;
    } else if (mpd->media_presentation_duration_ms >= 0 &&
               mpd->media_presentation_duration_ms >= p.start_ms) {
      p.duration_ms = mpd->media_presentation_duration_ms - p.start_ms;
    }
  }
  return true;
}

void ReadMpdAttributes(const xmlNode* root, Mpd* mpd) {
  mpd->dynamic = Attr(root, "type").value_or("static") == "dynamic";
  mpd->profiles = Attr(root, "profiles").value_or("");
  mpd->media_presentation_duration_ms = DurationAttr(root, "mediaPresentationDuration");
  // Reset to -1, the same as absent; for a static MPD, ParseMpd then refuses the document.
  if (mpd->media_presentation_duration_ms > time_math::kMaxMediaMs) {
    LOG_WARN("ignoring mediaPresentationDuration: out of range");
    mpd->media_presentation_duration_ms = -1;
  }
  mpd->min_buffer_time_ms = DurationAttr(root, "minBufferTime");
  mpd->max_segment_duration_ms = DurationAttr(root, "maxSegmentDuration");
  mpd->time_shift_buffer_depth_ms = DurationAttr(root, "timeShiftBufferDepth");
  mpd->suggested_presentation_delay_ms = DurationAttr(root, "suggestedPresentationDelay");
  mpd->minimum_update_period_ms = DurationAttr(root, "minimumUpdatePeriod");
  for (const auto& date :
       {std::make_pair("availabilityStartTime", &mpd->availability_start_time_ms),
        std::make_pair("publishTime", &mpd->publish_time_ms)}) {
    const auto text = Attr(root, date.first);
    if (text && !ParseDateTimeMs(*text, date.second)) {
      LOG_WARN("ignoring %s=\"%s\": not a date", date.first, text->c_str());
    }
  }
  for (const xmlNode* location : Children(root, "Location")) {
    const std::string text = Text(location);
    if (!text.empty()) mpd->locations.push_back(ResolveUrl(mpd->manifest_url, text));
  }
  if (!mpd->locations.empty()) mpd->location = mpd->locations.front();
  for (xmlNode* t : Children(root, "UTCTiming")) {
    UtcTiming timing{Attr(t, "schemeIdUri").value_or(""), Attr(t, "value").value_or("")};
    if (timing.scheme_id_uri.find(":http-") != std::string::npos) {
      // The value may list several URLs, separated by spaces.
      std::string resolved;
      size_t pos = 0;
      while ((pos = timing.value.find_first_not_of(' ', pos)) != std::string::npos) {
        // For the last URL end is npos: substr takes the rest, and the next search from npos ends
        // the loop.
        const size_t end = timing.value.find(' ', pos);
        if (!resolved.empty()) resolved += ' ';
        resolved += ResolveUrl(mpd->manifest_url, timing.value.substr(pos, end - pos));
        pos = end;
      }
      timing.value = resolved;
    }
    mpd->utc_timings.push_back(std::move(timing));
  }
  if (const xmlNode* sd = Child(root, "ServiceDescription")) {
    ServiceDescription& d = mpd->service_description;
    d.present = true;
    if (const xmlNode* latency = Child(sd, "Latency")) {
      d.target_latency_ms = IntAttr(latency, "target", -1);
      d.min_latency_ms = IntAttr(latency, "min", -1);
      d.max_latency_ms = IntAttr(latency, "max", -1);
    }
    if (const xmlNode* rate = Child(sd, "PlaybackRate")) {
      for (const auto& r : {std::make_pair("min", &d.min_playback_rate),
                            std::make_pair("max", &d.max_playback_rate)}) {
        const auto text = Attr(rate, r.first);
        // A rate of 0 or less is dropped like text that is no number; 0.0 marks the field as
        // absent.
        if (text && (!ParseDouble(*text, r.second) || *r.second <= 0)) {
          LOG_WARN("ignoring PlaybackRate@%s=\"%s\"", r.first, text->c_str());
          *r.second = 0.0;
        }
      }
    }
  }
}

// libxml2 reports some errors (encoding conversion) through its per-thread
// generic handler even with NOERROR; keep them off stderr while we parse.
void Silent(void*, const char*, ...) {}

// Holds the silent handler for the length of a scope and puts the former one back on every return
// from ParseMpd.
class QuietGenericErrors {
 public:
  QuietGenericErrors() : func_(xmlGenericError), ctx_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, Silent);
  }
  ~QuietGenericErrors() { xmlSetGenericErrorFunc(ctx_, func_); }

 private:
  xmlGenericErrorFunc func_;
  void* ctx_;
};

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

}  // namespace

// Checks the raw text, parses it into a tree, reads the MPD attributes and the Periods top-down,
// and last resolves the times. The result is built in a local Mpd and moved out at the end, so on
// failure *out is a default Mpd and error holds the reason.
bool ParseMpd(const std::string& text, const std::string& manifest_url, Mpd* out,
              std::string* error) {
  *out = Mpd();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    *error = "empty document";
    return false;
  }
  if (text.size() > kMaxDocumentBytes) {
    *error = "document of " + std::to_string(text.size()) + " bytes is over the 16 MiB limit";
    return false;
  }
  // A manifest has no use for entities; refusing them keeps expansion out.
  if (text.find("<!ENTITY") != std::string::npos) {
    *error = "entity declarations are not accepted";
    return false;
  }
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  QuietGenericErrors quiet;
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) {
    *error = "out of memory";
    return false;
  }
  // Declared after ctxt, so the tree is freed first. XML_PARSE_NONET bars network access during
  // the parse; the error flags only silence the reports, and the cause is read from ctxt below.
  std::unique_ptr<xmlDoc, DocFree> doc(
      xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    const xmlError* e = xmlCtxtGetLastError(ctxt.get());
    std::string message = e && e->message ? e->message : "unknown error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
      message.pop_back();
    }
    *error = "not XML: " + message + (e ? " (line " + std::to_string(e->line) + ")" : "");
    return false;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!IsElement(root, "MPD")) {
    *error = std::string("root element is ") +
             (root ? reinterpret_cast<const char*>(root->name) : "missing") + ", not MPD";
    return false;
  }
  Mpd mpd;
  mpd.manifest_url = manifest_url;
  ReadMpdAttributes(root, &mpd);
  // An on-demand presentation needs its end: guessing one would run the
  // download loops past the last segment.
  const auto mpd_duration = Attr(root, "mediaPresentationDuration");
  // A negative value may mean absent or unusable, so the attribute itself decides: a static MPD
  // may omit it, but not give a bad one.
  if (!mpd.dynamic && mpd_duration && mpd.media_presentation_duration_ms < 0) {
    *error = "mediaPresentationDuration \"" + *mpd_duration + "\" is not a usable duration";
    return false;
  }
  // Covers an absent date, an unreadable one and one before 1970, whose value is negative too.
  if (mpd.dynamic && mpd.availability_start_time_ms < 0) {
    *error = "dynamic MPD without a valid availabilityStartTime";
    return false;
  }
  Context ctx;
  // The manifest's URL seeds the chain, so there is a base to resolve against even without a
  // BaseURL; explicit_base stays false until one appears.
  ctx.base_urls.push_back(BaseUrl{manifest_url, "", 1, 1, 0.0});
  if (!ApplyBaseUrl(root, &ctx, error)) return false;
  Drops drops;
  std::vector<std::optional<int64_t>> starts;
  for (xmlNode* node : Children(root, "Period")) {
    const size_t index = mpd.periods.size();
    if (HasXlink(node)) {
      LOG_INFO("Period %zu: xlink reference ignored, element used as written", index);
      if (!Child(node, "AdaptationSet")) continue;  // nothing to play without the reference
    }
    Period period;
    std::optional<int64_t> start;
    if (!ParsePeriod(node, ctx, index, &period, &start, &drops, error)) return false;
    mpd.periods.push_back(std::move(period));
    // Must stay in step with periods, as ResolvePeriodTimes indexes both with i.
    starts.push_back(start);
  }
  if (mpd.periods.empty()) {
    *error = "no Period";
    return false;
  }
  bool playable = false;
  for (const Period& p : mpd.periods) playable |= !p.adaptation_sets.empty();
  // Periods without any AdaptationSet are accepted as long as nothing was dropped. Once something
  // was dropped and no set is left, the manifest is refused with the first reason.
  if (!playable && drops.count > 0) {
    *error = "nothing playable left: " + drops.first_reason;
    return false;
  }
  if (!ResolvePeriodTimes(starts, &mpd, error)) return false;
  *out = std::move(mpd);
  return true;
}

}  // namespace mpd
}  // namespace orvex
