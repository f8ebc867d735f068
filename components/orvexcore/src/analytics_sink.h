#ifndef ORVEXCORE_ANALYTICS_SINK_H_
#define ORVEXCORE_ANALYTICS_SINK_H_

#include <json/json.h>

#include <cstdint>
#include <string>

namespace orvex {
namespace analytics {

// Where the analytics records go on a development machine: one compact JSON
// line each, appended to the file named by ORVEX_ANALYTICS_LOG. Without that
// variable records are dropped.
// The destination now, "" when there is none.
std::string Destination();
bool Enabled();
// False when nothing was written.
bool AppendLine(const std::string& path, const Json::Value& record);
// Wall-clock milliseconds, for the records' time stamps.
int64_t NowMs();

}  // namespace analytics
}  // namespace orvex

#endif  // ORVEXCORE_ANALYTICS_SINK_H_
