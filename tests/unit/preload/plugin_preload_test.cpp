// The plugins a playback needs are loaded by the preload, on its own thread:
// this process loads no plugin otherwise, so a loaded one is the preload's.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "dashorvex/plugin_preload.h"

namespace {

using Clock = std::chrono::steady_clock;

// The plugin of the element decodebin would choose first for `media`.
GstPlugin* FirstDecoderPlugin(const char* media) {
  GstCaps* caps = gst_caps_from_string(media);
  GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER,
                                                     GST_RANK_MARGINAL);
  GList* fit = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
  fit = g_list_sort(fit, gst_plugin_feature_rank_compare_func);
  GstPlugin* plugin = fit ? gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(fit->data)) : nullptr;
  gst_plugin_feature_list_free(fit);
  gst_plugin_feature_list_free(all);
  gst_caps_unref(caps);
  return plugin;
}

bool Loaded(const char* plugin_name) {
  GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), plugin_name);
  const bool loaded = plugin && gst_plugin_is_loaded(plugin);
  if (plugin) gst_object_unref(plugin);
  return loaded;
}

TEST(PluginPreload, LoadsTheDemuxerAndTheDecoders) {
  gst_init(nullptr, nullptr);
  GstPlugin* h264 = FirstDecoderPlugin("video/x-h264, stream-format=(string)byte-stream");
  GstPlugin* aac = FirstDecoderPlugin("audio/mpeg, mpegversion=(int)4");
  if (!h264 || !aac) GTEST_SKIP() << "no H.264 or AAC decoder installed";
  const std::string h264_plugin = gst_plugin_get_name(h264);
  const std::string aac_plugin = gst_plugin_get_name(aac);
  gst_object_unref(h264);
  gst_object_unref(aac);
  ASSERT_FALSE(Loaded(h264_plugin.c_str())) << "loaded before the preload: the test shows nothing";

  orvex::PreloadPlugins();
  orvex::PreloadPlugins();  // once per process: a second call starts nothing
  // The plugins load one at a time on the preload's thread; ending the wait
  // is its work, the bound only keeps a failure from hanging.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  auto all_loaded = [&] {
    return Loaded("isomp4") && Loaded(h264_plugin.c_str()) && Loaded(aac_plugin.c_str());
  };
  while (!all_loaded() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(Loaded("isomp4"));
  EXPECT_TRUE(Loaded(h264_plugin.c_str())) << h264_plugin;
  EXPECT_TRUE(Loaded(aac_plugin.c_str())) << aac_plugin;
}

}  // namespace
