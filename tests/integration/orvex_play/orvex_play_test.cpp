// The command-line player as a user runs it: on the bundled sample served
// from disk over 127.0.0.1, quiet unless asked, honouring --start, and with
// error lines a person can read.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "orvex/version.h"
#include "support/http_server.h"
#include "support/live_simulator.h"
#include "support/orvex_play_run.h"
#include "support/refusing_port.h"

namespace orvex {
namespace {

using testing::HttpServer;
using testing::RefusingPort;

using PlayerRun = testing::OrvexPlayRun;

PlayerRun RunPlayer(const std::string& args) { return testing::RunOrvexPlay(args); }

// A final newline adds no empty entry: "a\nb\n" gives two lines, so back() is the last printed
// line. Empty text gives an empty vector, which is why callers check the size before using front()
// or back().
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "0:12.3 / 0:15.0  playing" (and "  buffering 40%" while buffering) -> 12300
int64_t ProgressMs(const std::string& line) {
  // The total is fixed at 0:15.0, the sample's length, so a line showing another duration is
  // rejected as well.
  static const std::regex kProgress(
      R"(^([0-9]+):([0-9][0-9])\.([0-9]) / 0:15\.0  [a-z]+(  buffering [0-9]+%)?$)");
  std::smatch m;
  // The marker is below every real position, so callers can test for a progress line with >= 0.
  if (!std::regex_match(line, m, kProgress)) return -1;
  // Minutes, seconds and tenths are added up: "1:02.5" gives 60000 + 2000 + 500 = 62500.
  return std::stoll(m.str(1)) * 60000 + std::stoll(m.str(2)) * 1000 + std::stoll(m.str(3)) * 100;
}

// GoogleTest builds a new fixture for each test, so faults and content set on the server by one
// test do not reach the next. If the server does not start, the test body is skipped.
class OrvexPlayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  std::string Manifest() const { return server_.UrlFor("/manifest.mpd"); }
  HttpServer server_{ORVEX_SAMPLE_DIR};
};

TEST_F(OrvexPlayTest, PlaysFromTheStartPositionPrintingOnlyProgressAndTheEnd) {
  const PlayerRun run = RunPlayer("--headless --start 12 " + Manifest());
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> lines = Lines(run.output);
  // One progress line plus the end line at least, so front() below is a progress line and not the
  // end message.
  ASSERT_GE(lines.size(), 2u) << run.output;
  EXPECT_EQ(lines.back(), "end of stream");
  // Stops before the last line, which was checked above and is not progress.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_GE(ProgressMs(lines[i]), 0) << "not a progress line: '" << lines[i] << "'";
  }
  // Never a frame from before the start position.
  EXPECT_GE(ProgressMs(lines.front()), 12000) << run.output;
}

TEST(OrvexPlayLive, ShowsTheWindowAndThePositionAgainstItsEnd) {
  testing::LiveSimulator live;
  ASSERT_TRUE(live.Start());
  // A live stream has no end to wait for, so the run is limited to 3 seconds, and its last line is
  // "stopped" instead of "end of stream".
  const PlayerRun run = RunPlayer("--headless --quit-after 3 " + live.ManifestUrl());
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_GE(lines.size(), 2u) << run.output;
  EXPECT_EQ(lines.back(), "stopped");
  // "0:08.1  live 0:02.0-0:08.0 (edge +0.1 s)  playing"; no duration of 0.
  static const std::regex kLive(
      R"(^[0-9]+:[0-9][0-9]\.[0-9]  live [0-9:.]+-[0-9:.]+ \(edge [-+][0-9]+\.[0-9] s\)  [a-z]+(  buffering [0-9]+%)?$)");
  size_t playing = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], kLive)) << "not a live progress line: '" << lines[i] << "'";
    // Adds 1 only for a line in the playing state without a buffering note; "playing  buffering
    // 40%" adds 0. One such line is enough to show that playback got going.
    playing += lines[i].find("  playing") != std::string::npos &&
               lines[i].find("buffering") == std::string::npos;
  }
  EXPECT_GE(playing, 1u) << run.output;
}

