// The decryptor element on the committed encrypted fixture, in a plain
// GStreamer pipeline: filesrc (init + first segment) ! qtdemux ! decryptor !
// decoder ! appsink.
#include "cenc_decryptor.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "orvexcore/gst_util.h"
#include "platform/clearkey.h"

namespace {

const char kLicense[] =
    R"({"keys":[{"kty":"oct","kid":"OypcHp2PR6awwdLj9KW2xw","k":"ikwfLmudA6V8Hi9Na4oMng"}]})";
const char kWrongLicense[] =
    R"({"keys":[{"kty":"oct","kid":"OypcHp2PR6awwdLj9KW2xw","k":"AAECAwQFBgcICQoLDA0ODw"}]})";

// The fixture's first video segment as one fragmented MP4 file.
std::string FirstSegmentFile(const char* folder) {
  // The init segment goes first because it holds the headers qtdemux needs before it can read the
  // media chunk. For the folder "cenc" the result is drm_cenc.mp4 in the test temp directory, and
  // a later call for the same folder overwrites it. The output stream closes on return, so the
  // data is on its way to the file before filesrc opens the path.
  const std::string dir = std::string(ORVEX_FIXTURES_DIR) + "/dash/" + folder + "/";
  const std::string path = std::string(::testing::TempDir()) + "drm_" + folder + ".mp4";
  std::ofstream out(path, std::ios::binary);
  for (const char* name : {"init-stream0.m4s", "chunk-stream0-00001.m4s"}) {
    std::ifstream in(dir + name, std::ios::binary);
    out << in.rdbuf();
  }
  return path;
}

// What one Run ended with. Either eos is set or the error fields are, not both, because a single
// bus message ends the loop. Without an error the text stays empty, which is what the tests check.
struct Outcome {
  int frames = 0;
  bool eos = false;
  GQuark error_domain = 0;
  int error_code = 0;
  std::string error_text;
};

class DecryptorPipeline {
 public:
  DecryptorPipeline(const std::string& file, int handle, unsigned timeout_ms) {
    gst_util::GstInit();
    const std::string description = "filesrc location=" + file +
                                    " ! qtdemux ! orvexcencdecrypt name=dec drm-handle=" +
                                    std::to_string(handle) +
                                    " license-timeout-ms=" + std::to_string(timeout_ms) +
                                    " ! h264parse ! avdec_h264 ! appsink name=out sync=false";
    GError* error = nullptr;
    // gst_parse_launch can set an error and still return a pipeline, or return null. The error is
    // only freed here, so each test checks get() for null before it uses the pipeline.
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    if (error) g_error_free(error);
  }
  ~DecryptorPipeline() {
    if (pipeline_) {
      // GStreamer wants an element in the NULL state before its last reference goes. The state
      // change also stops the streaming threads.
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
    }
  }
  GstElement* get() const { return pipeline_; }

  void Play() { gst_element_set_state(pipeline_, GST_STATE_PLAYING); }

  // Runs until end of stream or the first error, counting decoded frames.
  Outcome Run() {
    Outcome outcome;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    Play();
    for (;;) {
      // Null comes back both after 100 ms without a frame and at end of stream, so null alone does
      // not end the loop. The short timeout lets the bus be looked at even when no frame ever
      // arrives, as with a missing key.
      GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 100 * GST_MSECOND);
      if (sample) {
        ++outcome.frames;
        gst_sample_unref(sample);
      }
      if (!sample && gst_app_sink_is_eos(GST_APP_SINK(sink))) {
        // After an error qtdemux ends the stream too; the error is posted first.
        if (!TakeBusMessage(&outcome)) outcome.eos = true;
        break;
      }
      if (TakeBusMessage(&outcome)) break;
    }
    gst_object_unref(sink);
    return outcome;
  }

 private:
  bool TakeBusMessage(Outcome* outcome) {
    GstBus* bus = gst_element_get_bus(pipeline_);
    // This does not wait, and it discards messages of other types on the way to a match. The
    // returned message belongs to this method, which has to unref it.
    GstMessage* message = gst_bus_pop_filtered(
        bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    gst_object_unref(bus);
    if (!message) return false;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
      outcome->eos = true;
    } else {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      outcome->error_domain = error->domain;
      outcome->error_code = error->code;
      outcome->error_text = error->message;
      g_error_free(error);
    }
    gst_message_unref(message);
    return true;
  }

