/*
 * Packs the outcome of a codec set-up and the details of its tracks into one flat JSON record and
 * hands it to the analytics sink.
 */
#include "orvexcore/codec_logger.h"

#include "analytics_sink.h"

namespace kpi {

void CodecLogger::SendKpi(bool result, const CodecLoggerKeys& keys) {
  const std::string path = orvex::analytics::Destination();
  // With no destination configured the report is dropped before any record is built.
  if (path.empty()) return;
  Json::Value record;
  record["kpi"] = "codec";
  record["result"] = result;
  // Enums are stored as their numbers, so renumbering them changes what a record means.
  record["src_type"] = static_cast<int>(keys.src_type);
  record["drm_type"] = static_cast<int>(keys.drm_type);
  record["content_id"] = keys.content_id;
  record["container_type"] = keys.container_type;
  record["v_decoder_type"] = keys.v_decoder_type;
  record["v_codec"] = keys.v_codec;
  record["v_tag"] = keys.v_tag;
  record["width"] = keys.width;
  record["height"] = keys.height;
  record["a_decoder_type"] = keys.a_decoder_type;
  record["a_codec"] = keys.a_codec;
  record["a_tag"] = keys.a_tag;
  record["app_id"] = keys.app_id;
  record["time_ms"] = static_cast<Json::Int64>(orvex::analytics::NowMs());
  orvex::analytics::AppendLine(path, record);
}

}  // namespace kpi
