// The player with its own DASH engine against a plain GStreamer playbin3,
// side by side in one run on the same content served on 127.0.0.1 (60 s of
// 1280x720 30 fps H.264 + AAC in 2 s segments, made by bench/make_content.sh):
//   startup cold  Open -> playing time advancing, the first player of a process
//                 made right before Open, and made a second before it
//   startup warm  the same for a second player in that process
//   seek          Seek call -> seek done (OnSeekDone; playbin3's ASYNC_DONE)
//                 and -> position moving; targets inside segments, both exact
//   CPU, RSS      during 10 s of 1x playback (CPU time of the playing process,
//                 its peak resident set)
//   storm         200 seeks with short random gaps; processes that aborted
//   live          latency (live edge - playing time) held on the live simulator
// Each measurement runs in a child process of its own, forked before
// GStreamer is touched, so CPU and RSS are that side's alone and an abort is
// counted instead of ending the run. The two players alternate run by run
// (and which goes first), so a change in the machine's load hits both.
// The servers run in the parent.
//
// Not a test: run by hand, e.g. `build/bench/bench_engine_vs_playbin3`;
// flags: --runs N (default 7), --vod (startup/seek/CPU/RSS only),
// --profile orvex|playbin3 [--seconds S] (plays one side in this process for
// S seconds of 1x playback, for `perf record`; see bench/README.md).
#include <gst/gst.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "content.h"
#include "orvex/orvex.h"
#include "playbin3.h"
#include "support/http_server.h"
#include "support/live_simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvex::testing::HttpServer;
using orvex::testing::LiveSimulator;
using std::chrono::milliseconds;

constexpr int kPlaySeconds = 10;
constexpr int kStormSeeks = 200;
constexpr int kStormRuns = 3;
constexpr int kLiveSeconds = 20;
// Inside segments (2 s each), far apart, so the old position never passes
// for the new one.
constexpr uint64_t kSeekTargets[] = {30700, 8300, 41100, 16900, 25500};
constexpr int kSeeks = sizeof(kSeekTargets) / sizeof(kSeekTargets[0]);
constexpr auto kPoll = milliseconds(2);

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Voluntary context switches of every thread of the process so far, ended
// ones included: each is a thread going to sleep, so this counts wake-ups.
long VoluntarySwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw;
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
  // Makes the player ahead of Open; Open makes it when this was not called.
  virtual bool Create() = 0;
  virtual bool Open(const std::string& uri) = 0;  // and start playing
  virtual bool Position(uint64_t* ms) = 0;
  virtual bool Seek(uint64_t ms) = 0;
  virtual bool SeekDone() = 0;  // the last Seek has been reported done
  virtual void Close() = 0;
};

class OrvexSide : public Side, public orvex::EventListener {
 public:
  bool Create() override {
    player_ = orvex::Orvex::Create(orvex::PlayerType::kDASH);
    if (player_) player_->RegisterListener(this, nullptr);
    return player_ != nullptr;
  }
  bool Open(const std::string& uri) override {
    if (!player_ && !Create()) return false;
    if (!player_->Open(uri) || !player_->PrepareAsync()) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return prepared_ != -1; }) ||
        prepared_ != 1)
      return false;
    lock.unlock();
    return player_->Start();
  }
  bool Position(uint64_t* ms) override { return player_->GetPlayingTime(ms); }
  bool Seek(uint64_t ms) override {
    seek_done_ = false;
    return player_->Seek(ms);
  }
  bool SeekDone() override { return seek_done_; }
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
  void OnSeekDone(UserData) override { seek_done_ = true; }

 private:
  orvex::Orvex::Ptr player_;
  std::mutex mutex_;  // protects prepared_
  std::condition_variable cv_;
  int prepared_ = -1;
  std::atomic<bool> seek_done_{false};
};

class Playbin3Side : public Side {
 public:
  bool Create() override { return playbin_.Create(); }
  bool Open(const std::string& uri) override { return playbin_.Open(uri); }
  bool Position(uint64_t* ms) override { return playbin_.Position(ms); }
  bool Seek(uint64_t ms) override { return playbin_.Seek(ms); }
  bool SeekDone() override { return playbin_.Poll() && playbin_.SeekDone(); }
  void Close() override { playbin_.Close(); }

 private:
  bench::Playbin3 playbin_;
};

std::unique_ptr<Side> MakeSide(bool orvex_side) {
  if (orvex_side) return std::make_unique<OrvexSide>();
  return std::make_unique<Playbin3Side>();
}

struct Reached {
  double done_ms = -1;    // seek reported done
  double moving_ms = -1;  // position moving inside the window
  double landed_ms = 0;   // where it started moving, less `from_ms`
};