TEST_F(OrvexPlayTest, QuietRunPrintsOnlyTheEndAndLogsGoToTheLogFile) {
  // The process id keeps test processes running at the same time from sharing a log file.
  const std::string log = "/tmp/orvex-play-test-" + std::to_string(::getpid()) + ".log";
  const PlayerRun run = RunPlayer("--headless -q --start=13.5 --log-file=" + log + " " + Manifest());
  EXPECT_EQ(run.status, 0) << run.output;
  // Compared as a whole, so a stray log or progress line in the output fails here; the log file is
  // then checked to show that the lines went there.
  EXPECT_EQ(run.output, "end of stream\n");
  std::ifstream in(log);
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("/ORVEX: "), std::string::npos) << "the player's log lines: " << logged;
  std::remove(log.c_str());
}

TEST_F(OrvexPlayTest, FindsTheBundledSampleWhenGivenNothing) {
  // No address is passed, so the fixture's server plays no part and the program has to locate the
  // sample itself. Starting at 14 of 15 seconds keeps the run short.
  const PlayerRun run = RunPlayer("--headless -q --start 14");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "end of stream\n");
}

TEST_F(OrvexPlayTest, AStartPastTheEndFailsWithTheStreamsLength) {
  const PlayerRun run = RunPlayer("--headless --start 0:20 " + Manifest());
  // Status 1 and not 2: the argument is well formed, and only the stream's length, 15 seconds
  // against the 20 asked for, rules it out.
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(run.output, "orvex-play: cannot start at 0:20.0: the stream ends at 0:15.0\n");
}

TEST_F(OrvexPlayTest, VersionAndUsageErrors) {
  PlayerRun run = RunPlayer("--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, std::string("orvex-play ") + ORVEX_VERSION_STRING + "\n");
  run = RunPlayer("--seek");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("--seek needs a value"), std::string::npos) << run.output;
  // A local file that cannot be played, named by path or by file:// URI, is a
  // usage error (2) that says why.
  const std::string dir = ORVEX_SAMPLE_DIR;
  const struct {
    std::string target;
    std::string expected;
  } local[] = {
      {"-- /no/such/manifest.mpd", "orvex-play: no such file: /no/such/manifest.mpd\n"},
      {"file:///no/such/manifest.mpd", "orvex-play: no such file: /no/such/manifest.mpd\n"},
      {dir, "orvex-play: " + dir + " is a directory, not a manifest\n"},
      {"file://" + dir, "orvex-play: " + dir + " is a directory, not a manifest\n"},
  };
  for (const auto& c : local) {
    run = RunPlayer(c.target);
    EXPECT_EQ(run.status, 2) << c.target;
    EXPECT_EQ(run.output, c.expected) << c.target;
  }
}

TEST_F(OrvexPlayTest, FailuresSayWhatWentWrongInWords) {
  // Stays in scope for the whole test, because the "nobody listening" case uses its address inside
  // the loop.
  RefusingPort refusing;
  ASSERT_TRUE(refusing.ok());
  const std::string refused_url = refusing.UrlFor("/manifest.mpd");
  // Served with the DASH content type, so only the body can show that it is not a manifest.
  server_.SetContent("/notdash.mpd", "this is not a manifest\n", "application/dash+xml");
  struct Case {
    const char* name;
    std::vector<std::string> not_found;  // paths answered 404
    std::string url;
    // A part of the output, not all of it. The missing segment case stops at "/chunk-stream"
    // because either stream's 404 may be the one reported.
    std::string expected;
  } cases[] = {
      {"missing segment", {"/chunk-stream0-00002.m4s", "/chunk-stream1-00002.m4s"}, Manifest(),
       "HTTP 404 for " + server_.BaseUrl() + "/chunk-stream"},
      {"missing manifest", {"/manifest.mpd"}, Manifest(), "HTTP 404 for " + Manifest()},
      {"nobody listening", {}, refused_url, "connection refused for " + refused_url},
      {"not DASH", {}, server_.UrlFor("/notdash.mpd"), "not a DASH manifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the 404s of one case would carry over into the next and could hide the failure
    // it is meant to produce.
    server_.ClearFaults();
    for (const auto& path : c.not_found) server_.SetFault(path, {HttpServer::Fault::kNotFound});
    const PlayerRun run = RunPlayer("--headless -q " + c.url);
    // Failures met while opening or playing exit with 1, unlike the usage errors above, which exit
    // with 2.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("-2647"), std::string::npos) << "a raw error number: " << run.output;
    EXPECT_EQ(run.output.find(": \n"), std::string::npos) << "an empty reason: " << run.output;
  }
}

}  // namespace
}  // namespace orvex
