// Channel changes over HTTP: 100 open/prepare/play/close cycles of the track
// source, half of them closed while a segment download is in flight, must
// leave the process's descriptors and threads where they were after the
// first few cycles. A daemon that changes channels all day has no other way
// to notice a leak than running out of descriptors.
#include <dirent.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include "support/http_server.h"
#include "support/source_event_log.h"
#include "support/test_env.h"
#include "tracksource/tracksource.h"

namespace orvex {
namespace testing {
namespace {

using Entry = SourceEventLog::Entry;
using std::chrono::milliseconds;

constexpr int kCycles = 100;
constexpr int kWarmUpCycles = 5;
// Threads GStreamer and GLib start lazily and keep for the process's life
// (the system clock's waiter, GLib's worker and the task pool threads of
// elements used for the first time) may first appear after the warm-up,
// and the test's own server keeps one thread per open connection for a
// moment after the client closed it. Descriptors: the same server's sockets
// and an eventfd per lazily created GLib context. A leak per cycle (the old
// source lost about two descriptors per cycle) is far beyond these.
constexpr int kThreadSlack = 3;
constexpr int kDescriptorSlack = 4;

int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

struct Census {
  int descriptors;
  int threads;
};

Census Take() { return {CountEntries("/proc/self/fd"), CountEntries("/proc/self/task")}; }

// "socket 12, anon_inode:[eventfd] 30, ...": what the descriptors are, for
// the failure message.
std::string DescriptorKinds() {
  std::map<std::string, int> kinds;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return {};
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[256] = {0};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    if (readlink(link.c_str(), target, sizeof(target) - 1) < 0) continue;
    std::string kind = target;
    if (kind.rfind("socket:", 0) == 0) kind = "socket";
    if (kind.rfind("pipe:", 0) == 0) kind = "pipe";
    ++kinds[kind];
  }
  closedir(d);
  std::string out;
  for (const auto& k : kinds)
    if (k.second > 1) out += k.first + " " + std::to_string(k.second) + ", ";
  return out;
}

// The smallest counts seen while sampling for `span`: the test's own server
// threads and sockets come and go with connections still being closed.
Census Quietest(milliseconds span) {
  Census least = Take();
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(50));
    Census c = Take();
    least.descriptors = std::min(least.descriptors, c.descriptors);
    least.threads = std::min(least.threads, c.threads);
  }
  return least;
}

class EngineLifecycle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  void TearDown() override { server_.Stop(); }

  // One channel: open, prepare, play (or close mid-download), close.
  void Cycle(int i, bool close_in_flight) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    SourceEventLog log;
    TrackSource::Ptr source = TrackSource::CreateCompositor();
    source->RegisterListener(&log);
    source->RegisterBufferListener(&log);
    ASSERT_TRUE(source->AddSource(SourceType::kDash, server_.UrlFor(kManifest), {}, 0));
    const size_t before = server_.RequestCount(kSlowSegment);
    ASSERT_TRUE(source->Prepare());
    ASSERT_TRUE(source->Start());
    if (close_in_flight) {
      // The slow segment is requested and its answer not yet sent: closing
      // now cancels a download in progress.
      ASSERT_TRUE(server_.WaitForRequests(kSlowSegment, before + 1, std::chrono::seconds(30)));
    } else {
      ASSERT_TRUE(log.WaitUntil([&] { return log.Samples(kTrackTypeVideo) >= 25; }));
    }
    source.reset();
    EXPECT_FALSE(log.HasErrors()) << log.ErrorSummary();
  }

  static constexpr const char* kManifest = "/long/manifest-number.mpd";
  static constexpr const char* kSlowSegment = "/long/chunk-stream0-00004.m4s";
  HttpServer server_{FixturePath("dash"), milliseconds(500)};
};

TEST_F(EngineLifecycle, HundredChannelChanges_LeaveNoDescriptorOrThreadBehind) {
  // Slow enough that a close always finds the download running.
  server_.SetFault(kSlowSegment, {HttpServer::Fault::kDelay, milliseconds(400)});
  for (int i = 0; i < kWarmUpCycles; ++i) Cycle(i, i % 2 == 1);
  if (HasFatalFailure()) return;
  const Census warm = Quietest(milliseconds(1500));
  for (int i = kWarmUpCycles; i < kCycles; ++i) {
    Cycle(i, i % 2 == 1);
    if (HasFatalFailure()) return;
  }
  // Lingering server connections close within the idle timeout: wait for
  // the counts to come back, bounded, instead of reading them at once.
  Census last = Take();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline &&
         (last.descriptors > warm.descriptors + kDescriptorSlack ||
          last.threads > warm.threads + kThreadSlack)) {
    std::this_thread::sleep_for(milliseconds(100));
    last = Take();
  }
  EXPECT_LE(last.descriptors, warm.descriptors + kDescriptorSlack)
      << "after " << kWarmUpCycles << " cycles: " << warm.descriptors << " descriptors; now "
      << DescriptorKinds();
  EXPECT_LE(last.threads, warm.threads + kThreadSlack)
      << "after " << kWarmUpCycles << " cycles: " << warm.threads << " threads";
  std::cout << "descriptors " << warm.descriptors << " -> " << last.descriptors << ", threads "
            << warm.threads << " -> " << last.threads << " over " << kCycles - kWarmUpCycles
            << " cycles\n";
}

}  // namespace
}  // namespace testing
}  // namespace orvex
