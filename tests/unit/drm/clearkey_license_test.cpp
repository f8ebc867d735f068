/*
 * Exercises ClearKey licenses in two stages: parsing the JSON text into a key map, and feeding it
 * to a session that other threads can wait on. A session is known by an integer handle; updates
 * add keys to it, and FindKey or WaitForKey look them up by key id. The same key id and key run
 * through all the tests, so a successful lookup always has the same expected bytes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clearkey.h"
#include "platform/clearkey_session.h"

namespace {

using platform::clearkey::Key;
using platform::clearkey::KeyId;
using platform::clearkey::KeyMap;
using platform::clearkey::Lookup;

// kid 00..0f and key f0..ff, unpadded base64url.
const char kKid[] = "AAECAwQFBgcICQoLDA0ODw";
const char kKey[] = "8PHy8_T19vf4-fr7_P3-_w";

// The arguments are pasted in unescaped and unchecked, which lets the malformed cases pass in bad
// lengths and alphabets.
std::string License(const std::string& kid, const std::string& key) {
  return R"({"keys":[{"kty":"oct","kid":")" + kid + R"(","k":")" + key + R"("}],"type":"temporary"})";
}

KeyId Bytes(uint8_t first) {
  KeyId id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(first + i);
  return id;
}

TEST(ClearKeyLicense, Parse_W3cLicense_GivesKeyByKid) {
  KeyMap keys;
  std::string error;
  ASSERT_TRUE(platform::clearkey::ParseLicense(License(kKid, kKey), &keys, &error)) << error;
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.begin()->first, Bytes(0x00));
  EXPECT_EQ(keys.begin()->second, Bytes(0xf0));
  // Padding is accepted as well.
  ASSERT_TRUE(platform::clearkey::ParseLicense(
      License(std::string(kKid) + "==", std::string(kKey) + "=="), &keys, &error));
  EXPECT_EQ(keys.begin()->second, Bytes(0xf0));
}

// A 16-byte value takes 22 characters, which hold 132 bits, so the last four must be zero. The
// "stray bits" row ends in x instead of w, which sets the lowest of them. The short key decodes to
// 15 bytes and the long kid to 18.
TEST(ClearKeyLicense, Parse_Malformed_IsRefusedWholeAndNeverQuotesTheKey) {
  const std::string good = R"({"kty":"oct","kid":")" + std::string(kKid) + R"(","k":")" + kKey + R"("})";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"not json", "{\"keys\":["},
      {"empty", ""},
      {"no keys", "{}"},
      {"keys not an array", R"({"keys":{}})"},
      {"no key", R"({"keys":[]})"},
      {"entry not an object", R"({"keys":[)" + good + R"(,3]})"},
      {"wrong kty", R"({"keys":[{"kty":"RSA","kid":")" + std::string(kKid) + R"(","k":")" + kKey + R"("}]})"},
      {"missing k", R"({"keys":[{"kty":"oct","kid":")" + std::string(kKid) + R"("}]})"},
      {"short key", License(kKid, "8PHy8_T19vf4-fr7_P3-")},
      {"long kid", License(std::string(kKid) + "AA", kKey)},
      {"standard base64 alphabet", License(kKid, "8PHy8/T19vf4+fr7/P3+/w")},
      {"stray bits", License(kKid, "8PHy8_T19vf4-fr7_P3-_x")},
      {"second entry bad", R"({"keys":[)" + good + R"(,{"kty":"oct","kid":"AA","k":"AA"}]})"},
      {"duplicate member", R"({"keys":[],"keys":[)" + good + "]}"},
  };
  for (const auto& c : cases) {
    // Starts with an unrelated entry, so that a parser which cleared the map or added the good
    // first entry before failing would be noticed.
    KeyMap keys = {{Bytes(1), Bytes(2)}};
    std::string error;
    EXPECT_FALSE(platform::clearkey::ParseLicense(c.text, &keys, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(error.find(kKey), std::string::npos) << c.what;
    EXPECT_EQ(keys.size(), 1u) << c.what << ": output changed";
  }
}

TEST(ClearKeySession, Update_AddsKeysAndCallsTheLicenseCallback) {
  const int handle = orvex_clearkey_session_open();
  ASSERT_GT(handle, 0);
  Key key{};
  // An open session without the key answers kMissing; after the close below, the same lookup
  // answers kNoSession.
  EXPECT_EQ(platform::clearkey::FindKey(handle, Bytes(0), &key), Lookup::kMissing);

  struct Seen {
    int calls = 0;
    int handle = 0;
  } seen;
  platform::clearkey::SetLicenseCallback(
      handle,
      [](int h, void* data) {
        auto* s = static_cast<Seen*>(data);
        ++s->calls;
        s->handle = h;
      },
      &seen);
  const std::string bad = "{\"keys\":";
  EXPECT_EQ(orvex_clearkey_session_update(handle, bad.data(), bad.size()),
            ORVEX_CLEARKEY_INVALID_LICENSE);
  // A refused license must not trigger the callback; only the accepted one below does.
  EXPECT_EQ(seen.calls, 0);
  const std::string license = License(kKid, kKey);
  EXPECT_EQ(orvex_clearkey_session_update(handle, license.data(), license.size()),
            ORVEX_CLEARKEY_OK);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.handle, handle);
  ASSERT_EQ(platform::clearkey::FindKey(handle, Bytes(0), &key), Lookup::kFound);
  EXPECT_EQ(key, Bytes(0xf0));

  orvex_clearkey_session_close(handle);
  EXPECT_EQ(platform::clearkey::FindKey(handle, Bytes(0), &key), Lookup::kNoSession);
  EXPECT_EQ(orvex_clearkey_session_update(handle, license.data(), license.size()),
            ORVEX_CLEARKEY_NO_SESSION);
  // A closed handle is reported as such even when there is no license text at all.
  EXPECT_EQ(orvex_clearkey_session_update(handle, nullptr, 0), ORVEX_CLEARKEY_NO_SESSION);
  // A new session never gets an old handle.
  const int next = orvex_clearkey_session_open();
  EXPECT_NE(next, handle);
  orvex_clearkey_session_close(next);
}

TEST(ClearKeySession, WaitForKey_EndsOnLicenseOnCancelOrTimeout) {
  const int handle = orvex_clearkey_session_open();
  std::atomic<bool> cancel{false};
  Key key{};
  // Timeout: nothing arrives.
  EXPECT_EQ(platform::clearkey::WaitForKey(handle, Bytes(0), &key, std::chrono::milliseconds(20),
                                           cancel),
            Lookup::kMissing);

  // A license given while waiting ends the wait with the key.
  std::atomic<bool> waiting{false};
  // Starts as a value other than the expected one, so kFound can only come from the waiter.
  Lookup result = Lookup::kMissing;
  std::thread waiter([&] {
    // Set just before the wait begins, so the update may arrive before or during it; both must end
    // in kFound. The 30 seconds are only an upper bound.
    waiting = true;
    result = platform::clearkey::WaitForKey(handle, Bytes(0), &key, std::chrono::seconds(30),
                                            cancel);
  });
  while (!waiting) std::this_thread::yield();
  const std::string license = License(kKid, kKey);
  ASSERT_EQ(orvex_clearkey_session_update(handle, license.data(), license.size()),
            ORVEX_CLEARKEY_OK);
  // result and key are plain variables written by the waiter, so they may be read only after the
  // join.
  waiter.join();
  EXPECT_EQ(result, Lookup::kFound);
  EXPECT_EQ(key, Bytes(0xf0));

  // Cancel with Wake() ends a wait for a key that never comes.
  std::thread cancelled([&] {
    result = platform::clearkey::WaitForKey(handle, Bytes(9), &key, std::chrono::seconds(30),
                                            cancel);
  });
  // The flag is set before Wake(), so a waiter that is woken finds it already true. Key id
  // Bytes(9) is in no license given here, which leaves cancelling as the only early way out.
  cancel = true;
  platform::clearkey::Wake();
  cancelled.join();
  EXPECT_EQ(result, Lookup::kCancelled);
  orvex_clearkey_session_close(handle);
}

}  // namespace
