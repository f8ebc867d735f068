// The track list and stream selection (initial preference and switches).
#include <algorithm>
#include <cctype>
#include <chrono>

#include "dash_pipeline.h"
#include "orvexcore/caps_util.h"
#include "platform/log.h"

namespace orvex {
namespace internal {
namespace {

// Describes the available streams as tracks and turns language preferences or an explicit choice
// into a stream selection for the demuxer. DescribeLocked merges the stream collection with the
// side-loaded subtitles; GetTracks returns its result, and SelectTrack uses it to find the stream
// id behind a type and index. Both ways of choosing end in SendSelection, which records
// requested_ids_ before it sends the event. While requested_ids_ is not empty it outranks
// selected_ids_. DescribeLocked needs mutex_ held, whereas SendSelection must be called without
// it.
TrackType TypeOfStream(GstStream* stream) {
  GstStreamType type = gst_stream_get_stream_type(stream);
  if (type & GST_STREAM_TYPE_VIDEO) return kTrackTypeVideo;
  if (type & GST_STREAM_TYPE_AUDIO) return kTrackTypeAudio;
  if (type & GST_STREAM_TYPE_TEXT) return kTrackTypeSubtitle;
  return kTrackTypeMax;
}

// Returns the tag as the stream carries it, or an empty string when there is none. The tag list
// and the string are owned here and released.
std::string LanguageOf(GstStream* stream) {
  std::string language;
  GstTagList* tags = gst_stream_get_tags(stream);
  gchar* code = nullptr;
  if (tags && gst_tag_list_get_string(tags, GST_TAG_LANGUAGE_CODE, &code)) {
    language = code;
    g_free(code);
  }
  if (tags) gst_tag_list_unref(tags);
  return language;
}

// Two-letter form of common ISO 639-2 codes, so "eng" matches "en".
std::string NormalizeLanguage(std::string code) {
  // Lower case comes first so that "ENG" finds its table entry. The lambda takes unsigned char
  // because tolower is undefined for negative values.
  std::transform(code.begin(), code.end(), code.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Cuts off a region: "pt-BR" becomes "pt", and "eng_US" becomes "eng" and then "en". Without a
  // separator the whole code is kept.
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
  // A code outside the table is returned as it is, so it still matches itself.
  return code;
}

}  // namespace

// The caller must hold mutex_, and the branch pointers in the result may be used only while it
// does. Manifest streams come first, sidecars after them, and both share the subtitle counter:
// with one video, two audio, one text stream and one sidecar, the text stream is subtitle 0 and
// the sidecar subtitle 1.
std::vector<DashPipeline::DescribedTrack> DashPipeline::DescribeLocked() const {
  std::vector<DescribedTrack> tracks;
  int per_type[kTrackTypeMax] = {0, 0, 0};
  // The latest request counts before the demuxer's confirmation does, so a switch shows in the
  // list at once.
  const std::vector<std::string>& active = requested_ids_.empty() ? selected_ids_ : requested_ids_;
  bool sidecar_active = false;
  for (const auto& b : branches_)
    if (b->sidecar) sidecar_active = true;

  // Before a collection is known this loop does nothing, but sidecar tracks are still listed.
  guint n = collection_ ? gst_stream_collection_get_size(collection_) : 0;
  for (guint i = 0; i < n; ++i) {
    GstStream* stream = gst_stream_collection_get_stream(collection_, i);
    TrackType type = TypeOfStream(stream);
    if (type == kTrackTypeMax) continue;
    DescribedTrack d;
    d.stream_id = gst_stream_get_stream_id(stream);
    // Only a branch that already has caps is of use; until then d.branch stays null and the
    // collection's own caps describe the stream.
    for (const auto& b : branches_)
      if (!b->sidecar && b->stream_id == d.stream_id && b->caps) d.branch = b.get();
    Track& t = d.track;
    if (d.branch) {
      caps_util::TrackFromCaps(d.branch->caps, &t);
    } else {
      // Not downloaded yet: what the manifest's codec strings tell.
      GstCaps* caps = gst_stream_get_caps(stream);
      if (caps && !gst_caps_is_empty(caps)) {
        // The copy holds just the first structure, as the stream's caps may list several. It is
        // owned here and released separately from them.
        GstCaps* first = gst_caps_copy_nth(caps, 0);
        caps_util::TrackFromCaps(first, &t);
        gst_caps_unref(first);
      }
      if (caps) gst_caps_unref(caps);
    }
    // Set after TrackFromCaps, so these values win over anything the helper filled in.
    t.type = type;
    t.index = per_type[type]++;
    // The id is the position in the whole collection, so it can have gaps where a stream was
    // skipped, while the index counts without gaps within a type.
    t.id = static_cast<int>(i);
    t.language_code = LanguageOf(stream);
    if (type == kTrackTypeVideo) {
      // The larger value wins: 1920 from the manifest and 1280 from the caps give 1920, and a
      // manifest without sizes falls back to the stream's own.
      t.maxwidth = std::max(manifest_.max_width, t.width);
      t.maxheight = std::max(manifest_.max_height, t.height);
    }
    // Any sidecar takes over the subtitle display, so a manifest subtitle is then shown as
    // inactive even if it is selected.
    t.active = std::find(active.begin(), active.end(), d.stream_id) != active.end() &&
               !(type == kTrackTypeSubtitle && sidecar_active);
    tracks.push_back(std::move(d));
  }
  int sidecar_index = 0;
  int sidecar_total = 0;
  for (const auto& b : branches_)
    if (b->sidecar) ++sidecar_total;
  for (const auto& b : branches_) {
    if (!b->sidecar) continue;
    DescribedTrack d;
    d.branch = b.get();
    Track& t = d.track;
    if (b->caps) caps_util::TrackFromCaps(b->caps, &t);
    if (t.mimetype.empty()) t.mimetype = "text/x-raw";
    t.type = kTrackTypeSubtitle;
    t.index = per_type[kTrackTypeSubtitle]++;
    // The offset sets sidecar ids apart from collection positions. With two files the ids are 1000
    // and 1001, and only the second ends up active, since its count of 2 equals the total.
    t.id = 1000 + sidecar_index;
    t.language_code = b->language;
    // The latest side-loaded file is the one shown.
    t.active = ++sidecar_index == sidecar_total;
    tracks.push_back(std::move(d));
  }
  return tracks;
}

std::vector<Track> DashPipeline::GetTracks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Track> tracks;
  for (auto& d : DescribeLocked()) tracks.push_back(std::move(d.track));
  return tracks;
}

// Makes the initial choice, at most once. Must be called without mutex_, which both this method
// and SendSelection take.
void DashPipeline::ApplyPreferredSelection(GstStreamCollection* collection) {
  std::map<TrackType, std::vector<std::string>> preferred;
  bool sidecar = false;
  // An empty collection may come first; choose once streams are listed.
  if (gst_stream_collection_get_size(collection) == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is set even if no preference turns out to exist, so a later collection does not
    // override a choice made since.
    if (selection_applied_) return;
    selection_applied_ = true;
    preferred = config_.preferred_languages;
    sidecar = !config_.sidecar_uris.empty();
  }
  // A sidecar alone calls for an explicit selection, because the demuxer's default could include a
  // manifest subtitle that should be left out.
  bool any = sidecar;
  for (const auto& p : preferred)
    for (const auto& l : p.second)
      if (!l.empty()) any = true;
  if (!any) return;  // the demuxer's default: the first stream of each type

  std::vector<std::string> ids;
  for (TrackType type : {kTrackTypeVideo, kTrackTypeAudio, kTrackTypeSubtitle}) {
    // A side-loaded subtitle replaces the manifest's.
    if (type == kTrackTypeSubtitle && sidecar) continue;
    // first holds the earliest stream of the type and is the fallback when no language matches.
    std::string first, chosen;
    guint n = gst_stream_collection_get_size(collection);
    for (guint i = 0; i < n && chosen.empty(); ++i) {
      GstStream* stream = gst_stream_collection_get_stream(collection, i);
      if (TypeOfStream(stream) != type) continue;
      std::string id = gst_stream_get_stream_id(stream);
      if (first.empty()) first = id;
    }
    auto it = preferred.find(type);
    if (it != preferred.end()) {
      // The order of the list is the priority. With "fr" and "eng" wanted and streams in "de" and
      // "en", "fr" finds nothing and "eng" then picks the "en" stream.
      for (const auto& wanted : it->second) {
        if (wanted.empty() || !chosen.empty()) continue;
        for (guint i = 0; i < n && chosen.empty(); ++i) {
          GstStream* stream = gst_stream_collection_get_stream(collection, i);
          if (TypeOfStream(stream) == type &&
              NormalizeLanguage(LanguageOf(stream)) == NormalizeLanguage(wanted))
            chosen = gst_stream_get_stream_id(stream);
        }
      }
    }
    if (chosen.empty()) chosen = first;
    // A type without any stream adds nothing to the selection.
    if (!chosen.empty()) ids.push_back(chosen);
  }
  LOG_INFO("initial selection: %zu streams", ids.size());
  if (!ids.empty()) SendSelection(ids);
}

// Storing the ids before sending lets Deliver filter and DescribeLocked report by the new choice
// right away. True means the demuxer accepted the event, not that the switch is complete.
bool DashPipeline::SendSelection(const std::vector<std::string>& ids) {
  GstElement* demux = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!demux_) return false;
    // The reference allows the event to be sent without mutex_, which callbacks set off by the
    // demuxer may need.
    demux = GST_ELEMENT(gst_object_ref(demux_));
    requested_ids_ = ids;
  }
  if (ids.empty()) {
    gst_object_unref(demux);
    LOG_ERROR("refusing an empty stream selection");
    return false;
  }
  GList* list = nullptr;
  // The list only borrows the strings of ids. The event makes its own copies, so freeing the list
  // nodes afterwards is enough.
  for (const auto& id : ids) list = g_list_append(list, const_cast<gchar*>(id.c_str()));
  bool sent = gst_element_send_event(demux, gst_event_new_select_streams(list));
  g_list_free(list);
  gst_object_unref(demux);
  if (!sent) LOG_ERROR("the demuxer refused the stream selection");
  return sent;
}

