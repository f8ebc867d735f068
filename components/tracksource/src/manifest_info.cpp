/*
 * Reads an MPD in one pass of GLib's streaming XML parser and collects a few attributes into a
 * ManifestInfo. Parse feeds the text to GMarkup, which calls OnStart and OnEnd for the tags; both
 * work on a ParseState on Parse's stack that points at the result. No element tree is built, so
 * what a Representation needs from its AdaptationSet must be carried in that state.
 */
#include "manifest_info.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvex {
namespace internal {
namespace {

struct ParseState {
  ManifestInfo* info;
  bool saw_mpd = false;
  // The enclosing AdaptationSet's kind, inherited by its representations.
  bool set_is_video = false;
};

// `names` ends with a null pointer and `values` runs parallel to it. The result belongs to the
// parser and is valid just during the callback, so callers copy or convert it at once.
const char* Attr(const gchar** names, const gchar** values, const char* name) {
  for (int i = 0; names[i]; ++i)
    if (std::strcmp(names[i], name) == 0) return values[i];
  return nullptr;
}

// A missing or non-numeric attribute gives 0, which leaves the std::max totals unchanged.
int AttrInt(const gchar** names, const gchar** values, const char* name) {
  const char* v = Attr(names, values, name);
  return v ? std::atoi(v) : 0;
}

bool StartsWith(const char* s, const char* prefix) {
  return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Element names may carry a namespace prefix ("mpd:Representation").
const char* LocalName(const gchar* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

void OnStart(GMarkupParseContext*, const gchar* element, const gchar** names,
             const gchar** values, gpointer data, GError**) {
  auto* state = static_cast<ParseState*>(data);
  ManifestInfo* info = state->info;
  const char* name = LocalName(element);
  if (std::strcmp(name, "MPD") == 0) {
    state->saw_mpd = true;
    const char* type = Attr(names, values, "type");
    info->dynamic = type && std::strcmp(type, "dynamic") == 0;
    if (const char* p = Attr(names, values, "profiles")) info->profiles = p;
    if (const char* d = Attr(names, values, "mediaPresentationDuration"))
      info->duration_ms = ParseIsoDurationMs(d);
    if (const char* t = Attr(names, values, "timeShiftBufferDepth"))
      info->time_shift_buffer_ms = ParseIsoDurationMs(t);
    if (const char* a = Attr(names, values, "availabilityStartTime")) {
      // With no default zone, GLib refuses a time that names none, and the field then keeps its
      // -1.
      GDateTime* dt = g_date_time_new_from_iso8601(a, nullptr);
      if (dt) {
        info->availability_start_ms = g_date_time_to_unix(dt) * 1000 +
                                      g_date_time_get_microsecond(dt) / 1000;
        g_date_time_unref(dt);
      }
    }
  } else if (std::strcmp(name, "AdaptationSet") == 0) {
    const char* content = Attr(names, values, "contentType");
    const char* mime = Attr(names, values, "mimeType");
    state->set_is_video = (content && std::strcmp(content, "video") == 0) ||
                          StartsWith(mime, "video/");
    if (state->set_is_video) {
      info->max_width = std::max(info->max_width, AttrInt(names, values, "maxWidth"));
      info->max_height = std::max(info->max_height, AttrInt(names, values, "maxHeight"));
    }
  } else if (std::strcmp(name, "Representation") == 0) {
    const char* mime = Attr(names, values, "mimeType");
    // A representation's own mimeType decides, and the set's kind counts just when it has none:
    // "audio/mp4" inside a video set is not counted.
    bool video = StartsWith(mime, "video/") || (!mime && state->set_is_video);
    if (video) {
      ++info->video_representations;
      info->max_width = std::max(info->max_width, AttrInt(names, values, "width"));
      info->max_height = std::max(info->max_height, AttrInt(names, values, "height"));
    }
  }
}

void OnEnd(GMarkupParseContext*, const gchar* element, gpointer data, GError**) {
  if (std::strcmp(LocalName(element), "AdaptationSet") == 0)
    static_cast<ParseState*>(data)->set_is_video = false;
}

}  // namespace

// For "PT1H2M3.5S" the sum is 3600 + 120 + 3.5 seconds, giving 3723500. A year counts as 365 days
// and a month as 30.
int64_t ParseIsoDurationMs(const std::string& text) {
  const char* p = text.c_str();
  if (*p != 'P') return -1;
  ++p;
  double total_s = 0;
  bool in_time = false;
  bool any = false;
  while (*p) {
    if (*p == 'T') {
      in_time = true;
      ++p;
      continue;
    }
    char* end = nullptr;
    double value = std::strtod(p, &end);
    // Fails when no number is found or when one has no unit after it, as in "PT5".
    if (end == p || !*end) return -1;
    switch (*end) {
      case 'Y': total_s += value * 365 * 86400; break;
      // 'M' means months before the 'T' and minutes after it: "P1M" is 2592000000 ms, "PT1M" is
      // 60000.
      case 'M': total_s += in_time ? value * 60 : value * 30 * 86400; break;
      case 'W': total_s += value * 7 * 86400; break;
      case 'D': total_s += value * 86400; break;
      case 'H': total_s += value * 3600; break;
      case 'S': total_s += value; break;
      default: return -1;
    }
    any = true;
    p = end + 1;
  }
  // "P" or "PT" alone has no component and counts as malformed. Adding 0.5 rounds to the nearest
  // millisecond.
  return any ? static_cast<int64_t>(total_s * 1000.0 + 0.5) : -1;
}

ManifestInfo ManifestInfo::Parse(const std::string& text) {
  ManifestInfo info;
  ParseState state{&info};
  GMarkupParser parser{};
  parser.start_element = OnStart;
  parser.end_element = OnEnd;
  GMarkupParseContext* context = g_markup_parse_context_new(
      &parser, static_cast<GMarkupParseFlags>(0), &state, nullptr);
  // GMarkup rejects the XML declaration's encoding only if malformed; skip a BOM.
  const char* data = text.c_str();
  gssize size = static_cast<gssize>(text.size());
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    data += 3;
    size -= 3;
  }
  // end_parse reports a document that stops with elements still open, and runs just when the parse
  // itself succeeded.
  bool ok = g_markup_parse_context_parse(context, data, size, nullptr) &&
            g_markup_parse_context_end_parse(context, nullptr);
  g_markup_parse_context_free(context);
  // Values read before a syntax error stay in the result, so callers must look at `valid` first.
  info.valid = ok && state.saw_mpd;
  return info;
}

}  // namespace internal
}  // namespace orvex
