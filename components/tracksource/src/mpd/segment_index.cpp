/*
 * Turns a representation's addressing (template, URL list, single file or parsed sidx entries)
 * into concrete segment references for a time window. SegmentsInRange chooses how segments are
 * counted and mostly hands runs of equal segments to a Collector, which bisects to the first one
 * in the window, stops at the limits and fills in each URL through Address. Templates go through
 * Expand, whether they are checked up front, used for the initialization segment or used for
 * media. Nothing is kept between calls: a Collector lives for one call and appends to the caller's
 * vector, which is emptied again on failure.
 */
#include "mpd/segment_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "mpd/time_math.h"
#include "mpd/url_resolve.h"
#include "platform/log.h"

namespace orvex {
namespace mpd {
namespace {

using time_math::Wide;

constexpr int kMaxWidth = 32;
// Marks a count or an end that has no known bound. A quarter of the 64-bit range leaves headroom
// for sums such as i + 1 in EndMs.
constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max() / 4;

struct TemplateValues {
  const std::string* representation_id;
  uint64_t number, bandwidth, time;
};

// A printf conversion as packagers write them: "%d", "%05d", "%014lld",
// "%llu". Only a zero flag, a width and an integer length modifier; any
// other conversion (%s, %n, %x) would hand a format from the network to the
// formatter, so the value is always printed by our own "%*llu".
bool ParseFormat(const std::string& format, int* width, bool* zero, std::string* reason) {
  size_t i = 1;  // past '%'
  *zero = i < format.size() && format[i] == '0';
  if (*zero) ++i;
  size_t digits = 0;
  *width = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    if (++digits > 2) break;  // never read an arbitrarily long width
    *width = *width * 10 + (format[i] - '0');
    ++i;
  }
  // The zero flag is already consumed, so "%05d" gives zero = true and width 5, while "%40d"
  // passes the two-digit limit and is refused here because 40 exceeds kMaxWidth.
  if (digits > 2 || *width > kMaxWidth) {
    *reason = "format width too large";
    return false;
  }
  // Longer modifiers must come before their own prefixes: if "l" were tried first, "lld" would
  // lose one letter and the second l would be refused as a conversion.
  for (const char* modifier : {"ll", "l", "j", "z", "t", "hh", "h", "q"}) {
    if (format.compare(i, std::strlen(modifier), modifier) == 0) {
      i += std::strlen(modifier);
      break;
    }
  }
  // The conversion letter has to be the last character, so "%05dx" is refused, and so is a format
  // that ends before its letter. The length test comes first to keep format[i] in bounds.
  if (i + 1 != format.size() || (format[i] != 'd' && format[i] != 'i' && format[i] != 'u')) {
    *reason = "unsupported format";
    return false;
  }
  return true;
}

// One pass serves both the check (values null) and the expansion.
bool Expand(const std::string& templ, const TemplateValues* values, std::string* out,
            std::string* reason) {
  // Built locally and moved out at the end, so a failed expansion leaves the caller's string as it
  // was.
  std::string result;
  size_t pos = 0;
  while (pos < templ.size()) {
    const size_t dollar = templ.find('$', pos);
    if (dollar == std::string::npos) {
      result.append(templ, pos, std::string::npos);
      break;
    }
    result.append(templ, pos, dollar - pos);
    const size_t close = templ.find('$', dollar + 1);
    if (close == std::string::npos) {
      *reason = "unterminated $ in template \"" + templ + "\"";
      return false;
    }
    // For "seg-$Number%05d$.m4s" and number 42, tag is "Number%05d", the name is "Number", the
    // width is 5 and "00042" is appended; pos then stands on ".m4s".
    const std::string tag = templ.substr(dollar + 1, close - dollar - 1);
    pos = close + 1;
    if (tag.empty()) {  // "$$"
      result += '$';
      continue;
    }
    const size_t percent = tag.find('%');
    const std::string name = tag.substr(0, percent);
    int width = 0;
    bool zero = true;  // as printf pads: zeros with the flag, spaces without
    if (percent != std::string::npos && !ParseFormat(tag.substr(percent), &width, &zero, reason)) {
      *reason += " in \"$" + tag + "$\"";
      return false;
    }
    uint64_t value = 0;
    if (name == "RepresentationID") {
      if (percent != std::string::npos) {
        *reason = "a format on $RepresentationID$";
        return false;
      }
      if (values) result += *values->representation_id;
      continue;
    } else if (name == "Number") {
      value = values ? values->number : 0;
    } else if (name == "Bandwidth") {
      value = values ? values->bandwidth : 0;
    } else if (name == "Time") {
      value = values ? values->time : 0;
    } else {
      *reason = "unknown identifier \"$" + tag + "$\"";
      return false;
    }
    // The widest field is 32 characters and a 64-bit value has at most 20 digits, so text and
    // terminator fit.
    char buf[kMaxWidth + 24];
    std::snprintf(buf, sizeof(buf), zero ? "%0*llu" : "%*llu", width,
                  static_cast<unsigned long long>(value));
    result += buf;
  }
  if (out) *out = std::move(result);
  return true;
}

// A run of equal segments: the i-th starts at t0 + i * d.
struct Run {
  uint64_t t0;
  uint64_t d;
  uint64_t count;
  uint64_t first_number;
  size_t first_index;  // position in the whole representation (SegmentList URLs)
};

class Collector {
 public:
  Collector(const Period& period, const Representation& rep, int64_t from_ms, int64_t to_ms,
            size_t max_count, std::vector<SegmentRef>* out)
      : period_(period),
        rep_(rep),
        si_(rep.segments),
        from_ms_(from_ms),
        max_count_(max_count),
        out_(out) {
    // start_limit_ is exclusive, end_limit_ inclusive. In a period of 0 to 10000 ms with to_ms
    // 6000, a segment from 4000 to 8000 counts when static, since it starts before 6000, but not
    // when live, since it ends later.
    const int64_t period_end = PeriodEndMs();
    // Static: a segment counts when it starts before the window's end.
    // Live: only when it is complete by then.
    start_limit_ = period.dynamic ? period_end : std::min(to_ms, period_end);
    end_limit_ = period.dynamic ? to_ms : std::numeric_limits<int64_t>::max();
  }

