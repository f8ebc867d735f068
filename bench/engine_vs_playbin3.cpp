// The player with its own DASH engine against a plain GStreamer playbin3,
// side by side in one run on the same content served on 127.0.0.1:
//   startup   Open/set-state -> playing time advancing
//   seek      Seek call -> position moving from the target's segment
//   CPU, RSS  during 10 s of 1x playback (CPU time of the playing process,
//             its peak resident set)
//   storm     200 seeks with short random gaps; processes that aborted
//   live      latency (live edge - playing time) held on the live simulator
// Each measurement runs in a child process of its own, forked before
// GStreamer is touched, so CPU and RSS are that side's alone and an abort
// is counted instead of ending the run. The servers run in the parent.
// Not a test: run by hand, e.g. `build/bench/bench_engine_vs_playbin3`.
#include <gst/gst.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvex/orvex.h"
#include "playbin3.h"
#include "support/http_server.h"
#include "support/live_simulator.h"
#include "support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvex::testing::HttpServer;
using orvex::testing::LiveSimulator;
using std::chrono::milliseconds;

constexpr int kPlaySeconds = 10;
constexpr int kSeeksPerRun = 5;
constexpr int kStormSeeks = 200;
constexpr int kVodRuns = 3;
constexpr int kStormRuns = 3;
constexpr int kLiveSeconds = 20;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long PeakRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// One side of the comparison, as the measurements see it.
class Side {
 public:
  virtual ~Side() = default;
  virtual bool Open(const std::string& uri) = 0;  // and start playing
  virtual bool Position(uint64_t* ms) = 0;
  virtual bool Seek(uint64_t ms) = 0;
  virtual void Close() = 0;
};

class OrvexSide : public Side, public orvex::EventListener {
 public:
  bool Open(const std::string& uri) override {
    player_ = orvex::Orvex::Create(orvex::PlayerType::kDASH);
    player_->RegisterListener(this, nullptr);
    if (!player_->Open(uri) || !player_->PrepareAsync()) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return prepared_ != -1; }) ||
        prepared_ != 1)
      return false;
    lock.unlock();
    return player_->Start();
  }
  bool Position(uint64_t* ms) override { return player_->GetPlayingTime(ms); }
  bool Seek(uint64_t ms) override { return player_->Seek(ms); }
  void Close() override {
    player_->Stop();
    player_->Close();
    player_.reset();
  }
  void OnPrepareDone(bool ok, UserData) override {
    std::lock_guard<std::mutex> lock(mutex_);
    prepared_ = ok ? 1 : 0;
    cv_.notify_all();
  }

 private:
  orvex::Orvex::Ptr player_;
  std::mutex mutex_;  // protects prepared_
  std::condition_variable cv_;
  int prepared_ = -1;
};

class Playbin3Side : public Side {
 public:
  bool Open(const std::string& uri) override { return playbin_.Open(uri); }
  bool Position(uint64_t* ms) override { return playbin_.Position(ms); }
  bool Seek(uint64_t ms) override { return playbin_.Seek(ms); }
  void Close() override { playbin_.Close(); }

 private:
  bench::Playbin3 playbin_;
};

std::unique_ptr<Side> MakeSide(bool orvex_side) {
  if (orvex_side) return std::make_unique<OrvexSide>();
  return std::make_unique<Playbin3Side>();
}

