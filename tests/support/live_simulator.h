#ifndef TESTS_SUPPORT_LIVE_SIMULATOR_H_
#define TESTS_SUPPORT_LIVE_SIMULATOR_H_

// A live DASH server on 127.0.0.1 for tests: it republishes the committed
// segments of fixtures/dash/long as wall-clock time passes.
//
//   orvex::testing::LiveSimulator live;          // $Number$, http-iso clock
//   ASSERT_TRUE(live.Start());
//   source->AddSource(SourceType::kDash, live.ManifestUrl(), {}, 0);
//   ...
//   live.Stop();   // also done by the destructor
//
// The timeline:
// - Start() picks availabilityStartTime (AST, whole seconds) so that the
//   live edge (server now - AST) is `edge_at_start` into the fixture. The
//   fixture's segment k (from 0) has media time 2k s (its tfdt), which is
//   exactly its place on the live timeline (Period start 0, no
//   presentationTimeOffset), so no segment needs rewriting.
// - Segment k is served from AST + end(k) - availabilityTimeOffset on
//   (end(k) = (k + 1) * 2 s with $Number$, the real end with
//   SegmentTimeline); before that it answers 404, and once it has left the
//   time-shift window by more than a segment it answers 404 again.
// - The server's clock (its /time and its Date headers) is the local clock
//   plus `clock_offset`: a client that reads the clock from the UTCTiming
//   element (pointing at this server's /time) finds the live edge; one that
//   trusts its own clock is off by the offset.
// - The content ends with the fixture (48 s of media): the session lasts at
//   most 48 s - edge_at_start; after that nothing new is published and the
//   manifest stays dynamic.
// Threads: one publisher thread, which re-renders the manifest and the
// clock and publishes or withdraws segments every tick (kTick), plus the
// HttpServer's own. The served clock and availability are thus at most one
// tick stale. Stop() and the destructor join everything. All methods are
// thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace orvex {
namespace testing {

class LiveSimulator {
 public:
  enum class Addressing { kNumber, kTimeline };
  enum class UtcTiming { kHttpIso, kHttpXsdate };
  struct ServiceDescription {
    int64_t target_latency_ms = 3000;
    int64_t min_latency_ms = 2000;
    int64_t max_latency_ms = 6000;
    double min_rate = 0.9;
    double max_rate = 1.5;
  };
  struct Options {
    Addressing addressing = Addressing::kNumber;
    UtcTiming utc_timing = UtcTiming::kHttpIso;
    std::chrono::milliseconds edge_at_start{12000};
    std::chrono::milliseconds time_shift_buffer_depth{10000};
    std::chrono::milliseconds minimum_update_period{2000};
    std::chrono::milliseconds suggested_presentation_delay{4000};
    std::chrono::milliseconds clock_offset{0};
    // Written on every SegmentTemplate when > 0 (seconds).
    double availability_time_offset = 0;
    bool with_service_description = false;
    ServiceDescription service_description;
    // $Number$ only: from when the live edge is a segment short of this
    // media time (0: never), the manifest ends the first period there and
    // adds a second one with the same sets (segment numbers and media times
    // continue; presentationTimeOffset makes them its own).
    std::chrono::milliseconds new_period_at{0};
    // Written as the first <Location> when not empty, followed by one naming
    // this simulator's own manifest (a refresh must move on to it).
    std::string first_location;
  };

  static constexpr int64_t kSegmentMs = 2000;
  static constexpr std::chrono::milliseconds kTick{50};

  LiveSimulator();
  explicit LiveSimulator(Options options);
  ~LiveSimulator();
  LiveSimulator(const LiveSimulator&) = delete;
  LiveSimulator& operator=(const LiveSimulator&) = delete;

  // Loads the fixture, starts the server and the publisher; false (with a
  // message on stderr) on failure.
  bool Start();
  // Idempotent; joins every thread.
  void Stop();

  // http://127.0.0.1:<port>/live/manifest.mpd
  std::string ManifestUrl() const;
  static constexpr const char* kManifestPath = "/live/manifest.mpd";
  static constexpr const char* kTimePath = "/time";

  // Server clock, ms since the epoch.
  int64_t ServerNowMs() const;
  // availabilityStartTime, ms since the epoch (valid after Start).
  int64_t AvailabilityStartMs() const;
  // Server now - AST: the media time of the live edge.
  int64_t LiveEdgeMs() const;
  // Media time at which the fixture runs out.
  int64_t ContentEndMs() const;
  const Options& options() const { return options_; }

  // The publisher stops: nothing after the current live edge is published,
  // the timeline stops growing. `as_static`: the manifest then turns static
  // (mediaPresentationDuration = the end of what was published), as a
  // packager ending its session writes it.
  void StopPublishing(bool as_static);
  // The manifest served stays as it is now (a stalled packager or a
  // caching proxy) until released; segments go on being published.
  void HoldManifest(bool hold);

  size_t ManifestRequests() const;
  size_t TimeRequests() const;
  // For faults on top of the live timeline.
  HttpServer& server() { return *server_; }

 private:
  struct Segment {
    std::string path;  // URL path
    std::string bytes;
    int64_t start = 0;  // in the representation's timescale
    int64_t duration = 0;
    bool published = false;
    bool withdrawn = false;
  };
  struct Representation {
    std::string id;
    std::string content_type;  // "video" / "audio"
    std::string lang;
    std::string attributes;  // mimeType, codecs, bandwidth, sizes: as in the fixture
    std::string extra;       // child elements such as AudioChannelConfiguration
    int64_t timescale = 1;
    std::string init_path;
    std::string init_bytes;
    std::vector<Segment> segments;
  };

  bool LoadFixture();
  void PublishLoop();
  void PublishOnce(int64_t now_ms);
  std::string RenderManifest(int64_t now_ms) const;
  // `period_start_ms` > 0: the template of the period starting there.
  std::string RenderTemplate(const Representation& rep, int64_t now_ms,
                             int64_t period_start_ms = 0) const;
  std::string RenderPeriod(int64_t now_ms, int id, int64_t start_ms, int64_t duration_ms) const;
  int64_t SegmentEndMs(const Representation& rep, size_t k) const;
  // The newest media time published: the live edge, or where it stopped.
  int64_t PublishedEdgeMs(int64_t now_ms) const;
  int64_t LocalNowMs() const;

  const Options options_;
  const std::string fixture_dir_;
  std::unique_ptr<HttpServer> server_;
  // Written by Start before the publisher runs; read-only afterwards.
  int64_t ast_ms_ = 0;
  int64_t content_end_ms_ = 0;

  // Protects the publication flags in reps_, the publisher's stop and hold
// state, running_ and stopping_; the
  // publisher waits on stop_cv_. The server's setters may be called under
  // it: they take only the server's data lock, which calls nothing back.
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::vector<Representation> reps_;
  int64_t stopped_edge_ms_ = -1;  // -1: publishing
  bool ended_static_ = false;
  bool manifest_held_ = false;
  bool running_ = false;
  bool stopping_ = false;
  std::future<void> publisher_;
  // End of variables protected by mutex_.
};

}  // namespace testing
}  // namespace orvex

#endif  // TESTS_SUPPORT_LIVE_SIMULATOR_H_
