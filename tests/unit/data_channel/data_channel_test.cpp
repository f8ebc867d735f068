// SetData / GetData on the player over the shared fakes: keys reach the
// component that owns the setting, the player state gates them, and bad
// input is refused with a false return and an error line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dashorvex/dashorvex.h"
#include "dashorvex/json_utils.h"
#include "fakes/fake_components.h"
#include "platform/log_capture.h"
#include "support/recording_listener.h"

namespace orvex {
namespace testing {
namespace {

class DataChannelTest : public ::testing::Test {
 protected:
  // The scripts are registered before the player exists, so they apply to whichever source and
  // renderer it creates later. The values 5000 and "meta" are the ones the GetData tests expect
  // back.
  DataChannelTest() {
    fakes_.ScriptEverySource([](FakeTrackSource& s) {
      s.Configure([](FakeTrackSource::Script& sc) {
        Track video;
        video.type = kTrackTypeVideo;
        video.mimetype = "video/x-h264";
        video.width = 1280;
        video.height = 720;
        video.active = true;
        sc.tracks = {video};
        sc.dash_stream_info = "{\"is_live\":false}";
        sc.max_bandwidth = 5000;
      });
    });
    fakes_.ScriptEveryRenderer([](FakeTrackRenderer& r) {
      r.Configure([](FakeTrackRenderer::Script& sc) { sc.mpegh_metadata = "meta"; });
    });
    player_ = std::make_unique<DashPlayer>();
    player_->RegisterListener(&listener_, nullptr);
  }
  // The player goes first, while the listener whose address it was given and the fakes are still
  // alive. Declaring player_ last gives the same order.
  ~DataChannelTest() override { player_.reset(); }

  // A failed ASSERT only returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  void OpenPrepareStart() {
    ASSERT_TRUE(player_->Open("http://127.0.0.1:1/manifest.mpd"));
    ASSERT_TRUE(player_->Prepare());
    ASSERT_TRUE(player_->Start());
    ASSERT_EQ(State::kPlaying, player_->GetState());
  }

  FakeComponents fakes_;
  platform::testing::ScopedLogCapture logs_;
  RecordingListener listener_;
  std::unique_ptr<DashPlayer> player_;
};

// No source has been created yet, so even a key that works later is reported as unknown. GetData
// drops it and leaves an empty object plus a newline in the request.
TEST_F(DataChannelTest, BeforeTheFirstOpen_EveryKeyIsUnknown) {
  EXPECT_FALSE(player_->SetData("{\"max-bandwidth\":1000}"));
  EXPECT_EQ(1u, logs_.Count("json contains unknown key:max-bandwidth", LOG_PRIO_ERROR));
  std::string request = "{\"dash-stream-info\":0}";
  EXPECT_FALSE(player_->GetData(request));
  EXPECT_EQ("{}\n", request);
  EXPECT_EQ(0u, fakes_.SourceCount());
}

// A false result does not mean that nothing happened: members are applied one by one, and 200000
// stays in force although "zoom" is refused.
TEST_F(DataChannelTest, KnownKeyIsAppliedEvenWhenAnotherIsUnknown) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  EXPECT_FALSE(player_->SetData("{\"max-bandwidth\":200000,\"zoom\":2}"));
  EXPECT_EQ("200000", fakes_.source()->Log().LastArgs("SetMaxBandwidth"));
  EXPECT_EQ(200000, fakes_.source()->GetScript().max_bandwidth);
  EXPECT_EQ(1u, logs_.Count("json contains unknown key:", LOG_PRIO_ERROR));
  EXPECT_TRUE(logs_.Contains("json contains unknown key:zoom"));

  // One document can address two components: the bandwidth goes to the source and the metadata to
  // the renderer.
  EXPECT_TRUE(player_->SetData("{\"max-bandwidth\":300000,\"mpegh-metadata\":\"lang=de\"}"));
  EXPECT_EQ("300000", fakes_.source()->Log().LastArgs("SetMaxBandwidth"));
  EXPECT_EQ("lang=de", fakes_.renderer()->GetScript().mpegh_metadata);
}

// Only the member names of a request matter; the values null, "x" and {} are simply replaced by
// the answers.
TEST_F(DataChannelTest, GetData_AnswersEveryKeyOnOneLineInNameOrder) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  std::string request =
      "{\"mpegh-metadata\":null,\"max-bandwidth\":\"x\",\"dash-stream-info\":{}}";
  EXPECT_TRUE(player_->GetData(request));
  // Text answers are wrapped in literal quotes before being written as JSON, which escapes them.
  // So meta becomes "meta" with its quotes, then \"meta\" inside the JSON string. The bandwidth
  // stays a plain number.
  EXPECT_EQ(
      "{\"dash-stream-info\":\"\\\"{\\\"is_live\\\":false}\\\"\","
      "\"max-bandwidth\":5000,\"mpegh-metadata\":\"\\\"meta\\\"\"}\n",
      request);
  EXPECT_TRUE(logs_.Contains("Result:{\"dash-stream-info\""));
  // The answer reads back as JSON whose text members hold the quoted texts.
  utils::JsonUtils answer(request);
  ASSERT_TRUE(answer.Valid());
  EXPECT_EQ("\"{\"is_live\":false}\"", answer.GetAny("dash-stream-info").asString());
}