// Polls the position until it has moved forward from a value at or after
// `from_ms`; the time of that, or a negative value on timeout.
double WaitMoving(Side& side, Clock::time_point since, uint64_t from_ms) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  uint64_t seen = UINT64_MAX;
  while (Clock::now() < deadline) {
    uint64_t now_ms = 0;
    if (side.Position(&now_ms) && now_ms >= from_ms) {
      if (seen != UINT64_MAX && now_ms > seen) return Ms(Clock::now() - since);
      seen = now_ms;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return -1;
}

void Wait(milliseconds d) { std::this_thread::sleep_for(d); }

// --- the measurements, each run in a child; they print one result line ---

std::string VodRun(bool orvex_side, const std::string& uri) {
  auto side = MakeSide(orvex_side);
  const auto asked = Clock::now();
  if (!side->Open(uri)) return "error open";
  const double startup = WaitMoving(*side, asked, 0);
  const double cpu0 = CpuSeconds();
  Wait(std::chrono::seconds(kPlaySeconds));
  const double cpu = (CpuSeconds() - cpu0) / kPlaySeconds * 100.0;
  std::ostringstream out;
  out << startup << " " << cpu;
  const uint64_t targets[kSeeksPerRun] = {30000, 8000, 40000, 16000, 24000};
  for (uint64_t t : targets) {
    const auto called = Clock::now();
    const double seek = side->Seek(t) ? WaitMoving(*side, called, t / 2000 * 2000) : -1;
    out << " " << seek;
    Wait(milliseconds(500));
  }
  out << " " << PeakRssKb();
  side->Close();
  return out.str();
}

std::string StormRun(bool orvex_side, const std::string& uri) {
  auto side = MakeSide(orvex_side);
  if (!side->Open(uri) || WaitMoving(*side, Clock::now(), 0) < 0) return "error open";
  std::mt19937 random(7);
  std::uniform_int_distribution<uint64_t> target_of(0, 44000);
  std::uniform_int_distribution<int> gap_of(0, 30);
  int accepted = 0;
  for (int i = 0; i < kStormSeeks; ++i) {
    accepted += side->Seek(target_of(random));
    Wait(milliseconds(gap_of(random)));
  }
  const uint64_t last = 20000;
  side->Seek(last);
  const bool moving = WaitMoving(*side, Clock::now(), last / 2000 * 2000) >= 0;
  side->Close();
  return std::to_string(accepted) + " " + (moving ? "1" : "0");
}

// `uri` comes from the parent: a lock of the server's could be held by one of
// its threads at the fork, so the child calls nothing of the server's.
std::string LiveRun(bool orvex_side, const LiveSimulator& sim, const std::string& uri) {
  auto side = MakeSide(orvex_side);
  if (!side->Open(uri) || WaitMoving(*side, Clock::now(), 0) < 0)
    return "error open";
  Wait(std::chrono::seconds(3));  // past the start-up transient
  double sum = 0, low = 1e18, high = -1e18;
  int n = 0;
  const auto end = Clock::now() + std::chrono::seconds(kLiveSeconds);
  while (Clock::now() < end) {
    uint64_t position = 0;
    if (side->Position(&position)) {
      const double latency = static_cast<double>(sim.LiveEdgeMs() - static_cast<int64_t>(position));
      sum += latency;
      low = std::min(low, latency);
      high = std::max(high, latency);
      ++n;
    }
    Wait(milliseconds(500));
  }
  side->Close();
  if (n == 0) return "error position";
  return std::to_string(sum / n) + " " + std::to_string(low) + " " + std::to_string(high);
}

struct ChildResult {
  bool aborted = false;
  std::string line;
};

ChildResult InChild(const std::function<std::string()>& run) {
  int fds[2];
  if (pipe(fds) != 0) return {true, ""};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    gst_init(nullptr, nullptr);  // outside every timing, for both sides
    const std::string line = run() + "\n";
    ssize_t ignored = write(fds[1], line.data(), line.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string line;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) line.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ChildResult result;
  result.aborted = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  result.line = line.empty() ? "" : line.substr(0, line.size() - 1);
  return result;
}

std::vector<double> Numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> out;
  for (double v; in >> v;) out.push_back(v);
  return out;
}

double Median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  std::vector<double> startup, seek, cpu, rss_mb;
  int vod_aborts = 0, vod_failures = 0;
  int storm_aborts = 0, storm_accepted = 0, storm_recovered = 0;
  std::string live = "-";
};

Figures Measure(bool orvex_side, const std::string& vod_uri) {
  const char* name = orvex_side ? "orvex" : "playbin3";
  Figures f;
  for (int r = 0; r < kVodRuns; ++r) {
    ChildResult c = InChild([&] { return VodRun(orvex_side, vod_uri); });
    std::fprintf(stderr, "[%s] vod run %d: %s%s\n", name, r, c.line.c_str(),
                 c.aborted ? " (aborted)" : "");
    std::vector<double> v = Numbers(c.line);
    if (c.aborted) ++f.vod_aborts;
    if (v.size() != 3 + kSeeksPerRun) {
      ++f.vod_failures;
      continue;
    }
    f.startup.push_back(v[0]);
    f.cpu.push_back(v[1]);
    for (int i = 0; i < kSeeksPerRun; ++i) f.seek.push_back(v[2 + i]);
    f.rss_mb.push_back(v.back() / 1024.0);
  }
  for (int r = 0; r < kStormRuns; ++r) {
    ChildResult c = InChild([&] { return StormRun(orvex_side, vod_uri); });
    std::fprintf(stderr, "[%s] storm run %d: %s%s\n", name, r, c.line.c_str(),
                 c.aborted ? " (aborted)" : "");
    std::vector<double> v = Numbers(c.line);
    if (c.aborted) ++f.storm_aborts;
    if (v.size() == 2) {
      f.storm_accepted += static_cast<int>(v[0]);
      f.storm_recovered += static_cast<int>(v[1]);
    }
  }
  LiveSimulator sim;
  if (sim.Start()) {
    const std::string live_uri = sim.ManifestUrl();
    ChildResult c = InChild([&] { return LiveRun(orvex_side, sim, live_uri); });
    std::fprintf(stderr, "[%s] live: %s%s\n", name, c.line.c_str(), c.aborted ? " (aborted)" : "");
    std::vector<double> v = Numbers(c.line);
    char text[96];
    if (v.size() == 3) {
      std::snprintf(text, sizeof(text), "%.0f ms (%.0f..%.0f)", v[0], v[1], v[2]);
      f.live = text;
    } else {
      f.live = c.aborted ? "aborted" : "failed";
    }
    sim.Stop();
  }
  return f;
}

}  // namespace

