/*
 * Checks that playback events and codec records reach the file named by ORVEX_ANALYTICS_LOG as one
 * JSON object per line. The fixture gives each test its own path and stops the logging thread
 * afterwards, because CafLogger is used through static calls and its thread would outlive the
 * test. A test that uses the thread stops it before calling Records, since events may still be
 * queued until then.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "orvexcore/caf_logger.h"
#include "orvexcore/codec_logger.h"

namespace orvex {
namespace {

// Points the analytics destination at a fresh temporary file for a test.
class AnalyticsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp fills in the X characters, so the path must be a writable array. It also creates the
    // file, which is then closed and removed so that only the unique name is left.
    char path[] = "/tmp/orvex_analytics_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = path;
    std::remove(path_.c_str());  // the loggers create it
    setenv("ORVEX_ANALYTICS_LOG", path_.c_str(), 1);
  }
  void TearDown() override {
    // Stopped first, so that a test which failed early does not leave a thread writing while the
    // variable and the file are taken away.
    CafLogger::StopLoggingThread();
    unsetenv("ORVEX_ANALYTICS_LOG");
    std::remove(path_.c_str());
  }

  // Parses each line on its own, so a record split over lines or two on one line fails. A bad line
  // is reported but still added, which keeps the counts comparable. If the file does not exist the
  // result is empty.
  std::vector<Json::Value> Records() const {
    std::vector<Json::Value> records;
    std::ifstream in(path_);
    std::string line;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (std::getline(in, line)) {
      Json::Value record;
      std::string errors;
      EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &record, &errors))
          << line;
      records.push_back(record);
    }
    return records;
  }

  std::string path_;
};

TEST_F(AnalyticsFile, CafEventsAreWrittenInOrderWithAndWithoutTheThread) {
  ASSERT_TRUE(CafLogger::Initialize());
  CafLogger::SetAppId("com.example.app");
  CafLogger::SetUniqueNumber();
  const std::string first = CafLogger::GetUniqueNumber();
  EXPECT_FALSE(first.empty());
  // A second call must replace the number with a different one; the records below are expected to
  // carry this later one.
  CafLogger::SetUniqueNumber();
  EXPECT_NE(CafLogger::GetUniqueNumber(), first);

  // Logged before the thread is started, as the last event is logged after it has stopped. Both
  // must be written, and in order with the queued ones.
  CafLogger::LogMessage(CafEventType::kSessionId, CafLogger::GetUniqueNumber());
  CafLogger::StartLoggingThread();
  CafLogger::StartLoggingThread();  // a second start changes nothing
  CafLogger::LogMessage(CafEventType::kPlaybackStart, "");
  // The raw value 3 must come out under the name bitrate_change, which the last check confirms.
  CafLogger::LogMessage(static_cast<CafEventType>(3), "2500Kbps");
  CafLogger::LogMessage(CafEventType::kBufferingStart, "0%");
  CafLogger::StopLoggingThread();  // writes what is queued
  CafLogger::LogMessage(CafEventType::kPlaybackEnd, "");

  const std::vector<Json::Value> records = Records();
  ASSERT_EQ(records.size(), 5u);
  // These are the event numbers in the order of logging. The playback end has number 2 but was
  // logged last.
  const int events[] = {0, 1, 3, 4, 2};
  const char* messages[] = {"", "", "2500Kbps", "0%", ""};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["event"].asInt(), events[i]) << i;
    // The first message is the generated number, unknown until the test runs, so it is compared
    // after the loop instead.
    if (i > 0) {
      EXPECT_EQ(records[i]["message"].asString(), messages[i]) << i;
    }
    EXPECT_EQ(records[i]["app_id"].asString(), "com.example.app") << i;
    EXPECT_EQ(records[i]["unique_number"].asString(), CafLogger::GetUniqueNumber()) << i;
  }
  EXPECT_EQ(records[0]["message"].asString(), CafLogger::GetUniqueNumber());
  EXPECT_EQ(records[2]["name"].asString(), "bitrate_change");
}

TEST_F(AnalyticsFile, EventsFromManyThreadsAreAllWrittenOnePerLine) {
  CafLogger::StartLoggingThread();
  std::vector<std::future<void>> writers;
  for (int t = 0; t < 4; ++t) {
    writers.push_back(std::async(std::launch::async, [t] {
      for (int i = 0; i < 50; ++i) {
        // The message holds both writer and position: 203 is the fourth event of writer 2, as both
        // count from 0.
        CafLogger::LogMessage(CafEventType::kBitrateChange, std::to_string(t * 100 + i));
      }
    }));
  }
  // All writers must be done before the thread is stopped, so that the stop finds every event in
  // the queue or already written.
  for (auto& w : writers) w.get();
  CafLogger::StopLoggingThread();
  const std::vector<Json::Value> records = Records();
  ASSERT_EQ(records.size(), 200u);
  std::vector<int> last(4, -1);  // each thread's own events keep their order
  for (const auto& r : records) {
    const int value = std::stoi(r["message"].asString());
    // Lines of different writers may mix, but within one writer the numbers must rise. Starting
    // from -1 lets event 0 pass, and a repeated or swapped event fails.
    EXPECT_GT(value % 100, last[value / 100]);
    last[value / 100] = value % 100;
  }
}

TEST_F(AnalyticsFile, CodecKpiCarriesEveryKey) {
  kpi::CodecLoggerKeys keys;
  keys.src_type = SourceType::kDash;
  keys.container_type = "video/mp4";
  keys.v_codec = "video/x-h264";
  keys.v_tag = 7;
  keys.width = 3840;
  keys.height = 2160;
  keys.a_codec = "audio/mpeg";
  keys.app_id = "app";
  // No thread is started in this test, so SendKpi must have written its record by the time it
  // returns.
  kpi::CodecLogger::SendKpi(true, keys);
  kpi::CodecLogger::SendKpi(false, kpi::CodecLoggerKeys{});

  const std::vector<Json::Value> records = Records();
  ASSERT_EQ(records.size(), 2u);
  const Json::Value& r = records[0];
  EXPECT_EQ(r["kpi"].asString(), "codec");
  EXPECT_TRUE(r["result"].asBool());
  EXPECT_EQ(r["src_type"].asInt(), static_cast<int>(SourceType::kDash));
  EXPECT_EQ(r["container_type"].asString(), "video/mp4");
  EXPECT_EQ(r["v_codec"].asString(), "video/x-h264");
  EXPECT_EQ(r["v_tag"].asUInt(), 7u);
  EXPECT_EQ(r["width"].asInt(), 3840);
  EXPECT_EQ(r["height"].asInt(), 2160);
  EXPECT_EQ(r["a_codec"].asString(), "audio/mpeg");
  EXPECT_EQ(r["app_id"].asString(), "app");
  EXPECT_FALSE(records[1]["result"].asBool());
  EXPECT_EQ(records[1]["v_codec"].asString(), "");
}

TEST_F(AnalyticsFile, NothingIsWrittenWithoutADestination) {
  // SetUp removed the file and kept only its name, so if it is still missing at the end, none of
  // the calls wrote to it.
  unsetenv("ORVEX_ANALYTICS_LOG");
  EXPECT_FALSE(CafLogger::Initialize());
  CafLogger::StartLoggingThread();
  CafLogger::LogMessage(CafEventType::kPlaybackStart, "");
  CafLogger::StopLoggingThread();
  CafLogger::LogMessage(CafEventType::kPlaybackEnd, "");
  kpi::CodecLogger::SendKpi(true, kpi::CodecLoggerKeys{});
  std::ifstream in(path_);
  EXPECT_FALSE(in.good());
}

}  // namespace
}  // namespace orvex
