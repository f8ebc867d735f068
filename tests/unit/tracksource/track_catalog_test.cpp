/*
 * Checks how the adaptation sets of a period become the list of tracks offered to the application,
 * and how the initial track of a type is chosen from that list. The catalog is built first; the
 * choice then walks the preferred languages in order, comparing them in a normalised form, and
 * answers with a position in the catalog.
 */
#include "track_catalog.h"

#include <gtest/gtest.h>

namespace orvex {
namespace internal {
namespace {

// By default the set gets one representation of size 0x0, which suits audio and text. Frame rate
// and sampling rate are filled in for every type.
mpd::AdaptationSet Set(mpd::ContentType type, const std::string& codecs, const std::string& lang,
                       std::vector<std::pair<int, int>> sizes = {{0, 0}}) {
  mpd::AdaptationSet set;
  set.content_type = type;
  set.lang = lang;
  for (const auto& size : sizes) {
    mpd::Representation rep;
    rep.codecs = codecs;
    rep.width = size.first;
    rep.height = size.second;
    rep.frame_rate_num = 25;
    rep.audio_sampling_rate = 48000;
    set.representations.push_back(rep);
  }
  return set;
}

TEST(TrackCatalogTest, OneTrackPerAdaptationSetIndexedPerTypeInDocumentOrder) {
  mpd::Period period;
  period.adaptation_sets.push_back(Set(mpd::ContentType::kAudio, "mp4a.40.2", "eng"));
  period.adaptation_sets.push_back(
      Set(mpd::ContentType::kVideo, "avc1.4d401e", "", {{320, 180}, {1280, 720}}));
  // Only the maximum width is declared on the set. It wins over the largest representation, 1280,
  // while the height falls back to the largest one found, 720.
  period.adaptation_sets.back().max_width = 1920;
  period.adaptation_sets.push_back(Set(mpd::ContentType::kUnknown, "xyz", ""));
  period.adaptation_sets.push_back(Set(mpd::ContentType::kAudio, "ec-3", "fra"));
  period.adaptation_sets.push_back(Set(mpd::ContentType::kText, "wvtt", "en"));

  std::vector<CatalogEntry> catalog = BuildCatalog(period);
  ASSERT_EQ(catalog.size(), 4u) << "the unknown kind is not a track";
  const Track& english = catalog[0].track;
  EXPECT_EQ(english.type, kTrackTypeAudio);
  EXPECT_EQ(english.index, 0);
  EXPECT_EQ(english.mimetype, "audio/mpeg");
  EXPECT_EQ(english.version, 4);
  EXPECT_EQ(english.sample_rate, 48000);
  EXPECT_EQ(english.language_code, "eng");
  const Track& video = catalog[1].track;
  EXPECT_EQ(video.type, kTrackTypeVideo);
  EXPECT_EQ(video.index, 0);
  EXPECT_EQ(video.mimetype, "video/x-h264");
  EXPECT_EQ(video.width, 320) << "described from its first representation";
  EXPECT_EQ(video.maxwidth, 1920);
  EXPECT_EQ(video.maxheight, 720);
  EXPECT_EQ(catalog[2].track.index, 1);
  EXPECT_EQ(catalog[2].track.mimetype, "audio/x-eac3");
  // Counts every set of the period, including the unknown one at 2 that gives no track, so it can
  // differ from the catalog position. The track's own index counts only tracks of its type, which
  // makes this the second audio track, 1.
  EXPECT_EQ(catalog[2].adaptation_index, 3u);
  EXPECT_EQ(catalog[3].track.type, kTrackTypeSubtitle);
  EXPECT_EQ(catalog[3].track.subtitle_format, "webvtt");
  for (size_t i = 1; i < catalog.size(); ++i)
    EXPECT_NE(catalog[i].track.id, catalog[i - 1].track.id);
}

TEST(TrackCatalogTest, LanguagesMatchAcrossCodeFormsAndPreferencesChooseInOrder) {
  struct Norm {
    const char* code;
    const char* normal;
  } norms[] = {{"eng", "en"}, {"EN-gb", "en"}, {"fre", "fr"}, {"fra", "fr"}, {"pt_BR", "pt"},
               {"", ""},      {"xx", "xx"}};
  // Two- and three-letter codes meet in one short form, with region and case dropped; both
  // three-letter codes for French give fr. An unknown code passes through unchanged.
  for (const auto& n : norms) EXPECT_EQ(NormalizeLanguage(n.code), n.normal) << n.code;

  mpd::Period period;
  period.adaptation_sets.push_back(Set(mpd::ContentType::kAudio, "mp4a.40.2", "eng"));
  period.adaptation_sets.push_back(Set(mpd::ContentType::kAudio, "mp4a.40.2", "fra"));
  period.adaptation_sets.push_back(Set(mpd::ContentType::kVideo, "avc1", ""));
  std::vector<CatalogEntry> catalog = BuildCatalog(period);
  struct Case {
    std::vector<std::string> preferred;
    int expected;
  } cases[] = {{{}, 0}, {{"de", "fr"}, 1}, {{"", "en"}, 0}, {{"ja"}, 0}, {{"fr", "en"}, 1}};
  // For de then fr, nothing is German, so French at 1 is taken. An empty preference matches
  // nothing and is passed over, and ja alone falls back to the first audio track. With fr before
  // en, the order of preference beats the order of the catalog.
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseInitial(catalog, kTrackTypeAudio, {{kTrackTypeAudio, c.preferred}}),
              c.expected);
  }
  // The result is the catalog position, 2, not the video track's index within its type. A type
  // without tracks gives -1.
  EXPECT_EQ(ChooseInitial(catalog, kTrackTypeVideo, {}), 2);
  EXPECT_EQ(ChooseInitial(catalog, kTrackTypeSubtitle, {}), -1);
}

}  // namespace
}  // namespace internal
}  // namespace orvex
