/*
 * Runs the C wrapper in two ways: in this process through its function calls, and as a child
 * process through the host example program. In the first, callbacks append strings to a Host that
 * arrives as user_data, and the test waits for those strings before each dependent call, then
 * compares the whole history. In the second, the program's exit status and standard output are the
 * evidence: 0 for success, 1 for a failed playback, 2 for bad usage.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "orvex_wrapper.h"
#include "support/http_server.h"
#include "support/test_env.h"

namespace orvex {
namespace testing {
namespace {

// A host's view, fed by the C callbacks through user_data.
struct Host {
  std::mutex mutex;  // protects heard
  std::condition_variable cv;
  std::vector<std::string> heard;

  // The lock is released before notifying, so a woken waiter does not immediately block on the
  // mutex again.
  void Add(const std::string& what) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      heard.push_back(what);
    }
    cv.notify_all();
  }
  // Searches the whole history, so an event that arrived before the call still counts, and a match
  // is not consumed. After 30 seconds without one it returns false.
  bool WaitFor(const std::string& what) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& h : heard) {
        if (h == what) return true;
      }
      return false;
    });
  }
};

Host* H(void* u) { return static_cast<Host*>(u); }

// Value initialization leaves callbacks not assigned here null. The lambdas capture nothing and
// reach their Host only through the user pointer.
OrvexListener HostTable() {
  OrvexListener t{};
  t.prepared_callback = [](bool ret, void* u) { H(u)->Add(ret ? "prepared(1)" : "prepared(0)"); };
  t.playing_callback = [](void* u) { H(u)->Add("playing"); };
  t.completed_callback = [](void* u) { H(u)->Add("completed"); };
  t.error_callback = [](const ErrorType& e, void* u) {
    H(u)->Add("error(" + std::to_string(static_cast<int>(e)) + ")");
  };
  t.state_changed_to_playing_callback = [](void* u) { H(u)->Add("state_changed_to_playing"); };
  return t;
}

TEST(WrapperPlayback, DefaultPlayer_PlaysProgressiveMp4ToTheEnd) {
  HttpServer server(FixturePath("progressive"));
  ASSERT_TRUE(server.Start());
  // Host and table outlive the player's use of them: both stay in scope past DestroyPlayer.
  Host host;
  OrvexListener table = HostTable();
  OrvexRef player = CreatePlayer(PlayerType::kDefault);
  ASSERT_NE(player, nullptr);
  RegisterListener(player, &table, &host);

  ASSERT_TRUE(Open(player, server.UrlFor("/clip.mp4")));
  ASSERT_TRUE(PrepareAsync(player));
  ASSERT_TRUE(host.WaitFor("prepared(1)"));
  EXPECT_EQ(GetTrackCount(player, kTrackTypeVideo), 1);
  ASSERT_TRUE(Start(player));
  ASSERT_TRUE(host.WaitFor("completed"));
  EXPECT_TRUE(Stop(player));
  EXPECT_TRUE(Close(player));
  EXPECT_EQ(GetState(player), State::kNone);
  DestroyPlayer(player);

  std::lock_guard<std::mutex> lock(host.mutex);
  // An exact comparison, so order, duplicates and extras matter; a "state_changed_to_playing"
  // entry would fail it too, although that callback is registered.
  EXPECT_EQ(host.heard, (std::vector<std::string>{"prepared(1)", "playing", "completed"}));
}

struct HostRun {
  // Stays -1 when the program could not be launched or did not exit normally, so it matches none
  // of the expected statuses.
  int status = -1;
  std::string output;
};

// The shell splits args on spaces, and stderr is discarded, so output holds standard output only.
// Lines longer than the buffer arrive in pieces and are rejoined by appending.
HostRun RunHostExample(const std::string& args) {
  HostRun run;
  std::string command = std::string(ORVEX_HOST_EXAMPLE) + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe)) run.output += buffer;
  int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// The added newline pins the end of the line: "result: ok" does not match "result: okay".
bool Has(const HostRun& run, const std::string& line) {
  return run.output.find(line + "\n") != std::string::npos;
}

TEST(HostExample, PlaysAFileToTheEndThroughTheWrapper) {
  HostRun run = RunHostExample("--timeout-ms 30000 " + FixturePath("progressive/clip.mp4"));
  EXPECT_EQ(run.status, 0) << run.output;
  for (const char* line : {"callback: prepared(true)", "callback: playing()",
                           "callback: completed()", "stop: ok", "result: ok"}) {
    EXPECT_TRUE(Has(run, line)) << line << "\n" << run.output;
  }
  // The open parenthesis without a code makes an error callback with any number fail the test.
  EXPECT_EQ(run.output.find("callback: error("), std::string::npos) << run.output;
}

TEST(HostExample, ReportsAnUnreachableSourceAndFails) {
  HttpServer server(FixturePath("progressive"));
  ASSERT_TRUE(server.Start());
  HostRun run = RunHostExample("--timeout-ms 30000 " + server.UrlFor("/missing.mp4"));
  EXPECT_EQ(run.status, 1) << run.output;
  // The code is taken from the enum, so renumbering it does not break the expectation.
  EXPECT_TRUE(Has(run, "callback: error(" +
                           std::to_string(static_cast<int>(ErrorType::kConnectionFailed)) + ")"))
      << run.output;
  EXPECT_TRUE(Has(run, "callback: prepared(false)")) << run.output;
  EXPECT_TRUE(Has(run, "result: failed")) << run.output;
}

// The DASH player on the real components, driven the same way for two
// seconds of playback.
TEST(HostExample, PlaysADashStreamThroughTheWrapper) {
  HttpServer server(FixturePath("dash/multi"));
  ASSERT_TRUE(server.Start());
  HostRun run =
      RunHostExample("--dash --play-ms 2000 --timeout-ms 30000 " + server.UrlFor("/manifest.mpd"));
  EXPECT_EQ(run.status, 0) << run.output;
  for (const char* line : {"callback: prepared(true)", "callback: playing()", "result: ok"}) {
    EXPECT_TRUE(Has(run, line)) << line << "\n" << run.output;
  }
  unsigned long long position = 0;
  size_t at = run.output.find("position: ");
  ASSERT_NE(at, std::string::npos) << run.output;
  // One converted number is required: "position: 1875 ms" returns 1 and stores 1875.
  ASSERT_EQ(std::sscanf(run.output.c_str() + at, "position: %llu ms", &position), 1);
  EXPECT_GT(position, 200u) << run.output;  // loose: shared machines run slow
  EXPECT_EQ(run.output.find("callback: error("), std::string::npos) << run.output;
}

TEST(HostExample, BadUsage_ExitsWithTwo) {
  EXPECT_EQ(RunHostExample("").status, 2);
  EXPECT_EQ(RunHostExample("--play-ms nope x").status, 2);
}

}  // namespace
}  // namespace testing
}  // namespace orvex
