/*
 * Turns a period's adaptation sets into a list of tracks and picks the one to start with.
 * BuildCatalog classifies each set, fills the codec fields through DescribeFromManifest and then
 * adds numbering, language and maximum size. ChooseInitial searches that list, passing both the
 * preferred and the track languages through NormalizeLanguage so that different spellings compare
 * equal. No state is kept between calls.
 */
#include "track_catalog.h"

#include <algorithm>
#include <cctype>

namespace orvex {
namespace internal {
namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

TrackType TrackTypeOf(const mpd::AdaptationSet& set) {
  switch (set.content_type) {
    case mpd::ContentType::kVideo: return kTrackTypeVideo;
    case mpd::ContentType::kAudio: return kTrackTypeAudio;
    case mpd::ContentType::kText: return kTrackTypeSubtitle;
    // Marks a set that is no playable track; BuildCatalog must drop it before using the type as an
    // array index.
    default: return kTrackTypeMax;
  }
}

// Reads only the first representation, so the set must have at least one. Codec strings are tried
// before the mime type, and fields that the matching branch does not set keep their previous value
// in track.
void DescribeFromManifest(const mpd::AdaptationSet& set, Track* track) {
  const mpd::Representation& rep = set.representations.front();
  const std::string codecs = Lower(rep.codecs);
  const std::string mime = Lower(rep.mime_type.empty() ? set.mime_type : rep.mime_type);
  track->type = TrackTypeOf(set);
  if (StartsWith(codecs, "avc")) {
    track->mimetype = "video/x-h264";
  } else if (StartsWith(codecs, "hvc1") || StartsWith(codecs, "hev1")) {
    track->mimetype = "video/x-h265";
  } else if (StartsWith(codecs, "vp09")) {
    track->mimetype = "video/x-vp9";
  } else if (StartsWith(codecs, "av01")) {
    track->mimetype = "video/x-av1";
  } else if (StartsWith(codecs, "mp4a.40") || StartsWith(codecs, "mp4a.67")) {
    track->mimetype = "audio/mpeg";
    track->version = 4;
  } else if (StartsWith(codecs, "mp4a.6b") || StartsWith(codecs, "mp4a.69")) {
    track->mimetype = "audio/mpeg";
    track->version = 1;
  } else if (codecs == "ac-3") {
    track->mimetype = "audio/x-ac3";
  } else if (codecs == "ec-3") {
    track->mimetype = "audio/x-eac3";
  } else if (codecs == "opus") {
    track->mimetype = "audio/x-opus";
  } else if (codecs == "wvtt" || mime == "text/vtt") {
    track->mimetype = "text/x-raw";
    track->subtitle_format = "webvtt";
  } else if (StartsWith(codecs, "stpp") || codecs == "ttml" || mime == "application/ttml+xml") {
    track->mimetype = "application/ttml+xml";
    track->subtitle_format = "ttml";
  } else {
    // An unknown codec falls back to the lower-cased manifest mime type, which may be empty.
    track->mimetype = mime;
  }
  if (track->type == kTrackTypeVideo) {
    track->width = rep.width;
    track->height = rep.height;
    track->framerate_num = rep.frame_rate_num;
    track->framerate_den = rep.frame_rate_den;
  } else if (track->type == kTrackTypeAudio) {
    track->sample_rate = rep.audio_sampling_rate;
    track->channels = rep.audio_channels;
  }
  // Compared in 64 bits before the cast, so a bandwidth of 3000000000 becomes 2147483647 and not a
  // negative int.
  track->bitrate = static_cast<int>(std::min<uint64_t>(rep.bandwidth, 0x7fffffff));
}

std::vector<CatalogEntry> BuildCatalog(const mpd::Period& period) {
  std::vector<CatalogEntry> catalog;
  int per_type[kTrackTypeMax] = {0, 0, 0};
  for (size_t i = 0; i < period.adaptation_sets.size(); ++i) {
    const mpd::AdaptationSet& set = period.adaptation_sets[i];
    const TrackType type = TrackTypeOf(set);
    if (type == kTrackTypeMax || set.representations.empty()) continue;
    CatalogEntry entry;
    entry.adaptation_index = i;
    DescribeFromManifest(set, &entry.track);
    // The index counts within the type, while the id is the set's position in the period. For
    // video, a skipped set and audio, the audio track gets index 0 and id 2, at catalog position
    // 1.
    entry.track.index = per_type[type]++;
    entry.track.id = static_cast<int>(i);
    entry.track.language_code = set.lang;
    if (type == kTrackTypeVideo) {
      // Starts from the set's declared maximum and raises it to the largest representation, so a
      // missing or too small declaration does no harm. Width and height may come from different
      // representations.
      int w = set.max_width, h = set.max_height;
      for (const auto& r : set.representations) {
        w = std::max(w, r.width);
        h = std::max(h, r.height);
      }
      entry.track.maxwidth = w;
      entry.track.maxheight = h;
    }
    catalog.push_back(std::move(entry));
  }
  return catalog;
}

std::string NormalizeLanguage(std::string code) {
  code = Lower(code);
  // Without a separator find_first_of gives npos and substr keeps the whole code.
  code = code.substr(0, code.find_first_of("-_"));
  static const char* const kPairs[][2] = {
      {"eng", "en"}, {"fra", "fr"}, {"fre", "fr"}, {"deu", "de"}, {"ger", "de"}, {"spa", "es"},
      {"ita", "it"}, {"por", "pt"}, {"nld", "nl"}, {"dut", "nl"}, {"kor", "ko"}, {"jpn", "ja"},
      {"zho", "zh"}, {"chi", "zh"}, {"rus", "ru"}, {"pol", "pl"}, {"swe", "sv"}, {"nor", "no"},
      {"dan", "da"}, {"fin", "fi"}, {"tur", "tr"}, {"ara", "ar"}, {"hin", "hi"}, {"ces", "cs"},
      {"cze", "cs"}, {"ell", "el"}, {"gre", "el"}, {"hun", "hu"}, {"ron", "ro"}, {"rum", "ro"},
  };
  for (const auto& pair : kPairs)
    if (code == pair[0]) return pair[1];
  // A code outside the table is returned lower-cased and without region, so it can still match
  // itself.
  return code;
}

int ChooseInitial(const std::vector<CatalogEntry>& catalog, TrackType type,
                  const std::map<TrackType, std::vector<std::string>>& preferred) {
  auto wanted = preferred.find(type);
  if (wanted != preferred.end()) {
    for (const auto& language : wanted->second) {
      // An empty preference would otherwise match a track without a language.
      if (language.empty()) continue;
      const std::string normal = NormalizeLanguage(language);
      // Preference order outranks catalog order: with "fr" before "en" preferred and tracks en,
      // fr, the result is 1. It is a position in the catalog, not the track's per-type index.
      for (size_t i = 0; i < catalog.size(); ++i)
        if (catalog[i].track.type == type &&
            NormalizeLanguage(catalog[i].track.language_code) == normal)
          return static_cast<int>(i);
    }
  }
  for (size_t i = 0; i < catalog.size(); ++i)
    if (catalog[i].track.type == type) return static_cast<int>(i);
  return -1;
}

}  // namespace internal
}  // namespace orvex
