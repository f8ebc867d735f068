#include "gst_renderer_catchup.h"

namespace orvex {
namespace catchup {

namespace {

constexpr int kSliceNal = 1;
constexpr int kIdrSliceNal = 5;
constexpr int kNotH264 = -1;

// Streaming-thread state of one pad: read and written only in its probe,
// which serialized events and buffers reach in order.
struct Watch {
  int length_size = kNotH264;  // or the framing, as H264IsNonReference takes it
  GstClockTime start = GST_CLOCK_TIME_NONE;
  bool forward = true;
};

// Whole access units only: a frame split over buffers is never judged.
int Framing(GstCaps* caps) {
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  if (!gst_structure_has_name(s, "video/x-h264")) return kNotH264;
  if (g_strcmp0(gst_structure_get_string(s, "alignment"), "au") != 0) return kNotH264;
  const gchar* format = gst_structure_get_string(s, "stream-format");
  if (g_strcmp0(format, "byte-stream") == 0) return 0;
  if (g_strcmp0(format, "avc") != 0 && g_strcmp0(format, "avc3") != 0) return kNotH264;
  const GValue* value = gst_structure_get_value(s, "codec_data");
  if (!value || !GST_VALUE_HOLDS_BUFFER(value)) return kNotH264;
  GstMapInfo map;
  GstBuffer* codec_data = gst_value_get_buffer(value);
  if (!gst_buffer_map(codec_data, &map, GST_MAP_READ)) return kNotH264;
  // AVCDecoderConfigurationRecord: lengthSizeMinusOne in the low bits of byte 4.
  const int size = map.size > 4 ? (map.data[4] & 3) + 1 : kNotH264;
  gst_buffer_unmap(codec_data, &map);
  return size == 3 ? kNotH264 : size;
}

// Reads one NAL header: false when it is a reference slice.
bool Judge(uint8_t header, bool* slices) {
  const int type = header & 0x1f;
  if (type != kSliceNal && type != kIdrSliceNal) return true;
  if (header & 0x60) return false;  // nal_ref_idc: a reference
  *slices = true;
  return true;
}

bool Hidden(const Watch& w, GstBuffer* buffer) {
  if (w.length_size == kNotH264 || !w.forward || !GST_CLOCK_TIME_IS_VALID(w.start)) return false;
  const GstClockTime pts = GST_BUFFER_PTS(buffer), duration = GST_BUFFER_DURATION(buffer);
  // Without a duration the decoder keeps a frame before the start; so do we.
  if (!GST_CLOCK_TIME_IS_VALID(pts) || !GST_CLOCK_TIME_IS_VALID(duration)) return false;
  return pts + duration <= w.start;
}

GstPadProbeReturn OnData(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!Hidden(*w, buffer)) return GST_PAD_PROBE_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    const bool drop = H264IsNonReference(map.data, map.size, w->length_size);
    gst_buffer_unmap(buffer, &map);
    return drop ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
  }
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    w->length_size = caps ? Framing(caps) : kNotH264;
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    const bool time = segment->format == GST_FORMAT_TIME;
    w->start = time ? segment->start : GST_CLOCK_TIME_NONE;
    w->forward = segment->rate > 0;
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

bool H264IsNonReference(const uint8_t* data, size_t size, int length_size) {
  if (!data || length_size < 0 || length_size == 3 || length_size > 4) return false;
  bool slices = false;
  if (length_size == 0) {
    // Start codes cannot occur inside a NAL unit (emulation prevention).
    for (size_t i = 0; i + 3 < size; ++i) {
      if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
      if (!Judge(data[i + 3], &slices)) return false;
      i += 3;
    }
    return slices;
  }
  size_t at = 0;
  while (at < size) {
    if (size - at < static_cast<size_t>(length_size)) return false;
    size_t length = 0;
    for (int i = 0; i < length_size; ++i) length = (length << 8) | data[at + i];
    at += length_size;
    if (length == 0 || length > size - at) return false;
    if (!Judge(data[at], &slices)) return false;
    at += length;
  }
  return slices;
}

void DropUnshownNonReference(GstPad* pad) {
  gst_pad_add_probe(
      pad,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
      &OnData, new Watch(), [](gpointer w) { delete static_cast<Watch*>(w); });
}

}  // namespace catchup
}  // namespace orvex