// Swaps the stream of one type and keeps the others. After the start it returns once the event is
// sent; before the start it also waits for the switch and seeks to time_ms, which can block the
// caller.
bool DashPipeline::SelectTrack(TrackType type, int index, uint64_t time_ms) {
  std::vector<std::string> ids;
  std::string target;
  bool started = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!collection_) {
      LOG_ERROR("SelectTrack refused: streams not known yet");
      return false;
    }
    std::vector<DescribedTrack> tracks = DescribeLocked();
    // Sidecar tracks carry no stream id, so choosing one leaves target empty and is refused below.
    for (const auto& d : tracks)
      if (d.track.type == type && d.track.index == index) target = d.stream_id;
    if (target.empty()) {
      LOG_ERROR("SelectTrack refused: no track %d of type %d%s", index, type,
                type == kTrackTypeSubtitle ? " in the manifest" : "");
      return false;
    }
    // Building on the pending request lets quick switches add up. With "v1" and "a1" requested,
    // choosing the second audio stream removes "a1" and appends "a2". Ids that no track describes
    // are kept.
    ids = requested_ids_.empty() ? selected_ids_ : requested_ids_;
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [&](const std::string& id) {
                               for (const auto& d : tracks)
                                 if (d.stream_id == id) return d.track.type == type;
                               return false;
                             }),
              ids.end());
    ids.push_back(target);
    started = started_;
  }
  LOG_INFO("select type %d index %d (%s) at %llu ms", type, index, target.c_str(),
           static_cast<unsigned long long>(time_ms));
  if (!SendSelection(ids)) return false;
  // Before playback nobody else seeks: drop what the old stream buffered so
  // the new one takes over at once.
  if (!started) {
    // Seeking while the demuxer still reconfigures its outputs trips it up:
    // wait for its confirmation first.
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait releases mutex_, so the confirmation can be recorded meanwhile. After five seconds
    // without one the seek goes ahead; a stop or failure ends the wait early and gives false.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] {
      return stopping_ || failed_ ||
             std::find(selected_ids_.begin(), selected_ids_.end(), target) != selected_ids_.end();
    });
    if (stopping_ || failed_) return false;
    // Unlocked before seeking, because the events that follow a seek take mutex_ in OnSinkEvent.
    lock.unlock();
    return SeekInternal(time_ms);
  }
  return true;
}

}  // namespace internal
}  // namespace orvex