int main() {
  setenv("ORVEX_HEADLESS", "1", 1);
  HttpServer server(orvex::testing::FixturePath("dash"));
  if (!server.Start()) return 1;
  const std::string uri = server.UrlFor("/long/manifest-number.mpd");
  std::fprintf(stderr, "content: %s (48 s, 160x90 H.264 + AAC, 2 s segments)\n", uri.c_str());
  Figures orvex_f = Measure(true, uri);
  Figures playbin_f = Measure(false, uri);
  server.Stop();

  auto cell = [](double v, const char* unit) {
    char text[48];
    if (v < 0)
      std::snprintf(text, sizeof(text), "-");
    else
      std::snprintf(text, sizeof(text), "%.1f %s", v, unit);
    return std::string(text);
  };
  auto ratio = [](double a, double b) {
    char text[16];
    if (a < 0 || b <= 0)
      std::snprintf(text, sizeof(text), "-");
    else
      std::snprintf(text, sizeof(text), "%.2fx", a / b);
    return std::string(text);
  };
  const double o_start = Median(orvex_f.startup), p_start = Median(playbin_f.startup);
  const double o_seek = Median(orvex_f.seek), p_seek = Median(playbin_f.seek);
  const double o_cpu = Median(orvex_f.cpu), p_cpu = Median(playbin_f.cpu);
  const double o_rss = Median(orvex_f.rss_mb), p_rss = Median(playbin_f.rss_mb);
  std::printf("\n%-34s %-22s %-22s %s\n", "measure (median)", "orvex", "playbin3", "ratio");
  std::printf("%-34s %-22s %-22s %s\n", "startup (play -> time advancing)",
              cell(o_start, "ms").c_str(), cell(p_start, "ms").c_str(),
              ratio(o_start, p_start).c_str());
  std::printf("%-34s %-22s %-22s %s\n", "seek (call -> position moving)", cell(o_seek, "ms").c_str(),
              cell(p_seek, "ms").c_str(), ratio(o_seek, p_seek).c_str());
  std::printf("%-34s %-22s %-22s %s\n", "CPU during 10 s of 1x playback", cell(o_cpu, "%").c_str(),
              cell(p_cpu, "%").c_str(), ratio(o_cpu, p_cpu).c_str());
  std::printf("%-34s %-22s %-22s %s\n", "peak RSS", cell(o_rss, "MB").c_str(),
              cell(p_rss, "MB").c_str(), ratio(o_rss, p_rss).c_str());
  char o_storm[64], p_storm[64];
  std::snprintf(o_storm, sizeof(o_storm), "%d/%d aborted", orvex_f.storm_aborts, kStormRuns);
  std::snprintf(p_storm, sizeof(p_storm), "%d/%d aborted", playbin_f.storm_aborts, kStormRuns);
  std::printf("%-34s %-22s %-22s\n", "200-seek storms (processes)", o_storm, p_storm);
  std::snprintf(o_storm, sizeof(o_storm), "%d accepted, %d resumed", orvex_f.storm_accepted,
                orvex_f.storm_recovered);
  std::snprintf(p_storm, sizeof(p_storm), "%d accepted, %d resumed", playbin_f.storm_accepted,
                playbin_f.storm_recovered);
  std::printf("%-34s %-22s %-22s\n", "  seeks over all storms", o_storm, p_storm);
  std::printf("%-34s %-22s %-22s\n", "live latency held (mean, min..max)", orvex_f.live.c_str(),
              playbin_f.live.c_str());
  std::printf("%-34s %-22s %-22s\n", "vod runs failed / aborted",
              (std::to_string(orvex_f.vod_failures) + " / " + std::to_string(orvex_f.vod_aborts))
                  .c_str(),
              (std::to_string(playbin_f.vod_failures) + " / " +
               std::to_string(playbin_f.vod_aborts))
                  .c_str());
  return 0;
}