// Polls until the position moves forward inside [from_ms - 2100, from_ms +
// 5000) (a player snapping to the key frame lands up to a segment early) and,
// with `want_done`, the seek was reported done; the times since `since`, -1
// for what did not happen within 30 s.
Reached WaitMoving(Side& side, Clock::time_point since, uint64_t from_ms, bool want_done) {
  Reached r;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  const uint64_t low = from_ms > 2100 ? from_ms - 2100 : 0, high = from_ms + 5000;
  uint64_t seen = UINT64_MAX, first = 0;
  while (Clock::now() < deadline && (r.moving_ms < 0 || (want_done && r.done_ms < 0))) {
    if (want_done && r.done_ms < 0 && side.SeekDone()) r.done_ms = Ms(Clock::now() - since);
    uint64_t now_ms = 0;
    if (r.moving_ms < 0 && side.Position(&now_ms) && now_ms >= low && now_ms < high) {
      if (seen == UINT64_MAX) first = now_ms;
      if (seen != UINT64_MAX && now_ms > seen) {
        r.moving_ms = Ms(Clock::now() - since);
        r.landed_ms = static_cast<double>(first) - static_cast<double>(from_ms);
      }
      seen = now_ms;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return r;
}

void Wait(milliseconds d) { std::this_thread::sleep_for(d); }

// --- the measurements, each run in a child; they print one result line ---

// cold cpu switches/s rss warm, then per seek: done moving landed.
std::string VodRun(bool orvex_side, const std::string& uri) {
  std::ostringstream out;
  {
    auto side = MakeSide(orvex_side);
    const auto asked = Clock::now();
    if (!side->Open(uri)) return "error open";
    const double cold = WaitMoving(*side, asked, 0, false).moving_ms;
    const double cpu0 = CpuSeconds();
    const long switches0 = VoluntarySwitches();
    Wait(std::chrono::seconds(kPlaySeconds));
    const double cpu = (CpuSeconds() - cpu0) / kPlaySeconds * 100.0;
    const double switches = static_cast<double>(VoluntarySwitches() - switches0) / kPlaySeconds;
    out << cold << " " << cpu << " " << switches;
    std::ostringstream seeks;
    for (uint64_t t : kSeekTargets) {
      const auto called = Clock::now();
      Reached r;
      if (side->Seek(t)) r = WaitMoving(*side, called, t, true);
      seeks << " " << r.done_ms << " " << r.moving_ms << " " << r.landed_ms;
      Wait(milliseconds(500));
    }
    out << " " << PeakRssKb();
    side->Close();
    auto second = MakeSide(orvex_side);
    const auto again = Clock::now();
    const double warm = second->Open(uri) ? WaitMoving(*second, again, 0, false).moving_ms : -1;
    second->Close();
    out << " " << warm << seeks.str();
  }
  return out.str();
}

// Startup of the first player of a process, made a second before Open.
std::string EarlyRun(bool orvex_side, const std::string& uri) {
  auto side = MakeSide(orvex_side);
  if (!side->Create()) return "error create";
  Wait(std::chrono::seconds(1));
  const auto asked = Clock::now();
  if (!side->Open(uri)) return "error open";
  const double early = WaitMoving(*side, asked, 0, false).moving_ms;
  side->Close();
  return std::to_string(early);
}

std::string StormRun(bool orvex_side, const std::string& uri) {
  auto side = MakeSide(orvex_side);
  if (!side->Open(uri) || WaitMoving(*side, Clock::now(), 0, false).moving_ms < 0)
    return "error open";
  std::mt19937 random(7);
  std::uniform_int_distribution<uint64_t> target_of(0, 56000);
  std::uniform_int_distribution<int> gap_of(0, 30);
  int accepted = 0;
  for (int i = 0; i < kStormSeeks; ++i) {
    accepted += side->Seek(target_of(random));
    Wait(milliseconds(gap_of(random)));
  }
  // A player may refuse a seek while one is under way; an application asks
  // again.
  const uint64_t last = 20300;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!side->Seek(last) && Clock::now() < deadline) Wait(milliseconds(10));
  const bool moving = WaitMoving(*side, Clock::now(), last, false).moving_ms >= 0;
  side->Close();
  return std::to_string(accepted) + " " + (moving ? "1" : "0");
}

// `uri` comes from the parent: a lock of the server's could be held by one of
// its threads at the fork, so the child calls nothing of the server's.
std::string LiveRun(bool orvex_side, const LiveSimulator& sim, const std::string& uri) {
  auto side = MakeSide(orvex_side);
  if (!side->Open(uri)) return "error open";
  uint64_t start = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!side->Position(&start) && Clock::now() < deadline) Wait(milliseconds(10));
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

// Of the values that were measured (a failed one is negative).
double Median(std::vector<double> v, bool keep_negative = false) {
  if (!keep_negative)
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figures {
  std::vector<double> cold, early, warm, seek_done, seek_moving, landed, cpu, switches, rss_mb;
  int vod_aborts = 0, vod_failures = 0, seek_failures = 0;
  int storm_aborts = 0, storm_accepted = 0, storm_recovered = 0;
  std::string live = "-";
};

const char* NameOf(bool orvex_side) { return orvex_side ? "orvex" : "playbin3"; }

void VodOnce(bool orvex_side, const std::string& uri, int run, Figures& f) {
  ChildResult c = InChild([&] { return VodRun(orvex_side, uri); });
  std::fprintf(stderr, "[%s] vod run %d (load %s): %s%s\n", NameOf(orvex_side), run,
               bench::LoadAverage().c_str(), c.line.c_str(), c.aborted ? " (aborted)" : "");
  std::vector<double> v = Numbers(c.line);
  if (c.aborted) ++f.vod_aborts;
  constexpr int kFirstSeek = 5;
  if (v.size() != kFirstSeek + 3 * kSeeks) {
    ++f.vod_failures;
    return;
  }
  f.cold.push_back(v[0]);
  f.cpu.push_back(v[1]);
  f.switches.push_back(v[2]);
  f.rss_mb.push_back(v[3] / 1024.0);
  f.warm.push_back(v[4]);
  for (int i = 0; i < kSeeks; ++i) {
    const double done = v[kFirstSeek + 3 * i], moving = v[kFirstSeek + 1 + 3 * i];
    if (done < 0 || moving < 0) ++f.seek_failures;
    f.seek_done.push_back(done);
    f.seek_moving.push_back(moving);
    if (moving >= 0) f.landed.push_back(v[kFirstSeek + 2 + 3 * i]);
  }
}

void EarlyOnce(bool orvex_side, const std::string& uri, int run, Figures& f) {
  ChildResult c = InChild([&] { return EarlyRun(orvex_side, uri); });
  std::fprintf(stderr, "[%s] early run %d: %s%s\n", NameOf(orvex_side), run, c.line.c_str(),
               c.aborted ? " (aborted)" : "");
  std::vector<double> v = Numbers(c.line);
  if (v.size() == 1) f.early.push_back(v[0]);
}

void StormOnce(bool orvex_side, const std::string& uri, int run, Figures& f) {
  ChildResult c = InChild([&] { return StormRun(orvex_side, uri); });
  std::fprintf(stderr, "[%s] storm run %d: %s%s\n", NameOf(orvex_side), run, c.line.c_str(),
               c.aborted ? " (aborted)" : "");
  std::vector<double> v = Numbers(c.line);
  if (c.aborted) ++f.storm_aborts;
  if (v.size() == 2) {
    f.storm_accepted += static_cast<int>(v[0]);
    f.storm_recovered += static_cast<int>(v[1]);
  }
}

void LiveOnce(bool orvex_side, Figures& f) {
  LiveSimulator sim;
  if (!sim.Start()) return;
  const std::string live_uri = sim.ManifestUrl();
  ChildResult c = InChild([&] { return LiveRun(orvex_side, sim, live_uri); });
  std::fprintf(stderr, "[%s] live: %s%s\n", NameOf(orvex_side), c.line.c_str(),
               c.aborted ? " (aborted)" : "");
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

std::string Cell(double v, const char* unit) {
  char text[48];
  if (v < 0 && std::strcmp(unit, "ms off") != 0)
    std::snprintf(text, sizeof(text), "-");
  else
    std::snprintf(text, sizeof(text), "%.1f %s", v, unit);
  return text;
}

std::string Ratio(double a, double b) {
  char text[16];
  if (a < 0 || b <= 0)
    std::snprintf(text, sizeof(text), "-");
  else
    std::snprintf(text, sizeof(text), "%.2fx", a / b);
  return text;
}

void Row(const char* what, const std::vector<double>& o, const std::vector<double>& p,
         const char* unit) {
  const double mo = Median(o), mp = Median(p);
  std::printf("| %-34s | %-12s | %-12s | %-6s |\n", what, Cell(mo, unit).c_str(),
              Cell(mp, unit).c_str(), Ratio(mo, mp).c_str());
}

void Print(const Figures& o, const Figures& p, int runs, const std::string& load_before,
           bool vod_only) {
  std::printf("\nload average before %s, after %s; %d runs each, interleaved\n",
              load_before.c_str(), bench::LoadAverage().c_str(), runs);
  std::printf("| %-34s | %-12s | %-12s | %-6s |\n", "median", "orvex", "playbin3", "ratio");
  std::printf("|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(14, '-').c_str(),
              std::string(14, '-').c_str(), std::string(8, '-').c_str());
  Row("startup cold (Open -> moving)", o.cold, p.cold, "ms");
  Row("startup cold, made 1 s before Open", o.early, p.early, "ms");
  Row("startup warm (second player)", o.warm, p.warm, "ms");
  Row("seek call -> seek done", o.seek_done, p.seek_done, "ms");
  Row("seek call -> position moving", o.seek_moving, p.seek_moving, "ms");
  Row("CPU during 10 s of 1x playback", o.cpu, p.cpu, "%");
  Row("voluntary context switches", o.switches, p.switches, "/s");
  Row("peak RSS", o.rss_mb, p.rss_mb, "MB");
  std::printf("| %-34s | %-12s | %-12s | %-6s |\n", "seek landing - target",
              Cell(Median(o.landed, true), "ms off").c_str(),
              Cell(Median(p.landed, true), "ms off").c_str(), "");
  auto counts = [](const Figures& f) {
    return std::to_string(f.vod_failures) + "/" + std::to_string(f.vod_aborts) + "/" +
           std::to_string(f.seek_failures);
  };
  std::printf("| %-34s | %-12s | %-12s | %-6s |\n", "runs failed/aborted, seeks failed",
              counts(o).c_str(), counts(p).c_str(), "");
  if (vod_only) return;
  char os[64], ps[64];
  std::snprintf(os, sizeof(os), "%d/%d aborted", o.storm_aborts, kStormRuns);
  std::snprintf(ps, sizeof(ps), "%d/%d aborted", p.storm_aborts, kStormRuns);
  std::printf("| %-34s | %-12s | %-12s | %-6s |\n", "200-seek storms (processes)", os, ps, "");
  std::snprintf(os, sizeof(os), "%d ok, %d resumed", o.storm_accepted, o.storm_recovered);
  std::snprintf(ps, sizeof(ps), "%d ok, %d resumed", p.storm_accepted, p.storm_recovered);
  std::printf("| %-34s | %-12s | %-12s | %-6s |\n", "  seeks over all storms", os, ps, "");
  std::printf("| %-34s | %-12s | %-12s | %-6s |\n", "live latency (mean, min..max)",
              o.live.c_str(), p.live.c_str(), "");
}

// Plays one side here, without a child, for a profiler attached to this
// process (bench/README.md).
int Profile(const std::string& which, const std::string& uri, int seconds) {
  gst_init(nullptr, nullptr);
  auto side = MakeSide(which == "orvex");
  if (!side->Open(uri) || WaitMoving(*side, Clock::now(), 0, false).moving_ms < 0) {
    std::fprintf(stderr, "%s did not start\n", which.c_str());
    return 1;
  }
  std::fprintf(stderr, "%s playing for %d s (pid %d)\n", which.c_str(), seconds,
               static_cast<int>(getpid()));
  const double cpu0 = CpuSeconds();
  Wait(std::chrono::seconds(seconds));
  std::fprintf(stderr, "CPU %.1f %%\n", (CpuSeconds() - cpu0) / seconds * 100.0);
  side->Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7, seconds = 15;
  bool vod_only = false;
  std::string profile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--vod") {
      vod_only = true;
    } else if (arg == "--profile" && i + 1 < argc) {
      profile = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--vod] [--profile orvex|playbin3 [--seconds S]]\n",
                   argv[0]);
      return 2;
    }
  }
  setenv("ORVEX_HEADLESS", "1", 1);
  // Off: thousands of lines a run would be measured as the player's.
  setenv("ORVEX_LOG_LEVEL", "none", 0);
  const std::string dir = bench::Content("720p", "1280x720", 60);
  if (dir.empty()) return 1;
  HttpServer server(dir);
  if (!server.Start()) return 1;
  const std::string uri = server.UrlFor("/manifest.mpd");
  if (!profile.empty()) return Profile(profile, uri, seconds);

  const std::string load_before = bench::LoadAverage();
  Figures o, p;
  for (int r = 0; r < runs; ++r) {
    const bool orvex_first = r % 2 == 0;
    VodOnce(orvex_first, uri, r, orvex_first ? o : p);
    VodOnce(!orvex_first, uri, r, orvex_first ? p : o);
    EarlyOnce(orvex_first, uri, r, orvex_first ? o : p);
    EarlyOnce(!orvex_first, uri, r, orvex_first ? p : o);
  }
  if (!vod_only) {
    for (int r = 0; r < kStormRuns; ++r) {
      StormOnce(true, uri, r, o);
      StormOnce(false, uri, r, p);
    }
    LiveOnce(true, o);
    LiveOnce(false, p);
  }
  server.Stop();
  Print(o, p, runs, load_before, vod_only);
  return 0;
}
