#include "dashorvex/plugin_preload.h"

#include <gst/gst.h>

#include <thread>

#include "dashorvex/thread_name.h"
#include "orvexcore/gst_util.h"
#include "platform/log.h"

namespace orvex {

namespace {

// In the order a playback needs them: the engine's demux graph first (its
// typefinding loads every typefinder's plugin), then the renderer's chain.
// Plugins load one at a time, so the heavy decoder plugin comes last, not
// ahead of what the first segments need.
constexpr const char* kEngineElements[] = {"appsrc", "appsink", "parsebin", "typefind",
                                           "qtdemux"};
constexpr const char* kRendererElements[] = {"decodebin",     "videoconvert", "audioconvert",
                                             "audioresample", "volume",       "fakesink"};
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

// The element of `type` decodebin would choose first for `media`.
void LoadFirstOf(GstElementFactoryListType type, const char* media) {
  GstCaps* caps = gst_caps_from_string(media);
  if (!caps) return;
  GList* all = gst_element_factory_list_get_elements(type, GST_RANK_MARGINAL);
  GList* fit = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
  fit = g_list_sort(fit, gst_plugin_feature_rank_compare_func);
  if (fit) Load(GST_PLUGIN_FEATURE(fit->data));
  gst_plugin_feature_list_free(fit);
  gst_plugin_feature_list_free(all);
  gst_caps_unref(caps);
}

void LoadTypefinders() {
  GList* all = gst_type_find_factory_get_list();
  for (GList* l = all; l; l = l->next) Load(GST_PLUGIN_FEATURE(l->data));
  gst_plugin_feature_list_free(all);
}

void PreloadAll() {
  for (const char* name : kEngineElements) LoadByName(name);
  LoadTypefinders();
  for (const char* media : kMedia) LoadFirstOf(GST_ELEMENT_FACTORY_TYPE_PARSER, media);
  for (const char* name : kRendererElements) LoadByName(name);
  for (const char* media : kMedia) LoadFirstOf(GST_ELEMENT_FACTORY_TYPE_DECODER, media);
}

class Preloader {
 public:
  Preloader()
      : thread_([] {
          dthread::SetName("PluginPreload");
          gst_util::GstInit();
          PreloadAll();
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
