#ifndef ORVEXCORE_CODEC_LOGGER_H_
#define ORVEXCORE_CODEC_LOGGER_H_

#include <string>

#include "orvex/drm.h"
#include "orvex/types/source.h"

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

namespace kpi {

// The codec record of one prepared playback, in the order the player fills
// it.
struct CodecLoggerKeys {
  orvex::SourceType src_type = orvex::SourceType::kNone;
  orvex::drm::Type drm_type = orvex::drm::Type::kNone;
  std::string content_id;  // not known to the player: left empty
  std::string container_type;
  int v_decoder_type = 0;  // orvex::PlayerCodecType
  std::string v_codec;     // video mime type
  unsigned int v_tag = 0;
  int width = 0;
  int height = 0;
  int a_decoder_type = 0;
  std::string a_codec;  // audio mime type
  unsigned int a_tag = 0;
  std::string app_id;
};

class CodecLogger {
 public:
  // One JSON line {"kpi":"codec","result":true,...every key...} appended to
  // the file named by ORVEX_ANALYTICS_LOG; nothing without it.
  static void SendKpi(bool result, const CodecLoggerKeys& keys);

  CodecLogger() = delete;
};

}  // namespace kpi

#pragma GCC visibility pop

#endif  // ORVEXCORE_CODEC_LOGGER_H_
