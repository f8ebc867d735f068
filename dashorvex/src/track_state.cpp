/*
 * Holds the track list, per-type flags and codec choices, language preferences, properties and
 * buffer settings that the player's threads share. One mutex guards them all, and readers get
 * copies that later changes do not touch. The two edit calls run a caller's function on the live
 * data under that mutex, so a read and the write based on it cannot be split by another thread.
 */
#include "dashorvex/track_state.h"

#include <algorithm>
#include <utility>

#include "orvexcore/track_util.h"

namespace orvex {

namespace {
// Guards the array index below: kTrackTypeMax is one past the last valid type.
bool IsKnownType(TrackType type) { return type >= kTrackTypeAudio && type < kTrackTypeMax; }
}  // namespace

// Clears only what belongs to one stream. Deactivated types, codec types, languages, properties
// and buffer settings carry over to the next.
void DTrackState::ResetStream() {
  std::vector<Track> tracks;  // destroyed outside the lock
  MutexLock lock(mutex_);
  tracks.swap(tracks_);
  deactivate_time_ms_ = 0;
  fixed_max_width_ = 0;
  fixed_max_height_ = 0;
  resolution_flag_ = 0;
}

std::vector<Track> DTrackState::Tracks() const {
  MutexLock lock(mutex_);
  return tracks_;
}

void DTrackState::SetTracks(std::vector<Track> tracks) {
  MutexLock lock(mutex_);
  // The old list ends up in the parameter, which is destroyed after the lock is released.
  tracks_.swap(tracks);
}

void DTrackState::EditTracks(const std::function<void(std::vector<Track>&)>& edit) {
  MutexLock lock(mutex_);
  edit(tracks_);
}

// Gives each active type once, in enum order: active tracks of video, audio and audio yield audio,
// video. Tracks typed kTrackTypeMax are left out, and a failed lookup gives an empty list.
std::vector<TrackType> DTrackState::ActiveTypes() const {
  std::vector<Track> active;
  {
    MutexLock lock(mutex_);
    if (!track_util::GetActiveTrackList(tracks_, active)) return {};
  }
  std::vector<TrackType> types;
  for (const Track& t : active) {
    if (t.type != kTrackTypeMax) types.push_back(t.type);
  }
  // std::unique removes only adjacent duplicates, so the sort has to come first.
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  return types;
}

bool DTrackState::IsDeactivated(TrackType type) const {
  MutexLock lock(mutex_);
  return IsKnownType(type) && deactivated_[type];
}

void DTrackState::SetDeactivated(TrackType type, bool deactivated) {
  // An unknown type is ignored here and reads as not deactivated above.
  if (!IsKnownType(type)) return;
  MutexLock lock(mutex_);
  deactivated_[type] = deactivated;
}

uint64_t DTrackState::DeactivateTimeMs() const {
  MutexLock lock(mutex_);
  return deactivate_time_ms_;
}

void DTrackState::SetDeactivateTimeMs(uint64_t time_ms) {
  MutexLock lock(mutex_);
  deactivate_time_ms_ = time_ms;
}

PlayerCodecType DTrackState::CodecType(TrackType type) const {
  MutexLock lock(mutex_);
  // Any type other than audio reads the video codec, whereas the setter ignores types that are
  // neither.
  return type == kTrackTypeAudio ? audio_codec_type_ : video_codec_type_;
}

void DTrackState::SetCodecType(TrackType type, PlayerCodecType codec_type) {
  MutexLock lock(mutex_);
  if (type == kTrackTypeAudio) audio_codec_type_ = codec_type;
  if (type == kTrackTypeVideo) video_codec_type_ = codec_type;
}

std::map<TrackType, std::vector<std::string>> DTrackState::PreferredLanguages() const {
  MutexLock lock(mutex_);
  return preferred_languages_;
}

void DTrackState::SetPreferredLanguages(TrackType type, std::vector<std::string> languages) {
  MutexLock lock(mutex_);
  // Replaces the whole list for this type rather than adding to it.
  preferred_languages_[type] = std::move(languages);
}

// Both values are read under one lock, so the width and height come from the same SetFixedMax call
// or reset.
void DTrackState::FixedMax(int* width, int* height) const {
  MutexLock lock(mutex_);
  *width = fixed_max_width_;
  *height = fixed_max_height_;
}

void DTrackState::SetFixedMax(int width, int height) {
  MutexLock lock(mutex_);
  fixed_max_width_ = width;
  fixed_max_height_ = height;
}

unsigned int DTrackState::ResolutionFlag() const {
  MutexLock lock(mutex_);
  return resolution_flag_;
}

void DTrackState::SetResolutionFlag(unsigned int flag) {
  MutexLock lock(mutex_);
  resolution_flag_ = flag;
}

std::string DTrackState::Property(const std::string& key) const {
  MutexLock lock(mutex_);
  auto it = properties_.find(key);
  // A missing key and a key stored with an empty value look the same to the caller; AllProperties
  // tells them apart.
  return it == properties_.end() ? std::string() : it->second;
}

void DTrackState::SetProperty(const std::string& key, const std::string& value) {
  MutexLock lock(mutex_);
  properties_[key] = value;
}

void DTrackState::EraseProperty(const std::string& key) {
  MutexLock lock(mutex_);
  properties_.erase(key);
}

DTrackState::Properties DTrackState::AllProperties() const {
  MutexLock lock(mutex_);
  return properties_;
}

void DTrackState::EditProperties(const std::function<void(Properties&)>& edit) {
  MutexLock lock(mutex_);
  edit(properties_);
}

std::map<std::string, int> DTrackState::BufferConfig() const {
  MutexLock lock(mutex_);
  return buffer_config_;
}

// Returns whether the key already had a value. Setting a new key to 5 returns false and leaves
// *previous untouched; setting it to 8 next returns true with *previous at 5. A null previous
// skips the report.
bool DTrackState::SetBufferConfig(const std::string& key, int value, int* previous) {
  MutexLock lock(mutex_);
  auto found = buffer_config_.find(key);
  if (found == buffer_config_.end()) {
    buffer_config_.emplace(key, value);
    return false;
  }
  if (previous) *previous = found->second;
  found->second = value;
  return true;
}

}  // namespace orvex