TEST_F(DataChannelTest, GetData_DropsUnknownAndFailedMembers) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  std::string only_unknown = "{\"zoom\":1}";
  EXPECT_FALSE(player_->GetData(only_unknown));
  EXPECT_EQ("{}\n", only_unknown);

  // Makes the source itself report failure for a known key. That member is dropped like an unknown
  // one and the call returns false, but max-bandwidth is still answered.
  fakes_.source()->Configure(
      [](FakeTrackSource::Script& sc) { sc.dash_stream_info_result = false; });
  std::string request = "{\"dash-stream-info\":0,\"max-bandwidth\":0,\"zoom\":0}";
  EXPECT_FALSE(player_->GetData(request));
  EXPECT_EQ("{\"max-bandwidth\":5000}\n", request);
}

// The gates differ by key. Opened but not prepared, the bandwidth can be neither read nor set.
// After Prepare it can be set and the metadata can be read, but setting the metadata is still
// refused.
TEST_F(DataChannelTest, PlayerState_GatesEachKey) {
  ASSERT_TRUE(player_->Open("http://127.0.0.1:1/manifest.mpd"));
  ASSERT_EQ(State::kIdle, player_->GetState());
  std::string request = "{\"max-bandwidth\":0}";
  EXPECT_FALSE(player_->GetData(request));
  EXPECT_EQ("{}\n", request);
  EXPECT_TRUE(logs_.Contains("durave state error: state < kTrackSourceReady", LOG_PRIO_ERROR));
  EXPECT_FALSE(player_->SetData("{\"max-bandwidth\":1000}"));
  EXPECT_EQ(0u, fakes_.source()->CountOf("SetMaxBandwidth"));

  ASSERT_TRUE(player_->Prepare());
  // Read from kReady on, set only while playing or paused.
  request = "{\"mpegh-metadata\":0}";
  EXPECT_TRUE(player_->GetData(request));
  EXPECT_FALSE(player_->SetData("{\"mpegh-metadata\":\"x\"}"));
  EXPECT_TRUE(logs_.Contains("Invalid State , current 4", LOG_PRIO_ERROR));
  EXPECT_EQ(0u, fakes_.renderer()->CountOf("SetMpegHMetadata"));
  EXPECT_TRUE(player_->SetData("{\"max-bandwidth\":1000}"));
}

// The player is playing, a state in which both keys can be set, so each refusal comes from the
// input and not from the state gate.
TEST_F(DataChannelTest, BadInput_IsRefusedWithAnErrorLineAndAppliesNothing) {
  ASSERT_NO_FATAL_FAILURE(OpenPrepareStart());
  std::string deep = "{\"max-bandwidth\":";
  for (int i = 0; i < 20000; ++i) deep += "[";
  deep += "1";
  for (int i = 0; i < 20000; ++i) deep += "]";
  deep += "}";
  struct Case {
    const char* what;
    std::string text;
    const char* log;
    bool bad_document;  // refused as a whole, not just one member
  };
  // 4294967296 is 2^32 and would turn into 0 if cut to 32 bits, so the range has to be checked
  // before narrowing. The 10 MB document carries a valid bandwidth of 1000, which must not be
  // applied either.
  const std::vector<Case> cases = {
      {"empty object", "{}", "json not valid:{}", true},
      {"not JSON", "{\"max-bandwidth\":", "json not valid:", true},
      {"array at the top", "[{\"max-bandwidth\":1000}]", "json not valid:", true},
      {"bandwidth as a string", "{\"max-bandwidth\":\"1000\"}", "max-bandwidth refused", false},
      {"negative bandwidth", "{\"max-bandwidth\":-1}", "max-bandwidth refused", false},
      {"bandwidth out of range", "{\"max-bandwidth\":4294967296}", "max-bandwidth refused", false},
      {"fractional bandwidth", "{\"max-bandwidth\":1.5}", "max-bandwidth refused", false},
      {"metadata as a number", "{\"mpegh-metadata\":7}", "mpegh-metadata refused", false},
      {"10 MB document",
       "{\"max-bandwidth\":1000,\"pad\":\"" + std::string(10 * 1024 * 1024, ' ') + "\"}",
       "json not valid:", true},
      {"deep nesting", deep, "json not valid:", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log accumulates over the loop and several cases share the text "json not valid:", so
    // each one checks for exactly one additional line.
    const size_t before = logs_.Count(c.log, LOG_PRIO_ERROR);
    EXPECT_FALSE(player_->SetData(c.text));
    EXPECT_EQ(before + 1, logs_.Count(c.log, LOG_PRIO_ERROR));
    if (c.bad_document) {
      // GetData overwrites its argument, so it works on a copy.
      std::string request = c.text;
      EXPECT_FALSE(player_->GetData(request));
      // A document refused as a whole is answered with null, unlike the {} left when a valid
      // document loses all its members.
      EXPECT_EQ("null\n", request);
    }
  }
  EXPECT_EQ(0u, fakes_.source()->CountOf("SetMaxBandwidth"));
  EXPECT_EQ(0u, fakes_.renderer()->CountOf("SetMpegHMetadata"));
  // The refusal quotes a bounded piece of what was sent, never all of it.
  for (const auto& line : logs_.Lines()) EXPECT_LT(line.text.size(), 4096u);
}

}  // namespace
}  // namespace testing
}  // namespace orvex
