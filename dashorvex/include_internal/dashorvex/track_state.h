#ifndef DASHORVEX_TRACK_STATE_H_
#define DASHORVEX_TRACK_STATE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orvex/orvex.h"
#include "platform/thread_annotations.h"

namespace orvex {

// What the player knows of the tracks and what the application asked for
// them: the track list handed to the renderer, the types the application
// deactivated, the resolution cap, codec types, preferred languages, the
// streaming properties and the buffer configuration.
//
// Threads: the application's (setters and queries), the prepare task (reads
// everything at prepare, writes the track list and the cap), the renderer's
// event thread (reads the track list for its error report).
// Lock: mutex_ protects every member. It is held only to copy in, copy out
// or edit in place; never while a component or a listener is called.
//
// Application settings (properties, buffer configuration, languages, codec
// types, deactivated types) outlive a stream; ResetStream drops what one
// stream's prepare derived (track list, cap, resolution flag, deactivation
// time).
class DTrackState {
 public:
  using Properties = std::map<std::string, std::string>;

  DTrackState() = default;
  DTrackState(const DTrackState&) = delete;
  DTrackState& operator=(const DTrackState&) = delete;

  void ResetStream();

  // ---- Track list ----
  std::vector<Track> Tracks() const;
  void SetTracks(std::vector<Track> tracks);
  // Edits the list in place under the lock; `edit` must not call out.
  void EditTracks(const std::function<void(std::vector<Track>&)>& edit);
  // The distinct types of the active tracks, sorted.
  std::vector<TrackType> ActiveTypes() const;

  // ---- Selection ----
  bool IsDeactivated(TrackType type) const;
  void SetDeactivated(TrackType type, bool deactivated);
  uint64_t DeactivateTimeMs() const;
  void SetDeactivateTimeMs(uint64_t time_ms);
  PlayerCodecType CodecType(TrackType type) const;
  void SetCodecType(TrackType type, PlayerCodecType codec_type);
  std::map<TrackType, std::vector<std::string>> PreferredLanguages() const;
  void SetPreferredLanguages(TrackType type, std::vector<std::string> languages);

  // ---- Resolution cap ----
  // Width and height fixed by the application's cap, 0 x 0 when none.
  void FixedMax(int* width, int* height) const;
  void SetFixedMax(int width, int height);
  unsigned int ResolutionFlag() const;
  void SetResolutionFlag(unsigned int flag);

  // ---- Properties ----
  // Empty when absent.
  std::string Property(const std::string& key) const;
  void SetProperty(const std::string& key, const std::string& value);
  void EraseProperty(const std::string& key);
  Properties AllProperties() const;
  // Edits the map in place under the lock; `edit` must not call out.
  void EditProperties(const std::function<void(Properties&)>& edit);

  // ---- Buffer configuration ----
  std::map<std::string, int> BufferConfig() const;
  // Stores the value; true with the value it replaced in `previous` when the
  // key was already set.
  bool SetBufferConfig(const std::string& key, int value, int* previous);

 private:
  mutable Mutex mutex_;
  std::vector<Track> tracks_ GUARDED_BY(mutex_);
  std::array<bool, kTrackTypeMax> deactivated_ GUARDED_BY(mutex_) = {};
  uint64_t deactivate_time_ms_ GUARDED_BY(mutex_) = 0;
  PlayerCodecType audio_codec_type_ GUARDED_BY(mutex_) = kPlayerCodecTypeHW;
  PlayerCodecType video_codec_type_ GUARDED_BY(mutex_) = kPlayerCodecTypeHW;
  std::map<TrackType, std::vector<std::string>> preferred_languages_ GUARDED_BY(mutex_);
  int fixed_max_width_ GUARDED_BY(mutex_) = 0;
  int fixed_max_height_ GUARDED_BY(mutex_) = 0;
  unsigned int resolution_flag_ GUARDED_BY(mutex_) = 0;
  Properties properties_ GUARDED_BY(mutex_);
  std::map<std::string, int> buffer_config_ GUARDED_BY(mutex_);
};

}  // namespace orvex

#endif  // DASHORVEX_TRACK_STATE_H_
