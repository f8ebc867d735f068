/*
 * Checks the player's command-line parsing: how times are read and printed, which option spellings
 * are accepted, and what is said on refusal. Parse turns a list of strings into a C argument
 * vector, runs ParsePlayOptions on it and returns the verdict, leaving the results in the caller's
 * PlayOptions and error string. Accepted lines are judged by the fields they fill, refused ones by
 * a piece of the message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "play_options.h"

namespace orvex_play {
namespace {

// args is a copy, so its characters can be lent out as writable char pointers. They live only
// until the parse returns. The closing null in argv is not counted in argc.
bool Parse(std::vector<std::string> args, PlayOptions* options, std::string* error) {
  args.insert(args.begin(), "orvex-play");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  return ParsePlayOptions(static_cast<int>(args.size()), argv.data(), options, error);
}

// 1:23.5 is 60 + 23.5 seconds, so 83500 ms, and 1:02:03 is 3600 + 120 + 3 seconds. A plain 90 is
// fine, but 1:60 is not, since the field after a colon must stay below 60. A fraction may stand
// only in the last field. The C library's number parsing would take inf, nan and +4, yet they must
// be refused here.
TEST(PlayTime, ParsesSecondsAndClockFormsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    int64_t ms;
  } cases[] = {
      {"8", true, 8000},          {"8.5", true, 8500},        {"0", true, 0},
      {"1:23.5", true, 83500},    {"1:02:03", true, 3723000}, {"90", true, 90000},
      {"0:59.999", true, 59999},  {"", false, 0},             {"-3", false, 0},
      {"1:60", false, 0},         {"1.5:00", false, 0},       {"1:2:3:4", false, 0},
      {"8s", false, 0},           {"abc", false, 0},          {"1::2", false, 0},
      {"inf", false, 0},          {"nan", false, 0},          {"+4", false, 0},
  };
  for (const auto& c : cases) {
    int64_t ms = -7;
    EXPECT_EQ(ParseTime(c.text, &ms), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

TEST(PlayTime, FormatsMinutesSecondsAndTenths) {
  EXPECT_EQ(FormatTime(0), "0:00.0");
  // Tenths are cut off, not rounded: 6099 ms would round to 6.1 but prints 6.0.
  EXPECT_EQ(FormatTime(6099), "0:06.0");
  EXPECT_EQ(FormatTime(83500), "1:23.5");
  // Hours appear only when there are some, and the minutes are then padded to two digits.
  EXPECT_EQ(FormatTime(3723400), "1:02:03.4");
}

TEST(PlayOptionsParse, TakesBothValueFormsTheDoubleDashAndShortFlags) {
  PlayOptions options;
  std::string error;
  // The target stands between options on purpose, and -qv packs two short flags into one argument.
  ASSERT_TRUE(Parse({"--start=8", "a-target-first.mpd", "--seek", "1:23.5", "-qv", "--rate=-2", "--log-file=/tmp/x.log",
                     "--quit-after", "3"},
                    &options, &error))
      << error;
  EXPECT_EQ(options.start_ms, 8000);
  EXPECT_EQ(options.seek_ms, 83500);
  EXPECT_TRUE(options.quiet);
  EXPECT_TRUE(options.verbose);
  EXPECT_EQ(options.rate, -2.0);
  EXPECT_EQ(options.log_file, "/tmp/x.log");
  EXPECT_DOUBLE_EQ(options.quit_after_s, 3.0);
  EXPECT_EQ(options.target, "a-target-first.mpd");
  PlayOptions dashed;
  // After the double dash an argument with a leading dash is a target, not an option.
  ASSERT_TRUE(Parse({"-q", "--", "-odd-name.mpd"}, &dashed, &error)) << error;
  EXPECT_EQ(dashed.target, "-odd-name.mpd");

  PlayOptions again;
  ASSERT_TRUE(Parse({"--version"}, &again, &error)) << "a second parse starts afresh";
  EXPECT_TRUE(again.version);
  // -1 marks a start time that was not given; the 8000 from the first parse must not carry over.
  EXPECT_EQ(again.start_ms, -1);
  EXPECT_FALSE(again.insecure) << "verification is on unless asked off";
  PlayOptions insecure;
  ASSERT_TRUE(Parse({"--insecure", "https://127.0.0.1/a.mpd"}, &insecure, &error)) << error;
  EXPECT_TRUE(insecure.insecure);
}

TEST(PlayOptionsParse, RefusesWithAMessageNamingTheProblem) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--rate"}, "--rate needs a value"},
      {{"--start=soon"}, "--start wants a time in seconds"},
      {{"--seek", "-5"}, "--seek wants a time in seconds"},
      {{"--rate", "0"}, "--rate wants a non-zero number"},
      {{"--quit-after=0"}, "--quit-after wants a time above 0"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"-x"}, "unknown option -x"},
      {{"a.mpd", "b.mpd"}, "only one URI or path"},
      {{"--log-file="}, "--log-file wants a file name"},
  };
  // Only a part of the message is compared, so the parser may add words around it. In the --seek
  // row, -5 is consumed as the option's value and refused as a time, not reported as an unknown
  // option.
  for (const auto& c : cases) {
    PlayOptions options;
    std::string error;
    EXPECT_FALSE(Parse(c.args, &options, &error)) << c.args[0];
    EXPECT_NE(error.find(c.message), std::string::npos) << c.args[0] << ": " << error;
  }
}

}  // namespace
}  // namespace orvex_play
