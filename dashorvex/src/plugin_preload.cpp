#include "dashorvex/plugin_preload.h"

#include <gst/gst.h>

#include <thread>

#include "dashorvex/thread_name.h"
#include "orvexcore/gst_util.h"
#include "platform/log.h"

namespace orvex {

namespace {

// In the order a playback needs them: the engine's demuxer comes first, then
// the renderer's decoding chain.
constexpr const char* kElements[] = {"appsrc",       "qtdemux",      "decodebin",
                                     "typefind",     "videoconvert", "audioconvert",
                                     "audioresample", "volume",      "fakesink"};
constexpr const char* kMedia[] = {
    "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au",
    "video/x-h265, stream-format=(string)byte-stream, alignment=(string)au",
    "audio/mpeg, mpegversion=(int)4, stream-format=(string)raw"};

void Load(GstPluginFeature* feature) {
  GstPluginFeature* loaded = gst_plugin_feature_load(feature);
  if (loaded) gst_object_unref(loaded);
}

void LoadByName(const char* name) {
  GstPluginFeature* feature =
      gst_registry_find_feature(gst_registry_get(), name, GST_TYPE_ELEMENT_FACTORY);
  if (!feature) return;
  Load(feature);
  gst_object_unref(feature);
}

// The parser and the decoder decodebin would choose first for `media`.
void LoadDecoderOf(const char* media) {
  GstCaps* caps = gst_caps_from_string(media);
  if (!caps) return;
  for (GstElementFactoryListType type :
       {GST_ELEMENT_FACTORY_TYPE_PARSER, GST_ELEMENT_FACTORY_TYPE_DECODER}) {
    GList* all = gst_element_factory_list_get_elements(type, GST_RANK_MARGINAL);
    GList* fit = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
    fit = g_list_sort(fit, gst_plugin_feature_rank_compare_func);
    if (fit) Load(GST_PLUGIN_FEATURE(fit->data));
    gst_plugin_feature_list_free(fit);
    gst_plugin_feature_list_free(all);
  }
  gst_caps_unref(caps);
}

class Preloader {
 public:
  Preloader()
      : thread_([] {
          dthread::SetName("PluginPreload");
          gst_util::GstInit();
          for (const char* name : kElements) LoadByName(name);
          for (const char* media : kMedia) LoadDecoderOf(media);
          LOG_INFO("plugins preloaded");
        }) {}
  ~Preloader() { thread_.join(); }
  Preloader(const Preloader&) = delete;
  Preloader& operator=(const Preloader&) = delete;

 private:
  std::thread thread_;
};

}  // namespace

void PreloadPlugins() { static Preloader preloader; }

}  // namespace orvex
