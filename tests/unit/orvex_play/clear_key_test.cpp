/*
 * Checks how key pairs from the command line are recognised, turned into a licence and stored by
 * the option parser. One well-formed pair runs through all the tests: its text is judged first,
 * then it goes into a licence that the platform's ClearKey parser reads back, and last it is
 * passed as an argument. Refusals are judged by the returned bool and, for a malformed key, by the
 * message as well.
 */
#include "clear_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clearkey_session.h"
#include "play_options.h"

namespace orvex_play {
namespace {

constexpr const char* kPair = "3b2a5c1e9d8f47a6b0c1d2e3f4a5b6c7:8a1727bc1759eb92b032433b7b4c8d9e";

bool Parse(std::vector<std::string> args, PlayOptions* options, std::string* error) {
  // The parser expects a program name in slot 0, so the test's own arguments start at slot 1.
  args.insert(args.begin(), "orvex-play");
  std::vector<char*> argv;
  // The pointers refer to the strings inside args, so args must not grow or be reordered after
  // this loop.
  for (auto& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  return ParsePlayOptions(static_cast<int>(args.size()), argv.data(), options, error);
}

TEST(ClearKeyOption, KeyPairs_AreHexKidColonHexKey) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {kPair, true},
      {"3b2a5c1e-9d8f-47a6-b0c1-d2e3f4a5b6c7:8A4C1F2E6B9D03A57C1E2F4D6B8A0C9E", true},
      {"3b2a5c1e9d8f47a6b0c1d2e3f4a5b6c7", false},
      {"3b2a5c1e9d8f47a6b0c1d2e3f4a5b6:8a1727bc1759eb92b032433b7b4c8d9e", false},
      {"3b2a5c1e9d8f47a6b0c1d2e3f4a5b6c7:8a1727bc1759eb92b032433b7b4c8d9g", false},
      {"3b2a5c1e9d8f47a6b0c1d2e3f4a5b6c7:8a1727bc1759eb92b032433b7b4c8d9e:00", false},
      {":", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsKeyPair(c.text), c.ok) << c.text;
}

TEST(ClearKeyOption, LicenseFromPairs_IsAW3cLicenseWithEveryKey) {
  const std::string license =
      LicenseFromKeyPairs({kPair, "000102030405060708090a0b0c0d0e0f:f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"});
  platform::clearkey::KeyMap keys;
  std::string error;
  ASSERT_TRUE(platform::clearkey::ParseLicense(license, &keys, &error)) << error;
  ASSERT_EQ(keys.size(), 2u);
  platform::clearkey::KeyId kid{};
  // Bytes 0 to 15 spell the second pair's key id, 00 01 ... 0f, so finding it shows that the hex
  // digits were decoded in order.
  for (size_t i = 0; i < kid.size(); ++i) kid[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(keys.count(kid), 1u);
  EXPECT_EQ(keys[kid][0], 0xf0);
  EXPECT_EQ(keys[kid][15], 0xff);
}

TEST(ClearKeyOption, Options_AreRepeatableExclusiveAndNeverEchoAKey) {
  PlayOptions options;
  std::string error;
  ASSERT_TRUE(Parse({"--clearkey", kPair, "--clearkey=" + std::string(kPair), "m.mpd"}, &options,
                    &error))
      << error;
  EXPECT_EQ(options.clear_keys.size(), 2u);

  PlayOptions file;
  ASSERT_TRUE(Parse({"--clearkey-file", "license.json", "m.mpd"}, &file, &error)) << error;
  EXPECT_EQ(file.clear_key_file, "license.json");

  PlayOptions both;
  EXPECT_FALSE(Parse({"--clearkey", kPair, "--clearkey-file", "l.json"}, &both, &error));

  PlayOptions bad;
  // This key has 30 hex digits, two short of 32, so the pair is refused. The message must name the
  // option without repeating the key.
  const std::string secret = "8a1727bc1759eb92b032433b7b4c8d";
  EXPECT_FALSE(Parse({"--clearkey", "3b2a5c1e9d8f47a6b0c1d2e3f4a5b6c7:" + secret}, &bad, &error));
  EXPECT_EQ(error.find(secret), std::string::npos) << error;
  EXPECT_NE(error.find("--clearkey"), std::string::npos) << error;
}

}  // namespace
}  // namespace orvex_play
