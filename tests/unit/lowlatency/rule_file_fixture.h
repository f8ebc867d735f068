/*
 * Builds catch-up rule documents as JSON text and gives tests a temporary resource folder to keep
 * them in. RuleFile turns a fragment of figures and two rule lists into one document, and
 * WorkedExample feeds it a complete set. RuleFileTest makes the folder and then points the
 * platform configuration at it, both before a test body runs. WriteRules puts a document at
 * RulePath, inside that folder, and the destructor undoes the setup in reverse order.
 */
#ifndef TESTS_UNIT_LOWLATENCY_RULE_FILE_FIXTURE_H_
#define TESTS_UNIT_LOWLATENCY_RULE_FILE_FIXTURE_H_

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/services_testing.h"

namespace lltest {

using StateRule = std::array<std::string, 3>;
using RateRule = std::array<std::string, 2>;

// A rule file document with the given figures (as JSON members) and rules.
inline std::string RuleFile(const std::string& figures, const std::vector<StateRule>& states,
                            const std::vector<RateRule>& rates) {
  Json::Value state_data(Json::arrayValue);
  for (const StateRule& r : states) {
    Json::Value rule(Json::arrayValue);
    for (const std::string& part : r) rule.append(part);
    state_data.append(rule);
  }
  Json::Value rate_data(Json::arrayValue);
  for (const RateRule& r : rates) {
    Json::Value rule(Json::arrayValue);
    for (const std::string& part : r) rule.append(part);
    rate_data.append(rule);
  }
  Json::Value task(Json::objectValue);
  task["catchup-state-change"]["data"] = state_data;
  task["playback-rate-change in Catching state"]["data"] = rate_data;
  Json::StreamWriterBuilder writer;
  std::string body = Json::writeString(writer, task);
  // The figures are pasted in as raw text, so they must be JSON members without outer braces or a
  // trailing comma. The comma is added only when there are some, since "{," would not parse.
  std::string head = "{" + figures;
  if (!figures.empty()) head += ",";
  return head + "\"CTU(Catch-up) task\": " + body + "}";
}

// The worked rule set: hold a 3000 ms target, catch up past 4000 ms.
inline std::string WorkedExample() {
  return RuleFile(
      R"("schedule-interval-ms": 3000, "target-latency-ms": 3000, "target-threshold-ms": 1000,
         "max-latency-ms": 6000, "max-playback-rate": 2, "max-mute-playback-rate": 2,
         "catchup-ending-latency": 3200)",
      {{"Ready", "C>T+S", "Catching"},
       {"Catching", "C<=T", "Ready"},
       {"Catching", "B<500", "Ready"}},
      {{"C>M", "2.0x"}, {"C>T*1.5", "1.25x"}});
}

// A private resource folder named by the platform while the fixture lives;
// the rule file is written where the engine must look for it.
class RuleFileTest : public ::testing::Test {
 protected:
  RuleFileTest() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/orvex-ll-XXXXXX";
    root_ = mkdtemp(pattern);
    resource_ = root_ + "/res/";
    // An ofstream creates a file but no directories, so the subfolder must exist before WriteRules
    // runs.
    std::filesystem::create_directories(resource_ + "video_player_ruvion");
    platform_ = std::make_unique<platform::testing::ScopedPlatformConfig>("{\"resource_path\": \"" +
                                                                          resource_ + "\"}");
  }
  ~RuleFileTest() override {
    // The configuration goes first, so it never names a folder that is already deleted. The
    // error_code overload keeps a failed removal from throwing out of a destructor.
    platform_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string RulePath() const { return resource_ + "video_player_ruvion/dashorvex.json"; }
  void WriteRules(const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the text is on disk when the
    // method returns.
    std::ofstream(RulePath(), std::ios::binary | std::ios::trunc) << text;
  }

  std::string root_;
  std::string resource_;
  std::unique_ptr<platform::testing::ScopedPlatformConfig> platform_;
};

}  // namespace lltest

#endif  // TESTS_UNIT_LOWLATENCY_RULE_FILE_FIXTURE_H_
