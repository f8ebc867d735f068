#ifndef TRACKSOURCE_SRC_MANIFEST_INFO_H_
#define TRACKSOURCE_SRC_MANIFEST_INFO_H_

#include <cstdint>
#include <string>

namespace orvex {
namespace internal {

// What the source needs from the MPD beyond what the demuxer reports:
// presentation type, profiles, the largest video representation, the live
// timing anchors.
struct ManifestInfo {
  bool valid = false;  // well-formed XML with an MPD root
  bool dynamic = false;
  std::string profiles;
  int64_t duration_ms = -1;              // mediaPresentationDuration
  int64_t availability_start_ms = -1;    // availabilityStartTime, ms since the epoch
  int64_t time_shift_buffer_ms = -1;     // timeShiftBufferDepth
  int max_width = 0;                     // largest video representation
  int max_height = 0;
  int video_representations = 0;

  bool IsDvbDash() const { return profiles.find("urn:dvb:dash:profile:dvb-dash") != std::string::npos; }

  // Parses an MPD document; `valid` is false when it is not one.
  static ManifestInfo Parse(const std::string& text);
};

// "PT1H2M3.5S" -> 3723500; -1 when malformed.
int64_t ParseIsoDurationMs(const std::string& text);

}  // namespace internal
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_MANIFEST_INFO_H_
