/*
 * Checks that GStreamer can be initialised through either overload of GstInit, from several
 * threads at once and repeatedly, and that the gst_debug entry of a JSON configuration sets the
 * debug thresholds. The configurations are applied one after another to the same category, so each
 * check also relies on the threshold left by the step before.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <future>
#include <vector>

#include "orvexcore/gst_util.h"

namespace {

GST_DEBUG_CATEGORY_STATIC(orvextest);

TEST(GstUtil, InitFromManyThreadsInitialisesOnce) {
  std::vector<std::future<void>> callers;
  for (int i = 0; i < 8; ++i) {
    // The async policy forces a real thread for each caller, so the two overloads can race for the
    // first initialisation.
    callers.push_back(std::async(std::launch::async, [i] {
      if (i % 2) {
        gst_util::GstInit();
      } else {
        gst_util::GstInit(Json::Value(Json::objectValue));
      }
    }));
  }
  for (auto& c : callers) c.get();
  EXPECT_TRUE(gst_is_initialized());
  gst_util::GstInit();  // again, after the fact: harmless
  EXPECT_TRUE(gst_is_initialized());
  GstCaps* caps = gst_caps_from_string("video/x-raw, width=(int)16");
  ASSERT_NE(caps, nullptr);  // the framework is usable
  gst_caps_unref(caps);
}

TEST(GstUtil, ConfigurationSetsTheDebugThresholds) {
  gst_util::GstInit();
  GST_DEBUG_CATEGORY_INIT(orvextest, "orvextest", 0, "test category");
  GstDebugCategory* category = orvextest;
  Json::Value root;
  root["version"] = "1.0";
  // Level 5 is DEBUG and level 1, used further down, is ERROR. GStreamer is already running here,
  // so the setting must also work after the first call.
  root["gst_debug"] = "orvextest:5";
  gst_util::GstInit(root);
  EXPECT_EQ(gst_debug_category_get_threshold(category), GST_LEVEL_DEBUG);

  root["gst_debug"] = 2;  // not a string: ignored
  gst_util::GstInit(root);
  EXPECT_EQ(gst_debug_category_get_threshold(category), GST_LEVEL_DEBUG);

  root["gst_debug"] = "orvextest:1";
  gst_util::GstInit(root);
  EXPECT_EQ(gst_debug_category_get_threshold(category), GST_LEVEL_ERROR);
  gst_util::GstInit(Json::Value("not an object"));
  EXPECT_EQ(gst_debug_category_get_threshold(category), GST_LEVEL_ERROR);
  // Thresholds belong to the whole process, so the category is put back to 0.
  gst_debug_set_threshold_from_string("orvextest:0", TRUE);
}

}  // namespace
