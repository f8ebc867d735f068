// The track source (and the player once) on the live simulator: prepared as
// live, starting near the live edge on the stream's own timeline, with a
// window that moves, a manifest that is refreshed, a server clock taken from
// UTCTiming and the low-latency settings of a ServiceDescription. Bounds on
// waits only turn a hang into a failure; the position bounds are stated
// next to each check.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "orvex/orvex.h"
#include "support/http_server.h"
#include "support/live_simulator.h"
#include "support/recording_listener.h"
#include "support/refusing_port.h"
#include "support/source_event_log.h"
#include "tracksource/tracksource.h"

namespace orvex {
namespace testing {
namespace {

using Entry = SourceEventLog::Entry;
using Options = LiveSimulator::Options;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int64_t kSegmentMs = LiveSimulator::kSegmentMs;

bool ParseWindow(const std::string& text, int64_t* begin, int64_t* end) {
  const size_t bar = text.find('|');
  if (bar == std::string::npos) return false;
  try {
    *begin = std::stoll(text.substr(0, bar));
    *end = std::stoll(text.substr(bar + 1));
  } catch (...) {
    return false;
  }
  return true;
}

struct LiveCase {
  const char* name;
  Options options;
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

Options Make(LiveSimulator::Addressing addressing, LiveSimulator::UtcTiming timing,
             milliseconds clock_offset) {
  Options o;
  o.addressing = addressing;
  o.utc_timing = timing;
  o.clock_offset = clock_offset;
  return o;
}

class EngineLive : public ::testing::TestWithParam<LiveCase> {
 protected:
  void Open(const Options& options) {
    sim_ = std::make_unique<LiveSimulator>(options);
    ASSERT_TRUE(sim_->Start());
    source_ = TrackSource::CreateCompositor();
    source_->RegisterListener(&log_);
    source_->RegisterBufferListener(&log_);
    ASSERT_TRUE(source_->AddSource(SourceType::kDash, sim_->ManifestUrl(), {}, 0));
  }
  void TearDown() override {
    source_.reset();  // joins the source before its server goes
    if (sim_) sim_->Stop();
  }
  int64_t LastVideoPts() {
    Entry e;
    return log_.LastSample(kTrackTypeVideo, &e) ? static_cast<int64_t>(e.pts_ms) : -1;
  }

