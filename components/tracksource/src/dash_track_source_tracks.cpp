// The track list and stream selection (initial preference and switches).
#include <algorithm>

#include "dash_track_source.h"
#include "orvexcore/caps_util.h"
#include "platform/log.h"
#include "thread_name.h"

namespace orvex {
namespace internal {
namespace {

// Track ids from here up mean side-loaded files: the second one is 1001. SelectTrack tells the two
// kinds apart by this bound alone, so manifest ids must stay below it.
constexpr int kSidecarIdBase = 1000;

// Caps-derived fields of `caps` over the manifest's description in `track`.
void OverlayCaps(const Track& caps, Track* track) {
  // Starts from the caps and then puts back what identifies the track, so id, index, type and
  // language stay the manifest's even after the stream is known.
  Track merged = caps;
  merged.index = track->index;
  merged.id = track->id;
  merged.type = track->type;
  merged.language_code = track->language_code;
  // The larger value wins: a manifest maximum of 1920 stays when the current caps say 1280.
  merged.maxwidth = std::max(track->maxwidth, caps.width);
  merged.maxheight = std::max(track->maxheight, caps.height);
  // A zero numerator means the caps carry no frame rate, so both halves come from the manifest
  // together.
  if (merged.framerate_num == 0) {
    merged.framerate_num = track->framerate_num;
    merged.framerate_den = track->framerate_den;
  }
  *track = std::move(merged);
}

}  // namespace

// Searches the full list by id, so a slot is described with the same index and id that
// GetTrackInfo shows. An unmatched slot gives a default Track.
Track DashTrackSource::DescribeSlotLocked(const Slot& slot) const {
  for (const Track& t : DescribeLocked()) {
    if (slot.entry >= 0 && t.type == slot.type && slot.entry < static_cast<int>(catalog_.size()) &&
        t.id == catalog_[slot.entry].track.id)
      return t;
    if (slot.sidecar >= 0 && t.id == kSidecarIdBase + slot.sidecar) return t;
  }
  return Track();
}

// Needs mutex_ held. Manifest tracks come first, then the side-loaded files, whose subtitle
// indexes carry on from there: after two manifest subtitles the first file has index 2 and id
// 1000.
std::vector<Track> DashTrackSource::DescribeLocked() const {
  std::vector<Track> tracks;
  int subtitles = 0;
  const Slot* sidecar_slot = nullptr;
  for (const auto& s : slots_)
    if (s->sidecar >= 0) sidecar_slot = s.get();
  for (size_t i = 0; i < catalog_.size(); ++i) {
    Track t = catalog_[i].track;
    const Slot* slot = nullptr;
    for (const auto& s : slots_)
      if (s->entry == static_cast<int>(i)) slot = s.get();
    // Until its caps arrive, a selected track is shown active with the manifest's data alone.
    if (slot && slot->has_track) OverlayCaps(slot->caps_track, &t);
    t.active = slot != nullptr;
    if (t.type == kTrackTypeSubtitle) ++subtitles;
    tracks.push_back(std::move(t));
  }
  for (size_t i = 0; i < sidecar_uris_.size(); ++i) {
    Track t;
    const bool active = sidecar_slot && sidecar_slot->sidecar == static_cast<int>(i);
    if (active && sidecar_slot->has_track) t = sidecar_slot->caps_track;
    if (t.mimetype.empty()) t.mimetype = "text/x-raw";
    // Set after the caps copy above, which replaces the whole Track and would overwrite these
    // fields.
    t.type = kTrackTypeSubtitle;
    t.index = subtitles++;
    t.id = kSidecarIdBase + static_cast<int>(i);
    t.active = active;
    tracks.push_back(std::move(t));
  }
  return tracks;
}

std::vector<Track> DashTrackSource::GetTrackInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!prepared_) {
    LOG_ERROR("GetTrackInfo: not prepared, no tracks");
    return {};
  }
  return DescribeLocked();
}

std::vector<_CaptionTracks> DashTrackSource::GetCaptionTrackInfo() {
  LOG_DEBUG("closed captions are not extracted by this source");
  return {};
}