  bool Full() const { return out_->size() >= max_count_; }

  int64_t PeriodEndMs() const {
    if (period_.duration_ms < 0) return std::numeric_limits<int64_t>::max();
    return time_math::Saturate(static_cast<Wide>(period_.start_ms) + period_.duration_ms);
  }

  // Period end as media time, or kUnbounded.
  uint64_t PeriodEndUnits() const {
    if (period_.duration_ms < 0) return kUnbounded;
    // Rounded up so that a period ending inside a unit still covers it: 1001 ms at timescale 90 is
    // 90.09 units, which gives 91 past the offset.
    const Wide units =
        si_.presentation_time_offset +
        time_math::DivCeil(static_cast<Wide>(period_.duration_ms) * si_.timescale, 1000);
    return units >= kUnbounded ? kUnbounded : static_cast<uint64_t>(units);
  }

  // Computed from the run's origin instead of by adding rounded durations, so rounding errors do
  // not build up. At timescale 48000 with d 96256, the starts are 0, 2005 and 4011 ms from the
  // origin, and the first two segments last 2005 and 2006 ms without a gap.
  int64_t StartMs(const Run& run, uint64_t i) const {
    return Ms(static_cast<Wide>(run.t0) + static_cast<Wide>(i) * run.d);
  }
  int64_t EndMs(const Run& run, uint64_t i) const { return StartMs(run, i + 1); }

  // Adds the run's segments that fall in the window; false on a bad template.
  bool AddRun(const Run& run) {
    // True means there is nothing to add, not that something failed.
    if (run.count == 0 || run.d == 0 || Full()) return true;
    // First segment ending after from_ms, by bisection: never a walk over
    // segments outside the window, however many a manifest declares.
    uint64_t lo = 0, hi = run.count;
    // Ends grow with the index, which bisection needs. With segments of 2000 ms from 0 and from_ms
    // 5000, the ends are 2000, 4000 and 6000, so lo settles on 2. When no segment ends after
    // from_ms, lo equals count and the next loop adds nothing.
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (EndMs(run, mid) > from_ms_) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    for (uint64_t i = lo; i < run.count && !Full(); ++i) {
      const int64_t start = StartMs(run, i);
      const int64_t end = EndMs(run, i);
      // Later segments start and end later still, so the first one past a limit ends the run.
      if (start >= start_limit_ || end > end_limit_) break;
      SegmentRef ref;
      ref.number = run.first_number + i;
      ref.media_time = run.t0 + i * run.d;
      ref.media_duration = run.d;
      ref.start_ms = start;
      ref.duration_ms = end - start;
      if (!Address(run.first_index + i, &ref)) return false;
      out_->push_back(std::move(ref));
    }
    return true;
  }

