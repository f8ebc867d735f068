#include "frame_watch.h"

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

#include <atomic>

namespace bench {
namespace {

std::atomic<int> last_width{0};
// The width of the frame a streaming thread is pushing into a video sink,
// between the push's pre and post hooks.
thread_local int pushing_width = 0;

struct FrameTracer {
  GstTracer parent;
};
struct FrameTracerClass {
  GstTracerClass parent_class;
};
G_DEFINE_TYPE(FrameTracer, frame_tracer, GST_TYPE_TRACER)
void frame_tracer_class_init(FrameTracerClass*) {}
void frame_tracer_init(FrameTracer*) {}

int VideoSinkWidth(GstPad* pad) {
  GstPad* peer = gst_pad_get_peer(pad);
  if (!peer) return 0;
  GstElement* element = gst_pad_get_parent_element(peer);
  gst_object_unref(peer);
  const bool sink = element && GST_IS_BASE_SINK(element);
  if (element) gst_object_unref(element);
  if (!sink) return 0;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) return 0;
  int width = 0;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  if (gst_structure_has_name(s, "video/x-raw")) gst_structure_get_int(s, "width", &width);
  gst_caps_unref(caps);
  return width;
}

void OnPushPre(GObject*, GstClockTime, GstPad* pad, GstBuffer*) {
  pushing_width = VideoSinkWidth(pad);
}

void OnPushPost(GObject*, GstClockTime, GstPad*, GstFlowReturn result) {
  if (pushing_width > 0 && result == GST_FLOW_OK) last_width = pushing_width;
  pushing_width = 0;
}

}  // namespace

void WatchShownFrames() {
  // Kept for the life of the process: the hooks hold a reference.
  GstTracer* tracer = GST_TRACER(g_object_new(frame_tracer_get_type(), nullptr));
  gst_tracing_register_hook(tracer, "pad-push-pre", G_CALLBACK(&OnPushPre));
  gst_tracing_register_hook(tracer, "pad-push-post", G_CALLBACK(&OnPushPost));
  gst_object_unref(tracer);
}

int LastShownWidth() { return last_width.load(); }

void ResetShownFrames() { last_width = 0; }

}  // namespace bench