  GstElement* pipeline_ = nullptr;
};

class DecryptorTest : public ::testing::Test {
 protected:
  // Each test gets its own session. The pipelines are locals of the test body, so they are gone
  // before TearDown closes the session they were given.
  void SetUp() override { handle_ = orvex_clearkey_session_open(); }
  void TearDown() override { orvex_clearkey_session_close(handle_); }
  void GiveLicense(const char* license) {
    ASSERT_EQ(orvex_clearkey_session_update(handle_, license, std::strlen(license)),
              ORVEX_CLEARKEY_OK);
  }
  int handle_ = 0;
};

TEST_F(DecryptorTest, RightKey_DecodesEverySampleOfTheSegment) {
  GiveLicense(kLicense);
  // AES-CTR with an IV per sample; AES-CBC with a 1:9 pattern and one IV.
  for (const char* folder : {"cenc", "cbcs_video"}) {
    DecryptorPipeline pipeline(FirstSegmentFile(folder), handle_, 5000);
    ASSERT_NE(pipeline.get(), nullptr);
    const Outcome outcome = pipeline.Run();
    EXPECT_EQ(outcome.error_text, "") << folder;
    EXPECT_TRUE(outcome.eos) << folder;
    EXPECT_EQ(outcome.frames, 50) << folder;  // 2 s at 25 frames/s
  }
}

TEST_F(DecryptorTest, MissingKey_WaitsThenReportsNoKeyOnce) {
  DecryptorPipeline pipeline(FirstSegmentFile("cenc"), handle_, 50);
  ASSERT_NE(pipeline.get(), nullptr);
  const Outcome outcome = pipeline.Run();
  EXPECT_EQ(outcome.error_domain, GST_STREAM_ERROR);
  EXPECT_EQ(outcome.error_code, GST_STREAM_ERROR_DECRYPT_NOKEY);
  // The error text has to name the key id, written as 32 lower-case hex digits.
  EXPECT_NE(outcome.error_text.find("3b2a5c1e9d8f47a6b0c1d2e3f4a5b6c7"), std::string::npos)
      << outcome.error_text;
  EXPECT_EQ(outcome.frames, 0);
}

TEST_F(DecryptorTest, NoSession_ReportsNoKey) {
  // Handle 0 stands for no session; the one the fixture opened is left out on purpose.
  DecryptorPipeline pipeline(FirstSegmentFile("cenc"), 0, 5000);
  ASSERT_NE(pipeline.get(), nullptr);
  const Outcome outcome = pipeline.Run();
  EXPECT_EQ(outcome.error_code, GST_STREAM_ERROR_DECRYPT_NOKEY);
  EXPECT_EQ(outcome.frames, 0);
}

TEST_F(DecryptorTest, LicenseGivenWhileWaiting_Plays) {
  // The timeout of 60000 ms is far longer than the 300 ms check below, so the decryptor is still
  // waiting when the license arrives.
  DecryptorPipeline pipeline(FirstSegmentFile("cenc"), handle_, 60000);
  ASSERT_NE(pipeline.get(), nullptr);
  pipeline.Play();
  // The first sample is held in the decryptor, so the pipeline cannot preroll.
  EXPECT_EQ(gst_element_get_state(pipeline.get(), nullptr, nullptr, 300 * GST_MSECOND),
            GST_STATE_CHANGE_ASYNC);
  GiveLicense(kLicense);
  // Run sets PLAYING a second time, which does no harm, and then counts from the held first
  // sample, so none of the 50 frames may be missing.
  const Outcome outcome = pipeline.Run();
  EXPECT_EQ(outcome.error_text, "");
  EXPECT_EQ(outcome.frames, 50);
}

TEST_F(DecryptorTest, StopWhileWaitingForTheKey_DoesNotWaitTheTimeout) {
  DecryptorPipeline pipeline(FirstSegmentFile("cenc"), handle_, 600000);
  ASSERT_NE(pipeline.get(), nullptr);
  pipeline.Play();
  // Reaches the wait (or not yet); either way NULL must come back now,
  // not after the ten minutes.
  gst_element_get_state(pipeline.get(), nullptr, nullptr, 200 * GST_MSECOND);
  // Going to NULL has to stop the streaming thread, so this call would hang for as long as the
  // decryptor kept waiting for its key.
  EXPECT_EQ(gst_element_set_state(pipeline.get(), GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
}

}  // namespace
