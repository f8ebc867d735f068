// One subtitle sample as the demuxer hands it over: the first bytes give its
// timing, the rest is the cue text.

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "orvexcore/gst_util.h"
#include "orvexcore/subtitle_attr_parser.h"
#include "quiet_log.h"

ORVEX_FUZZ_QUIET_LOG()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gst_util::GstInit();
  uint64_t timing[2] = {GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE};  // pts, duration (ns)
  if (size >= sizeof(timing)) {
    std::memcpy(timing, data, sizeof(timing));
    data += sizeof(timing);
    size -= sizeof(timing);
  }
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  if (size > 0) gst_buffer_fill(buffer, 0, data, size);
  GST_BUFFER_PTS(buffer) = timing[0];
  GST_BUFFER_DURATION(buffer) = timing[1];
  {
    orvex::SubtitleAttrParser parser(buffer);
    orvex::SubtitleAttrListPtr attrs = parser.Parse();
    if (attrs) {
      for (const auto& attr : *attrs) (void)attr;
    }
  }
  gst_buffer_unref(buffer);
  return 0;
}