  // One segment for the whole period (a plain file, or a template without
  // duration or timeline).
  bool AddWhole() {
    const int64_t end = PeriodEndMs();
    const bool known = period_.duration_ms >= 0;
    // An unknown end counts as the largest time: it skips the from_ms test, but lies beyond a live
    // to_ms below that maximum, so a live file of unknown length yields no segment.
    if (Full() || period_.start_ms >= start_limit_ || (known && end <= from_ms_) ||
        (known ? end : std::numeric_limits<int64_t>::max()) > end_limit_) {
      return true;
    }
    SegmentRef ref;
    ref.number = si_.start_number;
    ref.media_time = si_.presentation_time_offset;
    ref.start_ms = period_.start_ms;
    ref.duration_ms = known ? period_.duration_ms : 0;
    ref.media_duration = known ? static_cast<uint64_t>(time_math::DivRound(
                                     static_cast<Wide>(period_.duration_ms) * si_.timescale, 1000))
                               : 0;
    if (!Address(0, &ref)) return false;
    out_->push_back(std::move(ref));
    return true;
  }

 private:
  int64_t Ms(Wide t) const {
    // The offset may exceed t, so the difference is taken in signed 128 bits and can give a time
    // before the period start.
    return time_math::Saturate(
        static_cast<Wide>(period_.start_ms) +
        time_math::UnitsToMs(t - static_cast<Wide>(si_.presentation_time_offset), si_.timescale));
  }

  bool Address(size_t index, SegmentRef* ref) const {
    switch (si_.kind) {
      case SegmentInfo::Kind::kTemplate: {
        const TemplateValues values{&rep_.id, ref->number, rep_.bandwidth, ref->media_time};
        std::string path, reason;
        if (!Expand(si_.media_template, &values, &path, &reason)) {
          LOG_ERROR("representation %s: %s", rep_.id.c_str(), reason.c_str());
          return false;
        }
        ref->url = ResolveUrl(rep_.base_url, path);
        return true;
      }
      case SegmentInfo::Kind::kList: {
        // There is no bounds check here: callers cap the count at segment_urls.size(), or pass
        // index 0 for a list of exactly one entry.
        const SegmentUrl& u = si_.segment_urls[index];
        ref->url = u.media.empty() ? rep_.base_url : u.media;
        ref->range = u.media_range;
        return true;
      }
      default:
        ref->url = rep_.base_url;
        return true;
    }
  }