  SourceEventLog log_;
  std::unique_ptr<LiveSimulator> sim_;
  TrackSource::Ptr source_;
};

// A server clock 15 s behind the local one: only a client that reads the
// clock from UTCTiming finds the segments that exist.
INSTANTIATE_TEST_SUITE_P(
    Manifests, EngineLive,
    ::testing::Values(
        LiveCase{"Number_HttpIso", Make(LiveSimulator::Addressing::kNumber,
                                        LiveSimulator::UtcTiming::kHttpIso, milliseconds(0))},
        LiveCase{"Timeline_HttpXsdate",
                 Make(LiveSimulator::Addressing::kTimeline, LiveSimulator::UtcTiming::kHttpXsdate,
                      milliseconds(0))},
        LiveCase{"Number_ServerClockBehind",
                 Make(LiveSimulator::Addressing::kNumber, LiveSimulator::UtcTiming::kHttpIso,
                      milliseconds(-15000))}),
    [](const ::testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

TEST_P(EngineLive, StartsAtTheLiveEdgeOnTheStreamsTimelineWithTheServersClock) {
  ASSERT_NO_FATAL_FAILURE(Open(GetParam().options));
  const int64_t delay = sim_->options().suggested_presentation_delay.count();
  const int64_t edge_at_prepare = sim_->LiveEdgeMs();
  ASSERT_TRUE(source_->Prepare());
  EXPECT_TRUE(source_->GetLiveStatus());
  EXPECT_EQ(source_->GetStreamingProperty("IS_LIVE"), "1");
  ASSERT_TRUE(source_->Start());
  ASSERT_TRUE(log_.WaitUntil([&] { return log_.Samples(kTrackTypeVideo) > 0; }))
      << log_.ErrorSummary();
  const int64_t edge_at_first = sim_->LiveEdgeMs();
  Entry first;
  ASSERT_TRUE(log_.FirstSampleFrom(0, kTrackTypeVideo, &first));
  // Media time since availabilityStartTime, at the presentation delay behind
  // the edge, snapped to a segment start: within two segments and a second
  // below the edge at Prepare and never closer than the delay (plus a
  // second of slack) to the edge when it arrived.
  const int64_t pts = static_cast<int64_t>(first.pts_ms);
  EXPECT_GE(pts, edge_at_prepare - delay - 2 * kSegmentMs - 1000);
  EXPECT_LE(pts, edge_at_first - delay + 1000);

  // The clock is the server's, the start its availabilityStartTime.
  ASSERT_TRUE(log_.WaitUntil([&] { return log_.Samples(kTrackTypeVideo) > 50; }));
  uint64_t server = 0, start = 0;
  source_->GetServerTime(&server, &start);
  const int64_t now = sim_->ServerNowMs();
  EXPECT_NEAR(static_cast<double>(start), static_cast<double>(sim_->AvailabilityStartMs()), 1000.0);
  EXPECT_NEAR(static_cast<double>(server), static_cast<double>(now), 1500.0)
      << "server clock off by " << static_cast<int64_t>(server) - now << " ms";
  // Latency against the newest delivered sample (no renderer here: the
  // source runs ahead of real time up to what is available): at most a
  // second ahead of the edge, at most delay plus three segments behind it.
  const int64_t latency = static_cast<int64_t>(server - start) - LastVideoPts();
  EXPECT_GE(latency, -1000);
  EXPECT_LE(latency, delay + 3 * kSegmentMs);
  EXPECT_FALSE(log_.HasErrors()) << log_.ErrorSummary();
}

TEST_P(EngineLive, WindowMovesAndTheManifestIsRefreshed) {
  ASSERT_NO_FATAL_FAILURE(Open(GetParam().options));
  const auto& o = sim_->options();
  ASSERT_TRUE(source_->Prepare());
  ASSERT_TRUE(source_->Start());
  ASSERT_TRUE(log_.WaitUntil([&] { return log_.Samples(kTrackTypeVideo) > 0; }))
      << log_.ErrorSummary();
  int64_t begin1 = 0, end1 = 0;
  const std::string window1 = source_->GetStreamingProperty("GET_LIVE_DURATION");
  ASSERT_TRUE(ParseWindow(window1, &begin1, &end1)) << window1;
  const int64_t edge1 = sim_->LiveEdgeMs();
  const int64_t pts1 = LastVideoPts();
  const size_t requests1 = sim_->ManifestRequests();

  // Three segments of wall time, and at least two refreshes.
  ASSERT_TRUE(log_.WaitUntil([&] {
    return sim_->LiveEdgeMs() >= edge1 + 3 * kSegmentMs &&
           sim_->ManifestRequests() >= requests1 + 2;
  })) << "manifest requested " << sim_->ManifestRequests() << " times";
  // New segments were found and delivered (with a timeline, only a refreshed
  // manifest names them).
  ASSERT_TRUE(log_.WaitUntil([&] { return LastVideoPts() >= pts1 + 2 * kSegmentMs; }))
      << "delivery stopped at " << LastVideoPts() << " ms; " << log_.ErrorSummary();
  int64_t begin2 = 0, end2 = 0;
  const std::string window2 = source_->GetStreamingProperty("GET_LIVE_DURATION");
  ASSERT_TRUE(ParseWindow(window2, &begin2, &end2)) << window2;
  const int64_t edge2 = sim_->LiveEdgeMs();
  EXPECT_GT(end2, end1) << window1 << " then " << window2;
  EXPECT_GT(begin2, begin1) << window1 << " then " << window2;
  // On the stream's timeline: the end no later than the edge (a second of
  // slack), the start no earlier than the time-shift depth behind it
  // (a segment and a second of slack).
  EXPECT_LE(end2, edge2 + 1000) << window2 << " edge " << edge2;
  EXPECT_GE(end2, edge1) << window2 << " edge " << edge2;
  EXPECT_GE(begin2, edge1 - o.time_shift_buffer_depth.count() - kSegmentMs - 1000) << window2;
  EXPECT_LE(begin2, end2);
  EXPECT_FALSE(log_.HasErrors()) << log_.ErrorSummary();
}

// The manifest names two Locations, the first a server that refuses every
// connection: each refresh moves on to the second, and the stream plays on.
TEST(EngineLiveRefresh, FirstLocationRefused_RefreshesFromTheNextOne) {
  RefusingPort refused;
  ASSERT_TRUE(refused.ok());
  Options options;
  options.first_location = refused.UrlFor(LiveSimulator::kManifestPath);
  LiveSimulator sim(options);
  ASSERT_TRUE(sim.Start());
  SourceEventLog log;
  TrackSource::Ptr source = TrackSource::CreateCompositor();
  source->RegisterListener(&log);
  source->RegisterBufferListener(&log);
  ASSERT_TRUE(source->AddSource(SourceType::kDash, sim.ManifestUrl(), {}, 0));
  ASSERT_TRUE(source->Prepare());
  ASSERT_TRUE(source->Start());
  const size_t requests = sim.ManifestRequests();
  EXPECT_TRUE(log.WaitUntil([&] { return sim.ManifestRequests() >= requests + 2; }))
      << "manifest requested " << sim.ManifestRequests() << " times";
  EXPECT_TRUE(log.WaitUntil([&] { return log.Samples(kTrackTypeVideo) > 0; }));
  source.reset();
  sim.Stop();
  EXPECT_FALSE(log.HasErrors()) << log.ErrorSummary();
}

TEST(EngineLowLatency, ServiceDescription_IsAnnouncedAsTheLowLatencyConfiguration) {
  Options o;
  o.with_service_description = true;
  o.availability_time_offset = 1.0;
  LiveSimulator sim(o);
  ASSERT_TRUE(sim.Start());
  SourceEventLog log;
  TrackSource::Ptr source = TrackSource::CreateCompositor();
  source->RegisterListener(&log);
  source->RegisterBufferListener(&log);
  ASSERT_TRUE(source->AddSource(SourceType::kDash, sim.ManifestUrl(), {}, 0));
  ASSERT_TRUE(source->Prepare());
  ASSERT_TRUE(source->Start());
  auto low_latency = [&](Entry* found) {
    for (const auto& e : log.Entries())
      if (e.kind == Entry::kControl && e.control == StreamingMessageType::kConfigLowLatency) {
        *found = e;
        return true;
      }
    return false;
  };
  Entry event;
  ASSERT_TRUE(log.WaitUntil([&] { return low_latency(&event); })) << "no kConfigLowLatency";
  ASSERT_TRUE(log.WaitUntil([&] { return log.Samples(kTrackTypeVideo) > 0; }))
      << log.ErrorSummary();
  source.reset();
  sim.Stop();

  // "flag&target&max&rate", as the player splits it.
  std::vector<std::string> fields;
  size_t from = 0;
  for (size_t at; (at = event.text.find('&', from)) != std::string::npos; from = at + 1)
    fields.push_back(event.text.substr(from, at - from));
  fields.push_back(event.text.substr(from));
  ASSERT_EQ(fields.size(), 4u) << event.text;
  EXPECT_EQ(std::stoi(fields[0]), 1) << event.text;
  EXPECT_EQ(std::stoll(fields[1]), o.service_description.target_latency_ms) << event.text;
  EXPECT_EQ(std::stoll(fields[2]), o.service_description.max_latency_ms) << event.text;
  EXPECT_NEAR(std::stod(fields[3]), o.service_description.max_rate, 1e-6) << event.text;
  size_t announced = 0;
  for (const auto& e : log.Entries())
    announced += e.kind == Entry::kControl && e.control == StreamingMessageType::kConfigLowLatency;
  EXPECT_EQ(announced, 1u);
  EXPECT_FALSE(log.HasErrors()) << log.ErrorSummary();
}

// Seeks racing the refresh that replaces the manifest: each decision of a
// stream works on one manifest version (ThreadSanitizer watches the rest),
// and every seek still lands on its target.
TEST(EngineLiveRefresh, SeeksWhileTheManifestIsReplaced_EachLandOnTheirTarget) {
  Options o;
  o.minimum_update_period = milliseconds(500);
  LiveSimulator sim(o);
  ASSERT_TRUE(sim.Start());
  SourceEventLog log;
  TrackSource::Ptr source = TrackSource::CreateCompositor();
  source->RegisterListener(&log);
  source->RegisterBufferListener(&log);
  ASSERT_TRUE(source->AddSource(SourceType::kDash, sim.ManifestUrl(), {}, 0));
  ASSERT_TRUE(source->Prepare());
  ASSERT_TRUE(source->Start());
  ASSERT_TRUE(log.WaitUntil([&] { return log.Samples(kTrackTypeVideo) > 0; }))
      << log.ErrorSummary();
  for (int i = 0; i < 6; ++i) {
    // Right after a refresh is asked for, so its replacement meets the seek.
    const size_t refreshes = sim.ManifestRequests();
    ASSERT_TRUE(log.WaitUntil([&] { return sim.ManifestRequests() > refreshes; }));
    int64_t begin = 0, end = 0;
    const std::string window = source->GetStreamingProperty("GET_LIVE_DURATION");
    ASSERT_TRUE(ParseWindow(window, &begin, &end)) << window;
    const int64_t target = std::min(end, begin + kSegmentMs + (i % 3) * 1500);
    ASSERT_TRUE(source->Seek(static_cast<uint64_t>(target), 1.0));
    const size_t mark = log.Mark(i);
    Entry first;
    ASSERT_TRUE(log.WaitUntil([&] { return log.FirstSampleFrom(mark, kTrackTypeVideo, &first); }))
        << "seek " << i << " to " << target << ": " << log.ErrorSummary();
    // From the segment holding the target.
    EXPECT_GE(static_cast<int64_t>(first.pts_ms), target - kSegmentMs) << "seek " << i;
    EXPECT_LE(static_cast<int64_t>(first.pts_ms), target + kSegmentMs) << "seek " << i;
  }
  EXPECT_FALSE(log.HasErrors()) << log.ErrorSummary();
  source.reset();
  sim.Stop();
}

// Faults of the publisher and the network on live, at the source.
class EngineLiveFaults : public ::testing::Test {
 protected:
  void Open(const Options& options, TrackSource::PropertyMap properties = {}) {
    sim_ = std::make_unique<LiveSimulator>(options);
    ASSERT_TRUE(sim_->Start());
    source_ = TrackSource::CreateCompositor();
    source_->RegisterListener(&log_);
    source_->RegisterBufferListener(&log_);
    ASSERT_TRUE(source_->AddSource(SourceType::kDash, sim_->ManifestUrl(), properties, 0));
  }
  void Play() {
    ASSERT_TRUE(source_->Prepare()) << log_.ErrorSummary();
    ASSERT_TRUE(source_->Start());
    ASSERT_TRUE(log_.WaitUntil([&] { return log_.Samples(kTrackTypeVideo) > 0; }))
        << log_.ErrorSummary();
  }
  void TearDown() override {
    source_.reset();
    if (sim_) sim_->Stop();
  }
  int64_t LastPts() {
    Entry e;
    return log_.LastSample(kTrackTypeVideo, &e) ? static_cast<int64_t>(e.pts_ms) : -1;
  }
  static int64_t MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - t).count();
  }

  SourceEventLog log_;
  std::unique_ptr<LiveSimulator> sim_;
  TrackSource::Ptr source_;
};

TEST_F(EngineLiveFaults, PublisherStopsOnATimeline_NetworkErrorWithinTheStallBound) {
  Options o;
  o.addressing = LiveSimulator::Addressing::kTimeline;
  ASSERT_NO_FATAL_FAILURE(Open(o));
  ASSERT_NO_FATAL_FAILURE(Play());
  sim_->StopPublishing(false);
  const auto stopped = std::chrono::steady_clock::now();
  // OnError follows OnErrorMsg: wait for the code itself.
  ASSERT_TRUE(log_.WaitUntil([&] { return log_.Count(Entry::kError) > 0; }))
      << "no report of the stop";
  // Stall bound: 3 segments + one 2 s refresh period = 8 s from the last
  // segment fetched, which is at most a segment before the stop.
  EXPECT_LE(MsSince(stopped), 8000 + 3000);
  EXPECT_GE(MsSince(stopped), 8000 - kSegmentMs - 500);
  bool network = false;
  for (const auto& e : log_.Entries())
    if (e.kind == Entry::kError || e.kind == Entry::kErrorMsg)
      network = network || e.code == ErrorType::kNetworkError;
  EXPECT_TRUE(network) << log_.ErrorSummary();
  EXPECT_EQ(log_.Count(Entry::kEos), 0u);
}

TEST_F(EngineLiveFaults, PublisherEndsWithAStaticManifest_EndOfStreamDespiteALongRefreshPeriod) {
  Options o;
  o.minimum_update_period = std::chrono::seconds(60);
  ASSERT_NO_FATAL_FAILURE(Open(o));
  ASSERT_NO_FATAL_FAILURE(Play());
  const size_t refreshes = sim_->ManifestRequests();
  sim_->StopPublishing(true);
  // Whole segments up to the edge at the stop (a tick of slack).
  const int64_t published_end = (sim_->LiveEdgeMs() - 100) / kSegmentMs * kSegmentMs;
  // The next segment is missing: the stream refreshes at once and finds
  // the presentation ended, rather than waiting a minute or failing.
  ASSERT_TRUE(log_.WaitUntil([&] { return log_.Count(Entry::kEos) > 0 || log_.HasErrors(); },
                             std::chrono::seconds(20)));
  EXPECT_FALSE(log_.HasErrors()) << log_.ErrorSummary();
  EXPECT_EQ(log_.Count(Entry::kEos), 1u);
  EXPECT_GT(sim_->ManifestRequests(), refreshes);
  Entry last;
  ASSERT_TRUE(log_.LastSample(kTrackTypeVideo, &last));
  EXPECT_GE(static_cast<int64_t>(last.pts_ms), published_end - kSegmentMs - 100)
      << "played up to where the publisher stopped";
}

TEST_F(EngineLiveFaults, StartFarInTheFuture_IsReportedAsNotYetAvailable) {
  Options o;
  o.edge_at_start = -std::chrono::hours(24 * 365);
  ASSERT_NO_FATAL_FAILURE(Open(o));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(source_->Prepare());
  EXPECT_LT(MsSince(started), 20000) << "within the prepare timeout";
  bool told = false;
  for (const auto& e : log_.Entries())
    if (e.kind == Entry::kErrorMsg && e.code == ErrorType::kNetworkError)
      told = told || e.text.find("not yet available") != std::string::npos;
  EXPECT_TRUE(told) << log_.ErrorSummary();
  EXPECT_EQ(log_.Samples(kTrackTypeVideo), 0u);
}

TEST_F(EngineLiveFaults, StalledLiveSegment_IsGivenUpWithinSegmentBoundsAndPlaybackMovesOn) {
  ASSERT_NO_FATAL_FAILURE(Open(Options()));
  ASSERT_NO_FATAL_FAILURE(Play());
  // A video segment two ahead of the edge stalls after its first bytes.
  const int64_t number = sim_->LiveEdgeMs() / kSegmentMs + 3;
  char path[64];
  std::snprintf(path, sizeof(path), "/live/chunk-stream0-%05lld.m4s",
                static_cast<long long>(number));
  sim_->server().SetFault(path, {HttpServer::Fault::kStallBody, milliseconds(0), 1000});
  const int64_t after_ms = number * kSegmentMs;  // the stalled one's end
  ASSERT_TRUE(sim_->server().WaitForRequests(path, 1, seconds(20)));
  const auto stalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(log_.WaitUntil([&] { return LastPts() >= after_ms || log_.HasErrors(); }))
      << "stuck at " << LastPts();
  // A segment of silence per attempt, two attempts (was 8 s, four attempts).
  EXPECT_LT(MsSince(stalled), 2 * kSegmentMs + 3000);
  EXPECT_FALSE(log_.HasErrors()) << log_.ErrorSummary();
}

TEST_F(EngineLiveFaults, PausedLongerThanTheWindow_TheRejoinIsReportedWhereTheStreamsWent) {
  Options o;
  o.time_shift_buffer_depth = std::chrono::seconds(4);
  o.suggested_presentation_delay = std::chrono::seconds(2);
  o.minimum_update_period = std::chrono::seconds(1);
  ASSERT_NO_FATAL_FAILURE(Open(o));
  source_->SetBufferConfig({{"total_buffer_size_in_time", 2000}});
  ASSERT_NO_FATAL_FAILURE(Play());
  ASSERT_TRUE(source_->Pause());
  const int64_t paused_edge = sim_->LiveEdgeMs();
  // Until what the stream holds has left the 4 s window by a segment.
  ASSERT_TRUE(log_.WaitUntil([&] { return sim_->LiveEdgeMs() > paused_edge + 4000 + 3 * kSegmentMs; }));
  EXPECT_EQ(log_.Count(Entry::kDelayedLive), 0u) << "nothing to tell while the output waits";
  ASSERT_TRUE(source_->Resume());
  ASSERT_TRUE(log_.WaitUntil([&] { return log_.Count(Entry::kDelayedLive) > 0; }))
      << "the jump is not reported";
  const int64_t edge = sim_->LiveEdgeMs();
  int64_t at = -1;
  for (const auto& e : log_.Entries())
    if (e.kind == Entry::kDelayedLive) at = e.value;
  // Where the streams went: the live edge less the 2 s delay, in the window.
  EXPECT_GE(at, edge - 4000 - 500);
  EXPECT_LE(at, edge);
  EXPECT_EQ(log_.Count(Entry::kDelayedLive), 1u) << "once for both streams";
  EXPECT_FALSE(log_.HasErrors()) << log_.ErrorSummary();
}

// ffmpeg publishing live DASH into a folder the test serves: real-time
// 160x90 H.264 + AAC, 2 s segments on a timeline; ffmpeg writes each
// segment beside its final name and renames it, so the server never hands
// out half a file. Interrupted, ffmpeg ends its session with a static
// manifest. The destructor interrupts and reaps it whatever happened.
class FfmpegLive {
 public:
  explicit FfmpegLive(const std::string& dir) : dir_(dir) {
    const std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re",
        "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
        "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast",
        "-g", "20", "-keyint_min", "20", "-sc_threshold", "0", "-x264-params", "bframes=0",
        "-b:v", "40k", "-c:a", "aac", "-b:a", "24k", "-ac", "1", "-t", "60",
        "-f", "dash", "-seg_duration", "2", "-window_size", "5", "-extra_window_size", "2",
        "-use_template", "1", "-use_timeline", "1", dir + "/live.mpd"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~FfmpegLive() { Interrupt(); }
  bool running() const { return pid_ > 0; }
  // Video segments published (renamed into place) so far.
  size_t Segments() const {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, error)) {
      const std::string name = entry.path().filename().string();
      count += name.rfind("chunk-stream0-", 0) == 0 && entry.path().extension() == ".m4s";
    }
    return count;
  }
  // Interrupts ffmpeg (it writes its final, static manifest) and reaps it.
  int Interrupt() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  const std::string dir_;
  pid_t pid_ = -1;
};

TEST(EngineLiveFfmpeg, PublisherEndsItsSession_TheStaticManifestEndsTheStream) {
  char folder[] = "/tmp/orvex-ffmpeg-live-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{folder};
  HttpServer server(folder);
  ASSERT_TRUE(server.Start());
  FfmpegLive ffmpeg(folder);
  ASSERT_TRUE(ffmpeg.running()) << "ffmpeg (scripts/install-deps.sh) cannot be started";
  SourceEventLog log;
  // Two segments out: a live edge to start from.
  ASSERT_TRUE(log.WaitUntil([&] { return ffmpeg.Segments() >= 2; }, seconds(20)));
  TrackSource::Ptr source = TrackSource::CreateCompositor();
  source->RegisterListener(&log);
  source->RegisterBufferListener(&log);
  ASSERT_TRUE(source->AddSource(SourceType::kDash, server.UrlFor("/live.mpd"), {}, 0));
  ASSERT_TRUE(source->Prepare()) << log.ErrorSummary();
  EXPECT_TRUE(source->GetLiveStatus());
  ASSERT_TRUE(source->Start());
  ASSERT_TRUE(log.WaitUntil([&] { return log.Samples(kTrackTypeVideo) > 0; }))
      << log.ErrorSummary();
  Entry first;
  ASSERT_TRUE(log.LastSample(kTrackTypeVideo, &first));
  // Another segment published and played, then ffmpeg ends its session.
  ASSERT_TRUE(log.WaitUntil([&] {
    Entry e;
    return log.LastSample(kTrackTypeVideo, &e) && e.pts_ms >= first.pts_ms + 2000;
  })) << log.ErrorSummary();
  ffmpeg.Interrupt();
  ASSERT_TRUE(log.WaitUntil([&] { return log.Count(Entry::kEos) > 0 || log.HasErrors(); },
                            seconds(20)))
      << "neither an end nor an error after the publisher ended";
  EXPECT_FALSE(log.HasErrors()) << log.ErrorSummary();
  EXPECT_EQ(log.Count(Entry::kEos), 1u);
  source.reset();
  server.Stop();
}

// The player's playing time on live is the stream's media time, so server
// time - availabilityStartTime - playing time is the real latency.
TEST(EngineLiveThroughThePlayer, PlayingTimeIsMediaTimeBehindTheLiveEdge) {
  setenv("ORVEX_HEADLESS", "1", 1);
  LiveSimulator sim;
  ASSERT_TRUE(sim.Start());
  const int64_t delay = sim.options().suggested_presentation_delay.count();
  RecordingListener recorder;
  Orvex::Ptr player = Orvex::Create(PlayerType::kDASH);
  ASSERT_TRUE(player);
  player->RegisterListener(&recorder, nullptr);
  ASSERT_TRUE(player->Open(sim.ManifestUrl()));
  ASSERT_TRUE(player->PrepareAsync());
  ASSERT_TRUE(recorder.WaitUntil([&] { return !recorder.Starting("OnPrepareDone:").empty(); },
                                 seconds(30)));
  ASSERT_EQ(recorder.Starting("OnPrepareDone:").back().name, "OnPrepareDone:1");
  ASSERT_TRUE(player->Start());
  ASSERT_TRUE(recorder.WaitFor("OnStateChangedToPlaying", 1, seconds(30)));
  // Let the position run for two seconds of media (polled: the position
  // has no notification of its own).
  uint64_t first = 0, playing = 0;
  ASSERT_TRUE(player->GetPlayingTime(&first));
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (std::chrono::steady_clock::now() < deadline &&
         (!player->GetPlayingTime(&playing) || playing < first + 2000))
    std::this_thread::sleep_for(milliseconds(50));
  const int64_t latency = sim.LiveEdgeMs() - static_cast<int64_t>(playing);
  EXPECT_GT(playing, first) << "the position does not move";
  // Behind the edge by the delay, within two segments either way.
  EXPECT_GE(latency, delay - 2 * kSegmentMs) << "playing time " << playing;
  EXPECT_LE(latency, delay + 2 * kSegmentMs) << "playing time " << playing;
  EXPECT_TRUE(recorder.Starting("OnError:").empty());
  player->Stop();
  player->Close();
  player.reset();
  sim.Stop();
}

}  // namespace
}  // namespace testing
}  // namespace orvex
