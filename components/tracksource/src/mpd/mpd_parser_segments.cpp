// Segment information as the manifest declares it, level by level, and the
// effective addressing of one representation.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "mpd/mpd_parser_internal.h"
#include "mpd/segment_index.h"
#include "mpd/time_math.h"
#include "mpd/url_resolve.h"
#include "platform/log.h"

namespace orvex {
namespace mpd {
namespace parser_internal {

namespace {

// An undeclared prefix ("cenc:pssh" without xmlns:cenc) leaves the prefix in
// the name; peers match such names by their local part, and so do we.
bool SameLocalName(const xmlChar* name, const char* local_name) {
  const char* n = reinterpret_cast<const char*>(name);
  // With a declared prefix libxml2 already stores the bare name, so there is no colon to find. For
  // an undeclared one, "cenc:pssh" is compared as "pssh".
  if (const char* colon = std::strchr(n, ':')) n = colon + 1;
  return std::strcmp(n, local_name) == 0;
}

}  // namespace

bool IsElement(const xmlNode* node, const char* local_name) {
  // Child lists also hold text and comment nodes, so the type is tested before the name.
  return node && node->type == XML_ELEMENT_NODE && SameLocalName(node->name, local_name);
}

xmlNode* Child(const xmlNode* node, const char* local_name) {
  // Looks at direct children only; an element of that name nested deeper is not found.
  for (xmlNode* c = node->children; c; c = c->next) {
    if (IsElement(c, local_name)) return c;
  }
  return nullptr;
}

std::vector<xmlNode*> Children(const xmlNode* node, const char* local_name) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = node->children; c; c = c->next) {
    if (IsElement(c, local_name)) out.push_back(c);
  }
  return out;
}

std::optional<std::string> Attr(const xmlNode* node, const char* local_name) {
  for (xmlAttr* a = node->properties; a; a = a->next) {
    if (!SameLocalName(a->name, local_name)) continue;
    // The 1 asks libxml2 to substitute entities, so "&amp;" in a URL arrives as "&". The string is
    // allocated for the caller, hence the copy and the xmlFree.
    xmlChar* v = xmlNodeListGetString(node->doc, a->children, 1);
    // libxml2 may return null for an attribute with an empty value. That becomes an empty string,
    // so nullopt keeps meaning that the attribute is absent.
    std::string value = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return value;
  }
  return std::nullopt;
}

std::string Text(const xmlNode* node) {
  // Gathers the text of all descendants, CDATA included, into a new string that must be freed
  // here.
  xmlChar* v = xmlNodeGetContent(node);
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  const size_t b = s.find_first_not_of(" \t\r\n");
  // Blank content has to leave early, because substr would throw on a start of npos. Otherwise,
  // for "  ab " the first kept index is 2 and the last 3, giving a length of 2.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool HasXlink(const xmlNode* node) {
  for (xmlAttr* a = node->properties; a; a = a->next) {
    // Here the namespace is required, unlike in Attr: a plain "href", or an "xlink:href" whose
    // prefix was never declared, does not count.
    if (a->ns && a->ns->href &&
        std::strcmp(reinterpret_cast<const char*>(a->ns->href), "http://www.w3.org/1999/xlink") ==
            0 &&
        std::strcmp(reinterpret_cast<const char*>(a->name), "href") == 0) {
      return true;
    }
  }
  return false;
}

bool ParseU64(const std::string& text, uint64_t* v) {
  // The largest 64-bit value has 20 digits, so anything longer is refused unread, even if it is
  // only padded with zeros.
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;  // also refuses '-' and '+'
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so `value` never wraps. With 1844674407370955161 read so far, a
    // next digit of 5 still fits and gives the maximum, while 6 is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *v = value;
  return true;
}

bool ParseI64(const std::string& text, int64_t* v) {
  const bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude;
  // Only one leading minus is removed, and ParseU64 refuses signs and empty text, so "-" and "--5"
  // both fail.
  if (!ParseU64(negative ? text.substr(1) : text, &magnitude)) return false;
  // The limit is the same for both signs, which keeps the negation below from overflowing; the
  // lowest int64 value itself is therefore refused.
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  *v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool ParseDouble(const std::string& text, double* v) {
  if (text == "INF") {
    *v = std::numeric_limits<double>::infinity();
    return true;
  }
  if (text.empty()) return false;
  // strtod sets errno on a range error but never clears it, so a stale value would make a good
  // number look bad.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The end pointer must reach the end of the text, which refuses "1.5s". The finiteness test
  // refuses the spellings of infinity and NaN that strtod knows, leaving "INF" above as the one
  // way to infinity.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return false;
  *v = value;
  return true;
}

bool ParseRange(const std::string& text, ByteRange* range) {
  const size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  uint64_t begin, end = 0;
  // Text such as "-500" has nothing before the dash and fails here, so suffix ranges are not
  // accepted.
  if (!ParseU64(text.substr(0, dash), &begin)) return false;
  const bool open = dash + 1 == text.size();
  if (!open && !ParseU64(text.substr(dash + 1), &end)) return false;
  const uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (begin > kMax || end > kMax || (!open && end < begin)) return false;
  range->begin = static_cast<int64_t>(begin);
  // The end is stored as written, with -1 for an open range: "0-499" gives 0 and 499, "500-" gives
  // 500 and -1.
  range->end = open ? -1 : static_cast<int64_t>(end);
  return true;
}

namespace {

// Reads an unsigned attribute if present; `positive` refuses 0. Values must
// also fit a signed 64-bit integer, as media times do everywhere downstream.
bool ReadU64Attr(const xmlNode* node, const char* name, bool positive, std::optional<uint64_t>* out,
                 std::string* error) {
  const auto text = Attr(node, name);
  // Absence is a success that leaves `out` unset, which is what later lets the value be inherited.
  if (!text) return true;
  uint64_t v;
  // Checked apart from the syntax test below so that a well-formed but too large number gets its
  // own message.
  if (ParseU64(*text, &v) && v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    *error = std::string(reinterpret_cast<const char*>(node->name)) + "@" + name + " \"" + *text +
             "\" is out of range";
    return false;
  }
  if (!ParseU64(*text, &v) || (positive && v == 0)) {
    *error = std::string(reinterpret_cast<const char*>(node->name)) + "@" + name + " \"" + *text +
             "\" is not a " + (positive ? "positive" : "non-negative") + " integer";
    return false;
  }
  *out = v;
  return true;
}

bool ReadTimeline(const xmlNode* timeline, std::vector<TimelineEntry>* out, std::string* error) {
  uint64_t next_t = 0;
  bool open_end = false;  // the previous S repeats until this one's t
  for (xmlNode* s : Children(timeline, "S")) {
    TimelineEntry e;
    std::optional<uint64_t> t, d;
    if (!ReadU64Attr(s, "t", false, &t, error) || !ReadU64Attr(s, "d", true, &d, error)) {
      return false;
    }
    if (!d) {
      *error = "SegmentTimeline S without d";
      return false;
    }
    // After an open-ended entry `next_t` is stale, as its end is unknown, so the next S has to
    // name its own start.
    if (open_end && !t) {
      *error = "SegmentTimeline S after r=-1 without t";
      return false;
    }
    if (const auto r = Attr(s, "r")) {
      if (!ParseI64(*r, &e.r) || e.r < -1) {
        *error = "SegmentTimeline S@r \"" + *r + "\" is not an integer of at least -1";
        return false;
      }
    }
    e.t = t ? *t : next_t;
    e.d = *d;
    // Starts may not decrease. `out` must be empty when the call begins, or its old entries would
    // take part in this check.
    if (!out->empty() && e.t < out->back().t) {
      *error = "SegmentTimeline goes back in time";
      return false;
    }
    open_end = e.r < 0;
    if (!open_end) {
      // `r` counts repeats after the first segment, hence the + 1: t=0, d=4, r=2 makes three
      // segments ending at 12, and a following S without t starts at 12. The 128-bit sum can be
      // compared with the int64 limit before it is narrowed.
      const __int128 end = static_cast<__int128>(e.t) + static_cast<__int128>(e.d) * (e.r + 1);
      if (end > std::numeric_limits<int64_t>::max()) {
        *error = "SegmentTimeline overflows";
        return false;
      }
      next_t = static_cast<uint64_t>(end);
    }
    out->push_back(e);
  }
  return true;
}

// Fields common to the three elements, then the element's own.
bool ReadFields(const xmlNode* node, bool multiple, bool is_template, SegmentFields* f,
                std::string* error) {
  if (!ReadU64Attr(node, "timescale", true, &f->timescale, error) ||
      !ReadU64Attr(node, "presentationTimeOffset", false, &f->presentation_time_offset, error)) {
    return false;
  }
  if (const auto ato = Attr(node, "availabilityTimeOffset")) {
    double v;  // negative: available later than announced
    if (!ParseDouble(*ato, &v)) {
      *error = "availabilityTimeOffset \"" + *ato + "\" is not a number";
      return false;
    }
    f->availability_time_offset = v;
  }
  if (const auto atc = Attr(node, "availabilityTimeComplete")) {
    // Any text other than "false" or "0" counts as true.
    f->availability_time_complete = *atc != "false" && *atc != "0";
  }
  for (const char* name : {"indexRange"}) {
    if (const auto r = Attr(node, name)) {
      ByteRange range;
      if (!ParseRange(*r, &range)) {
        *error = std::string("bad ") + name + " \"" + *r + "\"";
        return false;
      }
      f->index_range = range;
    }
  }
  // Read for all three element kinds. For a SegmentTemplate, the initialization attribute read
  // further down replaces a sourceURL found here.
  if (const xmlNode* init = Child(node, "Initialization")) {
    if (const auto url = Attr(init, "sourceURL")) f->initialization = *url;
    if (const auto r = Attr(init, "range")) {
      ByteRange range;
      if (!ParseRange(*r, &range)) {
        *error = "bad Initialization@range \"" + *r + "\"";
        return false;
      }
      f->initialization_range = range;
    }
  }
  // SegmentBase describes a single segment, so numbering, duration, timeline and URL lists are not
  // read for it.
  if (!multiple) return true;
  // A duration of 0 would make every segment start at the same time.
  if (!ReadU64Attr(node, "duration", true, &f->duration, error) ||
      !ReadU64Attr(node, "startNumber", false, &f->start_number, error)) {
    return false;
  }
  if (const xmlNode* tl = Child(node, "SegmentTimeline")) {
    // An empty timeline is kept: no segments yet, not "none declared".
    std::vector<TimelineEntry> entries;
    if (!ReadTimeline(tl, &entries, error)) return false;
    f->timeline = std::move(entries);
  }
  if (is_template) {
    if (const auto media = Attr(node, "media")) f->media = *media;
    if (const auto init = Attr(node, "initialization")) f->initialization = *init;
    return true;
  }
  std::vector<xmlNode*> urls = Children(node, "SegmentURL");
  // Without any SegmentURL the field stays unset, so the list of the level above is inherited
  // instead of being replaced by an empty one.
  if (!urls.empty()) {
    std::vector<std::pair<std::string, ByteRange>> list;
    list.reserve(urls.size());
    for (xmlNode* u : urls) {
      ByteRange range;
      if (const auto r = Attr(u, "mediaRange")) {
        if (!ParseRange(*r, &range)) {
          *error = "bad SegmentURL@mediaRange \"" + *r + "\"";
          return false;
        }
      }
      // An entry may lack media and carry only a range; the empty string marks that case for
      // ResolveSegmentInfo.
      list.emplace_back(Attr(u, "media").value_or(""), range);
    }
    f->urls = std::move(list);
  }
  return true;
}

// Fills a gap and never merges: a timeline or URL list declared on the lower level replaces the
// parent's completely.
template <typename T>
void Inherit(std::optional<T>* child, const std::optional<T>& parent) {
  if (!*child) *child = parent;
}

// Has to name every member of SegmentFields. One added there but not here would compile, yet
// silently stop being inherited.
void InheritAll(SegmentFields* child, const SegmentFields& parent) {
  Inherit(&child->timescale, parent.timescale);
  Inherit(&child->presentation_time_offset, parent.presentation_time_offset);
  Inherit(&child->duration, parent.duration);
  Inherit(&child->start_number, parent.start_number);
  Inherit(&child->availability_time_offset, parent.availability_time_offset);
  Inherit(&child->availability_time_complete, parent.availability_time_complete);
  Inherit(&child->media, parent.media);
  Inherit(&child->initialization, parent.initialization);
  Inherit(&child->initialization_range, parent.initialization_range);
  Inherit(&child->index_range, parent.index_range);
  Inherit(&child->timeline, parent.timeline);
  Inherit(&child->urls, parent.urls);
}

// Whether every time the representation's addressing yields stays within
// what the engine can compute in.
bool TimesInRange(const SegmentInfo& si, std::string* error) {
  // Works on the magnitude, because the last time minus the offset can be negative and is bounded
  // in that direction too.
  const auto ms = [&si](time_math::Wide units) {
    return time_math::UnitsToMs(units < 0 ? -units : units, si.timescale);
  };
  time_math::Wide last = 0;  // the furthest media time named
  if (!si.timeline.empty()) {
    // An open-ended last entry is counted as one segment, as its real end is not known here:
    // t=100, d=10 gives 150 with r=4 but 110 with r=-1.
    const TimelineEntry& e = si.timeline.back();
    last = static_cast<time_math::Wide>(e.t) +
           static_cast<time_math::Wide>(e.d) * (e.r >= 0 ? e.r + 1 : 1);
  }
  if (ms(static_cast<time_math::Wide>(si.presentation_time_offset)) > time_math::kMaxMediaMs ||
      ms(last - si.presentation_time_offset) > time_math::kMaxMediaMs ||
      ms(static_cast<time_math::Wide>(si.duration)) > time_math::kMaxMediaMs) {
    *error = "segment times out of range (timescale " + std::to_string(si.timescale) + ")";
    return false;
  }
  return true;
}

}  // namespace

// Must be called from the Period downwards, as each call lays one level over the last. It changes
// `levels` in place, so sibling elements each need their own copy of the parent's state. After a
// failure, kinds handled earlier in the loop may already be merged.
bool ReadSegmentLevel(const xmlNode* node, SegmentLevels* levels, std::string* error) {
  struct {
    const char* name;
    SegmentFields SegmentLevels::*fields;
    SegmentInfo::Kind kind;
    bool multiple, is_template;
  } const kKinds[] = {
      {"SegmentBase", &SegmentLevels::base, SegmentInfo::Kind::kBase, false, false},
      {"SegmentList", &SegmentLevels::list, SegmentInfo::Kind::kList, true, false},
      {"SegmentTemplate", &SegmentLevels::templ, SegmentInfo::Kind::kTemplate, true, true},
  };
  // Later entries win when a level (wrongly) declares more than one.
  for (const auto& k : kKinds) {
    const xmlNode* element = Child(node, k.name);
    if (!element) continue;
    if (HasXlink(element)) LOG_INFO("%s: xlink reference ignored, element used as written", k.name);
    SegmentFields fields;
    if (!ReadFields(element, k.multiple, k.is_template, &fields, error)) return false;
    // Inheritance stays within one kind: a SegmentTemplate gets nothing from a SegmentBase above.
    // It must run before the next line overwrites the parent's fields. For example, timescale and
    // media from a Period combine with a startNumber from the AdaptationSet.
    InheritAll(&fields, levels->*k.fields);
    levels->*k.fields = std::move(fields);
    // Set only when an element is present, so a level that declares none keeps the kind of the
    // level above.
    levels->kind = k.kind;
  }
  return true;
}

bool ResolveSegmentInfo(const SegmentLevels& levels, const std::string& base_url,
                        double base_url_ato, SegmentInfo* out, std::string* error) {
  *out = SegmentInfo();
  out->kind = levels.kind;
  const SegmentFields* f = nullptr;
  switch (levels.kind) {
    case SegmentInfo::Kind::kBase:
      f = &levels.base;
      break;
    case SegmentInfo::Kind::kList:
      f = &levels.list;
      break;
    case SegmentInfo::Kind::kTemplate:
      f = &levels.templ;
      break;
    default:
      // No segment element on any level is not an error at this point; the kind stays kNone and
      // only the BaseURL offset is passed on.
      out->availability_time_offset = base_url_ato;
      return true;
  }
  // Defaults are applied only now, after all levels are merged; set earlier, they would look like
  // declared values and block inheritance. The timescale cannot be 0 here, since ReadFields
  // refuses that.
  out->timescale = f->timescale.value_or(1);
  out->presentation_time_offset = f->presentation_time_offset.value_or(0);
  out->duration = f->duration.value_or(0);
  out->start_number = f->start_number.value_or(1);
  // The two offsets add up, so an infinite one on either side makes the sum infinite.
  out->availability_time_offset = base_url_ato + f->availability_time_offset.value_or(0.0);
  out->availability_time_complete = f->availability_time_complete.value_or(true);
  out->initialization_range = f->initialization_range.value_or(ByteRange());
  out->index_range = f->index_range.value_or(ByteRange());
  if (f->timeline) {
    // The flag separates a timeline that is declared but still empty from no timeline at all,
    // which the vector alone cannot show.
    out->has_timeline = true;
    out->timeline = *f->timeline;
  }
  if (!TimesInRange(*out, error)) return false;
  if (levels.kind == SegmentInfo::Kind::kTemplate) {
    // Checked on the merged fields, so a media template from a higher level is enough.
    if (!f->media || f->media->empty()) {
      *error = "SegmentTemplate without media";
      return false;
    }
    std::string reason;
    if (!CheckTemplate(*f->media, &reason) ||
        (f->initialization && !CheckTemplate(*f->initialization, &reason))) {
      *error = "SegmentTemplate: " + reason;
      return false;
    }
    // Both templates are stored as written, not resolved against `base_url`, unlike the URLs of
    // the other two kinds below.
    out->media_template = *f->media;
    out->initialization_template = f->initialization.value_or("");
    return true;
  }
  if (f->initialization) out->initialization_url = ResolveUrl(base_url, *f->initialization);
  if (levels.kind == SegmentInfo::Kind::kList) {
    if (!f->urls || f->urls->empty()) {
      *error = "SegmentList without SegmentURL";
      return false;
    }
    // A lone segment needs no timing, but with several there would be nothing to tell where each
    // one starts.
    if (f->urls->size() > 1 && out->duration == 0 && !out->has_timeline) {
      *error = "SegmentList of several segments without duration or timeline";
      return false;
    }
    out->segment_urls.reserve(f->urls->size());
    for (const auto& u : *f->urls) {
      SegmentUrl s;
      // An absent media stays empty instead of becoming the base URL, so it can still be
      // recognised as not given.
      s.media = u.first.empty() ? std::string() : ResolveUrl(base_url, u.first);
      s.media_range = u.second;
      out->segment_urls.push_back(std::move(s));
    }
  }
  return true;
}

}  // namespace parser_internal
}  // namespace mpd
}  // namespace orvex
