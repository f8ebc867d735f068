#ifndef ORVEXCORE_SUBTITLE_ATTR_PARSER_H_
#define ORVEXCORE_SUBTITLE_ATTR_PARSER_H_

#include <gst/gst.h>

#include "orvex/track.h"

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

namespace orvex {

// Turns one subtitle sample into its cue attributes. A plain text cue gives
// one kSubAttrRawSubtitle attribute holding the text (std::string), with the
// sample's start and stop times in ms (stop = start + duration; times that
// are unknown count as 0) and extsub_index -1.
class SubtitleAttrParser {
 public:
  // Does not take `buffer`'s reference; the buffer must outlive Parse().
  explicit SubtitleAttrParser(GstBuffer* buffer);
  SubtitleAttrParser(const SubtitleAttrParser&) = delete;
  SubtitleAttrParser& operator=(const SubtitleAttrParser&) = delete;

  // Null for a null buffer, one that cannot be read, or an empty cue.
  SubtitleAttrListPtr Parse();

 private:
  GstBuffer* buffer_;
};

}  // namespace orvex

#pragma GCC visibility pop

#endif  // ORVEXCORE_SUBTITLE_ATTR_PARSER_H_
