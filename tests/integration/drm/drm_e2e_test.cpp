// Encrypted DASH end to end: Orvex::Create(kDASH) with the real track source
// and renderer, a Clear Key session of the platform named in SetDrm, and the
// committed Common Encryption fixtures served on 127.0.0.1.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <future>

#include "orvex/orvex.h"
#include "platform/clearkey.h"
#include "platform/log_capture.h"
#include "support/http_server.h"
#include "support/orvex_play_run.h"
#include "support/playing_time.h"
#include "support/recording_listener.h"
#include "support/test_env.h"

namespace orvex {
namespace {

using testing::FixturePath;
using testing::HttpServer;
using testing::RecordingListener;

// Plays protected DASH fixtures through the whole player and judges the result from outside:
// listener events, playing time, captured logs and the exit status of orvex-play. A session is
// opened for each test and its handle reaches the player through drm::Property; a test then gives
// that session a license before prepare, from the init data callback, or not at all. Prepare is
// asynchronous, so the order is Open, SetDrm, PrepareAsync, a wait for the named event, then
// Start. Small MP4 box helpers also build init segments without pssh boxes, which leaves the
// manifest as the source of the init data.
constexpr std::chrono::milliseconds kTimeout{30000};
// The fixtures' test key (tests/fixtures/dash/make_encrypted.sh).
constexpr const char* kKidHex = "3b2a5c1e9d8f47a6b0c1d2e3f4a5b6c7";
constexpr const char* kKeyHex = "8a4c1f2e6b9d03a57c1e2f4d6b8a0c9e";
const char kLicense[] =
    R"({"keys":[{"kty":"oct","kid":"OypcHp2PR6awwdLj9KW2xw","k":"ikwfLmudA6V8Hi9Na4oMng"}]})";
// Has the same kid as kLicense but another k, so a key is found for the samples and the failure
// shows up in decoding, not as a missing license.
const char kWrongLicense[] =
    R"({"keys":[{"kty":"oct","kid":"OypcHp2PR6awwdLj9KW2xw","k":"AAECAwQFBgcICQoLDA0ODw"}]})";

// The cenc:pssh of the fixture's manifest, in document order: Clear Key, then
// the W3C common system.
const char* const kManifestPssh[] = {
    "AAAANHBzc2gBAAAA4nGdWKmFs8l4GrAwr3jTDgAAAAE7KlwenY9HprDB0uP0pbbHAAAAAA==",
    "AAAANHBzc2gBAAAAEHfv7MCyTQKs4zweUuL7SwAAAAE7KlwenY9HprDB0uP0pbbHAAAAAA==",
};

// GLib allocates the decoded buffer and reports its length separately. The string is built from
// that length because the decoded bytes can contain zeros, and the buffer is released with g_free.
std::string FromBase64(const char* text) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(text, &size);
  std::string out(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

// Reads a big-endian 32-bit size; the caller must make sure that four bytes exist at `at`. Each
// char goes through uint8_t first, since a signed char of 0x80 or more would otherwise be
// sign-extended and spoil the higher bytes.
uint32_t BoxSize(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

// The size field counts its own four bytes and the four of the type, hence the 8. A payload of 100
// bytes gives 108, written as 00 00 00 6c.
std::string SizedBox(const std::string& type, const std::string& payload) {
  const uint32_t size = static_cast<uint32_t>(8 + payload.size());
  std::string out{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                  static_cast<char>(size >> 8), static_cast<char>(size)};
  return out + type + payload;
}

// The init segment without the pssh boxes its moov holds; the sample
// encryption boxes (tenc, senc) stay, so the media is still protected.
std::string WithoutPssh(const std::string& init) {
  // Copies top-level boxes unchanged and rebuilds moov from its children. An empty result means
  // malformed input, which the caller asserts against.
  std::string out;
  for (size_t at = 0; at + 8 <= init.size();) {
    const uint32_t size = BoxSize(init, at);
    // A box must at least hold its own header. This also rejects the special MP4 sizes 0 and 1,
    // and it keeps the loop moving forward, as a size of 0 would never advance `at`.
    if (size < 8 || at + size > init.size()) return std::string();
    const std::string type = init.substr(at + 4, 4);
    if (type != "moov") {
      out += init.substr(at, size);
    } else {
      std::string inner;
      for (size_t in = at + 8; in + 8 <= at + size;) {
        const uint32_t child = BoxSize(init, in);
        // A child is bounded by the end of its moov, not by the end of the file, so a bad child
        // size cannot pull the following boxes into moov.
        if (child < 8 || in + child > at + size) return std::string();
        if (init.compare(in + 4, 4, "pssh") != 0) inner += init.substr(in, child);
        in += child;
      }
      // The size of moov has to be computed again after children are dropped: a moov of 1000 bytes
      // that loses two boxes of 52 bytes is written with size 896.
      out += SizedBox("moov", inner);
    }
    at += size;
  }
  return out;
}

std::string ErrorName(ErrorType error) {
  return "OnError:" + std::to_string(static_cast<int>(error));
}

// Members are destroyed in reverse order, so player_ goes before the listener_ it was given by raw
// pointer, and before the log capture and the server.
class DrmEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    session_ = orvex_clearkey_session_open();
    player_ = Orvex::Create(PlayerType::kDASH);
    ASSERT_TRUE(player_);
    player_->RegisterListener(&listener_, nullptr);
  }
  // Runs even when SetUp stopped at a failed assertion, and some tests reset player_ themselves,
  // hence the null check. The player is closed before the session because it was handed that
  // session's handle.
  void TearDown() override {
    if (player_) {
      player_->Stop();
      player_->Close();
    }
    orvex_clearkey_session_close(session_);
    server_.Stop();
  }
  std::string Url(const char* folder) { return server_.UrlFor(std::string("/") + folder + "/manifest.mpd"); }
  // A failed ASSERT here returns from this helper only; the calling test goes on with its next
  // statement.
  void GiveLicense(const char* license) {
    ASSERT_EQ(orvex_clearkey_session_update(session_, license, std::strlen(license)),
              ORVEX_CLEARKEY_OK);
  }
  // Open, SetDrm with the session, start preparing.
  bool OpenAndPrepareAsync(const char* folder) {
    drm::Property property;
    property.handle = session_;
    if (!player_->Open(Url(folder))) return false;
    player_->SetDrm(property);
    return player_->PrepareAsync();
  }
  // Waits for the first successful prepare. A test that prepares a second time on the same
  // listener has to wait for a count of 2 itself, since the first event is still counted.
  bool OpenAndPrepare(const char* folder) {
    return OpenAndPrepareAsync(folder) && listener_.WaitFor("OnPrepareDone:1", 1, kTimeout);
  }
  bool PlaysTo(uint64_t ms) {
    return testing::WaitPlayingTimeAtLeast(*player_, ms, kTimeout);
  }
  // Searches the event's payload texts for the fixture key in both spellings used above, hex and
  // the k value of kLicense. An event without payloads passes.
  void ExpectNoKeyIn(const std::string& name) {
    for (const std::string& text : listener_.Payloads(name)) {
      EXPECT_EQ(text.find(kKeyHex), std::string::npos) << text;
      EXPECT_EQ(text.find("ikwfLmudA6V8Hi9Na4oMng"), std::string::npos) << text;
    }
  }
  // rfind with position 0 is a prefix test. The colon matters: "OnErrorMsg:" events accompany
  // errors under another name and must not be counted twice.
  size_t ErrorCount() {
    size_t n = 0;
    for (const auto& name : listener_.Names()) n += name.rfind("OnError:", 0) == 0;
    return n;
  }

  HttpServer server_{FixturePath("dash")};
  platform::testing::ScopedLogCapture logs_;
  RecordingListener listener_;
  int session_ = 0;
  Orvex::Ptr player_;
};

// Seeks forward to 2500 ms and then asks for 2700, so samples after the jump must be decrypted and
// played too, not just the target position reported.
TEST_F(DrmEndToEnd, RightKey_PlaysSeeksAndEnds) {
  GiveLicense(kLicense);
  ASSERT_TRUE(OpenAndPrepare("cenc"));
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(PlaysTo(800));
  ASSERT_TRUE(player_->Seek(2500));
  ASSERT_TRUE(listener_.WaitFor("OnSeekDone", 1, kTimeout));
  ASSERT_TRUE(PlaysTo(2700));
  ASSERT_TRUE(listener_.WaitFor("OnEos", 1, kTimeout));
  EXPECT_EQ(ErrorCount(), 0u);
  EXPECT_FALSE(logs_.Contains(kKeyHex));
}

// A decoder behind the decryptor fails on its first error, so playing
// without one shows every sample was decrypted right.
TEST_F(DrmEndToEnd, OnlyVideoEncrypted_CencAndCbcs_Play) {
  GiveLicense(kLicense);
  ASSERT_TRUE(OpenAndPrepare("cenc_video"));
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(PlaysTo(1000));
  player_->Stop();
  ASSERT_TRUE(player_->Close());
  EXPECT_EQ(ErrorCount(), 0u);

  // Reuses the same player and session without giving the license again, so the key must still be
  // in the session after Close. The first run was stopped at about 1000 ms, so the OnEos awaited
  // below belongs to this one.
  ASSERT_TRUE(OpenAndPrepareAsync("cbcs_video"));
  ASSERT_TRUE(listener_.WaitFor("OnPrepareDone:1", 2, kTimeout));
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(listener_.WaitFor("OnEos", 1, kTimeout));
  EXPECT_EQ(ErrorCount(), 0u) << ::testing::PrintToString(listener_.Names());
}

TEST_F(DrmEndToEnd, WrongKey_ReportsOneDecodeErrorAndClosesCleanly) {
  GiveLicense(kWrongLicense);
  ASSERT_TRUE(OpenAndPrepareAsync("cenc"));
  // A decoder's error, as for any undecodable stream.
  ASSERT_TRUE(listener_.WaitFor(ErrorName(ErrorType::kNotSupportedFormat), 1, kTimeout))
      << ::testing::PrintToString(listener_.Names());
  // Whatever else the failing pipeline says stays inside the player.
  player_->Stop();
  // Counted after Stop, so errors that followed the first one while the pipeline was failing are
  // included.
  EXPECT_EQ(ErrorCount(), 1u) << ::testing::PrintToString(listener_.Names());
  EXPECT_EQ(listener_.CountOf(ErrorName(ErrorType::kDrmNoLicense)), 0u);
  ExpectNoKeyIn("OnErrorMsg:" + std::to_string(static_cast<int>(ErrorType::kNotSupportedFormat)));
  EXPECT_TRUE(player_->Close());
  // The player is destroyed before the log is searched, so whatever it logs while shutting down is
  // covered as well.
  player_.reset();
  EXPECT_FALSE(logs_.Contains("AAECAwQFBgcICQoLDA0ODw"));
}

TEST_F(DrmEndToEnd, MissingKey_WaitsThenReportsNoLicense) {
  // The session exists but never gets the key.
  ASSERT_TRUE(OpenAndPrepareAsync("cenc"));
  ASSERT_TRUE(listener_.WaitFor(ErrorName(ErrorType::kDrmNoLicense), 1, kTimeout));
  // The log line shows that the player held on for a key before it gave up. That wait has to fit
  // within kTimeout, or the assertion above fails first.
  EXPECT_TRUE(logs_.Contains("waiting up to"));
  player_->Stop();
  EXPECT_EQ(ErrorCount(), 1u) << ::testing::PrintToString(listener_.Names());
  EXPECT_TRUE(player_->Close());
}

// `seen`, `init_data` and `reported_handle` are locals written from callbacks. The test reads them
// only after `licensed` is ready, when the lambda has finished.
TEST_F(DrmEndToEnd, LicenseGivenAfterTheInitData_PlaysAndCallsTheLicenseCallback) {
  struct Seen {
    std::atomic<int> calls{0};
  } seen;
  drm::Property property;
  // The unary plus turns the captureless lambda into a plain function pointer, which the cast then
  // fits to the declared callback type. State can therefore reach it only through the userdata
  // pointer.
  property.license_acquired_cb = reinterpret_cast<drm::LicenseAcquiredCb>(
      +[](int, void* data) { static_cast<Seen*>(data)->calls++; });
  property.license_acquired_userdata = &seen;
  property.handle = session_;
  // As an application does: the init data names the KID, the license follows.
  std::string init_data;
  int reported_handle = 0;
  // The init segment's two pssh boxes (W3C common and Clear Key systems).
  auto licensed = listener_.CallFrom("OnDrmInitData:104", [&] {
    const auto pointers = listener_.DrmPointers();
    reported_handle = *pointers.first;
    init_data.assign(reinterpret_cast<const char*>(pointers.second), 104);
    // The key goes into the session before the player is told that the license is there; the other
    // way round, the player could look for a key that has not arrived.
    GiveLicense(kLicense);
    player_->DrmLicenseAcquiredDone(kTrackTypeVideo);
    return true;
  });
  ASSERT_TRUE(player_->Open(Url("cenc")));
  player_->SetDrm(property);
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_EQ(licensed.wait_for(kTimeout), std::future_status::ready);
  EXPECT_EQ(licensed.get(), "true");
  EXPECT_EQ(reported_handle, session_);
  // Two boxes of 52 bytes make the 104. The type follows the four size bytes, so it stands at 4 in
  // the first box and at 52 + 4 = 56 in the second.
  EXPECT_EQ(init_data.substr(4, 4), "pssh");
  EXPECT_EQ(init_data.substr(56, 4), "pssh");
  EXPECT_NE(init_data.find(std::string("\xe2\x71\x9d\x58", 4)), std::string::npos);
  // These are the first four bytes of kKidHex, so the init data names the key that the license
  // carries.
  EXPECT_NE(init_data.find(std::string("\x3b\x2a\x5c\x1e", 4)), std::string::npos);
  EXPECT_EQ(seen.calls.load(), 1);
  ASSERT_TRUE(listener_.WaitFor("OnPrepareDone:1", 1, kTimeout));
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(PlaysTo(1000));
  EXPECT_EQ(ErrorCount(), 0u);
}

// Init segments without pssh boxes: the manifest's cenc:pssh is the init
// data, byte for byte, and a license given from the callback plays.
TEST_F(DrmEndToEnd, InitSegmentsWithoutPssh_ReportTheManifestsPsshAndPlay) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "drm_manifest_pssh";
  // Clears what an earlier run may have left after a failed assertion, because the cleanup at the
  // end is then skipped.
  fs::remove_all(dir);
  fs::copy(FixturePath("dash/cenc"), dir);
  for (const char* name : {"init-stream0.m4s", "init-stream1.m4s"}) {
    std::ifstream in(dir / name, std::ios::binary);
    const std::string init{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    const std::string stripped = WithoutPssh(init);
    ASSERT_FALSE(stripped.empty()) << name;
    ASSERT_EQ(stripped.find("pssh"), std::string::npos) << name;
    ASSERT_LT(stripped.size(), init.size()) << name;
    // The temporary stream is flushed and closed at the end of this statement, so the stripped
    // file is complete before the server starts.
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << stripped;
  }
  HttpServer server(dir.string());
  ASSERT_TRUE(server.Start());
  const std::string expected = FromBase64(kManifestPssh[0]) + FromBase64(kManifestPssh[1]);
  ASSERT_EQ(expected.size(), 104u);

  std::string init_data;
  auto licensed = listener_.CallFrom("OnDrmInitData:104", [&] {
    const auto pointers = listener_.DrmPointers();
    init_data.assign(reinterpret_cast<const char*>(pointers.second), 104);
    GiveLicense(kLicense);
    player_->DrmLicenseAcquiredDone(kTrackTypeVideo);
    return true;
  });
  drm::Property property;
  property.handle = session_;
  ASSERT_TRUE(player_->Open(server.UrlFor("/manifest.mpd")));
  player_->SetDrm(property);
  ASSERT_TRUE(player_->PrepareAsync());
  ASSERT_EQ(licensed.wait_for(kTimeout), std::future_status::ready);
  EXPECT_EQ(licensed.get(), "true");
  EXPECT_EQ(init_data, expected);
  ASSERT_TRUE(listener_.WaitFor("OnPrepareDone:1", 1, kTimeout));
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(PlaysTo(1000));
  EXPECT_EQ(ErrorCount(), 0u) << ::testing::PrintToString(listener_.Names());
  EXPECT_EQ(listener_.CountOf("OnDrmInitData:52"), 0u);  // no KID-only fallback
  // The player is shut down while the local server still runs. That server is gone by the time
  // TearDown is called, and the reset pointer makes TearDown skip the player.
  player_->Stop();
  player_->Close();
  player_.reset();
  server.Stop();
  fs::remove_all(dir);
}

// Neither the license nor SetDrm is repeated after the source change, so the new stream has to
// play with the session and key that the player already has.
TEST_F(DrmEndToEnd, ChannelChangeToAnEncryptedStream_PlaysOnTheKeptDecryptors) {
  GiveLicense(kLicense);
  ASSERT_TRUE(OpenAndPrepare("cenc"));
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(PlaysTo(500));
  ASSERT_TRUE(player_->StopSource());
  // The same tracks, so the renderer keeps its branches (cenc_video's clear
  // audio is described with another channel count by qtdemux).
  ASSERT_TRUE(player_->ChangeSource(Url("cenc"), SourceType::kDash, ContentFormat::kMP4Mov,
                                    1000, false));
  ASSERT_TRUE(listener_.WaitFor("OnChangeSourceDone:1", 1, kTimeout));
  ASSERT_TRUE(player_->Start());
  ASSERT_TRUE(PlaysTo(1500));
  EXPECT_EQ(ErrorCount(), 0u);
}

// Works on the command-line program alone and reads the manifest from disk, so player_ and server_
// take no part.
TEST_F(DrmEndToEnd, OrvexPlay_PlaysWithKeysAndRefusesABadLicenseFile) {
  const std::string manifest = FixturePath("dash/cenc/manifest.mpd");
  auto run = testing::RunOrvexPlay(std::string("--headless -q --clearkey ") + kKidHex + ":" +
                                   kKeyHex + " " + manifest);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("end of stream"), std::string::npos) << run.output;

  run = testing::RunOrvexPlay("--headless -q " + manifest);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("no DRM licence"), std::string::npos) << run.output;

  const std::string bad = std::string(::testing::TempDir()) + "drm_bad_license.json";
  FILE* file = std::fopen(bad.c_str(), "w");
  ASSERT_NE(file, nullptr);
  // Valid JSON whose key entry lacks the k member, so the refusal comes from the license check and
  // not from the JSON syntax.
  std::fputs("{\"keys\":[{\"kty\":\"oct\",\"kid\":\"OypcHp2PR6awwdLj9KW2xw\"}]}", file);
  std::fclose(file);
  run = testing::RunOrvexPlay("--headless -q --clearkey-file " + bad + " " + manifest);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("is not a W3C Clear Key license"), std::string::npos) << run.output;

  // The key part has two hex digits where kKeyHex has 32. The run must fail without repeating the
  // argument, so the KID may not appear in the output.
  run = testing::RunOrvexPlay(std::string("--headless -q --clearkey ") + kKidHex + ":12 " +
                              manifest);
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.output.find(kKidHex), std::string::npos) << run.output;
}

}  // namespace
}  // namespace orvex