  const Period& period_;
  const Representation& rep_;
  const SegmentInfo& si_;
  const int64_t from_ms_;
  const size_t max_count_;
  std::vector<SegmentRef>* out_;
  int64_t start_limit_;
  int64_t end_limit_;
};

// Splits a SegmentTimeline into runs; `limit` caps the total (list size).
bool AddTimeline(Collector* c, const SegmentInfo& si, uint64_t limit) {
  uint64_t number = si.start_number;
  uint64_t index = 0;
  const std::vector<TimelineEntry>& tl = si.timeline;
  for (size_t j = 0; j < tl.size() && index < limit && !c->Full(); ++j) {
    const TimelineEntry& s = tl[j];
    // A zero duration would divide by zero below, so the timeline is rejected and SegmentsInRange
    // drops what was already collected.
    if (s.d == 0) return false;
    uint64_t count;
    if (s.r >= 0) {
      // r counts the repeats after the first segment, so r = 2 means three segments.
      count = static_cast<uint64_t>(s.r) + 1;
    } else {
      // Repeats until the next S, the period end, or (live) the window end,
      // which the collector enforces.
      const uint64_t until = j + 1 < tl.size() ? tl[j + 1].t : c->PeriodEndUnits();
      if (until >= kUnbounded) {
        count = kUnbounded;
      } else {
        // With t 1000, d 400 and the next entry at 2000, 1000 / 400 rounds up to 3, the last
        // segment reaching past the next start. The comparison keeps the unsigned subtraction from
        // wrapping when the next entry is not later.
        count = until > s.t ? static_cast<uint64_t>(time_math::DivCeil(until - s.t, s.d)) : 0;
      }
    }
    count = std::min(count, limit - index);
    if (!c->AddRun(Run{s.t, s.d, count, number, static_cast<size_t>(index)})) return false;
    // Advances by the whole run, including segments outside the window, so later entries keep
    // their right numbers and list positions.
    number += count;
    index += count;
  }
  return true;
}

}  // namespace

bool CheckTemplate(const std::string& templ, std::string* reason) {
  std::string ignored;
  return Expand(templ, nullptr, nullptr, reason ? reason : &ignored);
}

bool ExpandTemplate(const std::string& templ, const std::string& representation_id, uint64_t number,
                    uint64_t bandwidth, uint64_t time, std::string* out) {
  const TemplateValues values{&representation_id, number, bandwidth, time};
  std::string reason;
  return Expand(templ, &values, out, &reason);
}

bool InitializationSegment(const Representation& rep, SegmentRef* out) {
  *out = SegmentRef();
  const SegmentInfo& si = rep.segments;
  out->number = si.start_number;
  out->media_time = si.presentation_time_offset;
  switch (si.kind) {
    case SegmentInfo::Kind::kTemplate: {
      // Having no initialization segment is a success with an empty url.
      if (si.initialization_template.empty()) return true;
      std::string path;
      if (!ExpandTemplate(si.initialization_template, rep.id, si.start_number, rep.bandwidth,
                          si.presentation_time_offset, &path)) {
        return false;
      }
      out->url = ResolveUrl(rep.base_url, path);
      return true;
    }
    case SegmentInfo::Kind::kList:
    case SegmentInfo::Kind::kBase:
      out->range = si.initialization_range;
      if (!si.initialization_url.empty()) {
        out->url = si.initialization_url;
      } else if (si.initialization_range.valid()) {
        out->url = rep.base_url;  // init bytes inside the media file
      }
      return true;
    default:
      return true;
  }
}

bool SegmentsInRange(const Period& period, const Representation& rep, int64_t from_ms,
                     int64_t to_ms, size_t max_count, std::vector<SegmentRef>* out,
                     const std::vector<SegmentRef>* sidx_segments) {
  out->clear();
  const SegmentInfo& si = rep.segments;
  // An empty window or a max_count of 0 is a valid request with no result. Only timescale 0 is a
  // failure, because the conversion to ms divides by it.
  if (si.timescale == 0 || to_ms <= from_ms || max_count == 0) return si.timescale != 0;
  out->reserve(std::min<size_t>(max_count, 256));
  Collector c(period, rep, from_ms, to_ms, max_count, out);
  bool ok = true;
  switch (si.kind) {
    case SegmentInfo::Kind::kTemplate:
      if (si.has_timeline || !si.timeline.empty()) {  // an empty timeline: none yet
        ok = AddTimeline(&c, si, kUnbounded);
      } else if (si.duration > 0) {
        const uint64_t end = c.PeriodEndUnits();
        // A 10000 ms period at timescale 1000 with duration 4000 gives 3 segments, the last
        // starting at 8000. Without a known period end, the Collector's window limits and
        // max_count do the stopping.
        const uint64_t count =
            end >= kUnbounded
                ? kUnbounded
                : static_cast<uint64_t>(time_math::DivCeil(
                      static_cast<Wide>(end) - si.presentation_time_offset, si.duration));
        ok = c.AddRun(Run{si.presentation_time_offset, si.duration, count, si.start_number, 0});
      } else {
        ok = c.AddWhole();
      }
      break;
    case SegmentInfo::Kind::kList:
      if (si.segment_urls.empty()) break;
      if (si.has_timeline || !si.timeline.empty()) {
        ok = AddTimeline(&c, si, si.segment_urls.size());
      } else if (si.duration > 0) {
        ok = c.AddRun(Run{si.presentation_time_offset, si.duration, si.segment_urls.size(),
                          si.start_number, 0});
      } else if (si.segment_urls.size() == 1) {
        ok = c.AddWhole();
      } else {
        ok = false;  // several segments and no way to time them
      }
      break;
    case SegmentInfo::Kind::kBase:
      if (sidx_segments) {
        for (const SegmentRef& s : *sidx_segments) {
          if (out->size() >= max_count) break;
          const int64_t end = s.start_ms + s.duration_ms;
          if (end <= from_ms) continue;
          // These entries are timed already, so the window tests are made here rather than in
          // AddRun. Leaving the loop at the first entry past a limit relies on time order.
          if (s.start_ms >= c.PeriodEndMs() || (!period.dynamic && s.start_ms >= to_ms) ||
              (period.dynamic && end > to_ms)) {
            break;
          }
          out->push_back(s);
        }
      } else if (!si.index_range.valid()) {
        // With an index range but no sidx_segments, this is not reached: out stays empty and the
        // result is still true.
        ok = c.AddWhole();
      }
      break;
    default:
      if (!rep.base_url.empty()) ok = c.AddWhole();
      break;
  }
  if (!ok) out->clear();
  return ok;
}

}  // namespace mpd
}  // namespace orvex
