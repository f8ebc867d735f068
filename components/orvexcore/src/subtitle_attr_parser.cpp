/*
 * Turns one GStreamer buffer of cue text into a single-entry attribute list timed in milliseconds.
 * The bytes are copied out while the buffer is mapped, because the mapped pointer may not be used
 * after the unmap.
 */
#include "orvexcore/subtitle_attr_parser.h"

#include <string>

#include "platform/log.h"

namespace orvex {

SubtitleAttrParser::SubtitleAttrParser(GstBuffer* buffer) : buffer_(buffer) {}

SubtitleAttrListPtr SubtitleAttrParser::Parse() {
  if (!buffer_) return nullptr;
  GstMapInfo map;
  if (!gst_buffer_map(buffer_, &map, GST_MAP_READ)) {
    LOG_ERROR("subtitle buffer can not be read");
    return nullptr;
  }
  // Cue text may carry a terminator of its own; it is not part of the text.
  size_t size = map.size;
  while (size > 0 && map.data[size - 1] == '\0') --size;
  std::string text(reinterpret_cast<const char*>(map.data), size);
  gst_buffer_unmap(buffer_, &map);
  // A buffer of nothing but terminators ends here too.
  if (text.empty()) return nullptr;

  // Nanoseconds are truncated to whole milliseconds: a PTS of 1500999999 gives 1500. Without a
  // duration the end equals the start.
  const uint64_t start = GST_BUFFER_PTS_IS_VALID(buffer_) ? GST_BUFFER_PTS(buffer_) / GST_MSECOND
                                                          : 0;
  const uint64_t duration =
      GST_BUFFER_DURATION_IS_VALID(buffer_) ? GST_BUFFER_DURATION(buffer_) / GST_MSECOND : 0;
  auto list = std::make_unique<SubtitleAttrList>();
  list->emplace_back(kSubAttrRawSubtitle, static_cast<uint32_t>(start),
                     static_cast<uint32_t>(start + duration), boost::any(std::move(text)), -1);
  return list;
}

}  // namespace orvex