void DashTrackSource::SetPreferredLanguage(
    const std::map<TrackType, std::vector<std::string>>& languages) {
  std::lock_guard<std::mutex> lock(mutex_);
  preferred_languages_ = languages;
  if (prepared_) LOG_WARN("preferred languages apply to the next Prepare");
}

// Swaps the slot of this type under the lock, then starts the new stream outside it. The raw
// pointer stays usable after the move, because only the ownership passes to slots_.
bool DashTrackSource::ReplaceSlot(TrackType type, std::unique_ptr<Slot> slot, int64_t start_ms) {
  Slot* raw = slot.get();
  std::unique_ptr<Slot> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!prepared_) return false;
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      if ((*it)->type == type) {
        old = std::move(*it);
        slots_.erase(it);
        break;
      }
    }
    raw->announce = true;
    raw->settled = true;
    slots_.push_back(std::move(slot));
    if (old) {
      // Stopped on its own thread: its output thread may sit in OnRecv until
      // the player drains it, and a switch must not wait for that.
      Slot* retiring = old.get();
      // The future has to be kept: destroying one from std::async blocks until its task ends,
      // which would make the switch wait for Stop after all.
      retired_.push_back(std::async(std::launch::async, [retiring] {
        internal::NameThisThread("StreamRetire");
        retiring->stream->Stop();
      }));
      // Keeps the old slot alive for the thread above, which holds only a raw pointer to it.
      retired_slots_.push_back(std::move(old));
    }
    // The new stream can run to its own end, which must then be reportable again.
    eos_reported_ = false;
  }
  if (!raw->stream->Start(start_ms)) {
    LOG_ERROR("the new stream of type %d cannot start", type);
    return false;
  }
  return true;
}

// Finds the track and copies what it needs under the lock, then builds the new slot without it.
bool DashTrackSource::SelectTrack(TrackType type, int index, uint64_t time_ms) {
  int entry = -1;
  int sidecar = -1;
  std::string sidecar_url;
  std::shared_ptr<const mpd::Mpd> mpd;
  size_t period = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!prepared_) {
      LOG_ERROR("SelectTrack refused: not prepared");
      return false;
    }
    for (const Track& t : DescribeLocked()) {
      if (t.type != type || t.index != index) continue;
      if (t.id >= kSidecarIdBase) {
        sidecar = t.id - kSidecarIdBase;
        sidecar_url = sidecar_uris_[sidecar];
      } else {
        // The index counts within one type, while the catalog holds all types, so the entry is
        // found by id: audio index 1 may be entry 3.
        for (size_t i = 0; i < catalog_.size(); ++i)
          if (catalog_[i].track.id == t.id) entry = static_cast<int>(i);
      }
      // An active track is left running and time_ms is ignored.
      if (t.active) {
        LOG_INFO("SelectTrack: type %d index %d already active", type, index);
        return true;
      }
    }
    if (entry < 0 && sidecar < 0) {
      LOG_ERROR("SelectTrack refused: no track %d of type %d", index, type);
      return false;
    }
    // Taken under the same lock as the entry, so manifest, period and entry belong together.
    mpd = mpd_;
    period = catalog_period_;
  }
  LOG_INFO("select type %d index %d at %llu ms", type, index,
           static_cast<unsigned long long>(time_ms));
  std::unique_ptr<Slot> slot = MakeSlot(type, entry, sidecar, sidecar_url,
                                        entry >= 0 ? mpd : nullptr, period);
  return ReplaceSlot(type, std::move(slot), static_cast<int64_t>(time_ms));
}

bool DashTrackSource::IsSeamlessSelectable(TrackType, int) {
  // A switch starts a new stream at the given time; the player flushes.
  return false;
}

void DashTrackSource::Flush(TrackType type) {
  // Samples are handed out as they come; nothing is queued here to drop.
  LOG_DEBUG("flush type %d: nothing queued in the source", type);
}

}  // namespace internal
}  // namespace orvex
