/*
 * Turns a JSON record into one line of text and appends it to a file whose path is read from the
 * environment at each query, so a changed variable takes effect without a restart.
 */
#include "analytics_sink.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace orvex {
namespace analytics {

namespace {
// Serialises appends so lines of different threads never interleave.
std::mutex g_file_mutex;
}  // namespace

std::string Destination() {
  const char* path = std::getenv("ORVEX_ANALYTICS_LOG");
  return path ? path : "";
}

bool Enabled() { return !Destination().empty(); }

bool AppendLine(const std::string& path, const Json::Value& record) {
  if (path.empty()) return false;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  const std::string line = Json::writeString(builder, record);
  std::lock_guard<std::mutex> lock(g_file_mutex);
  // Append mode creates a missing file and keeps earlier records.
  std::ofstream out(path, std::ios::app | std::ios::binary);
  if (!out) return false;
  out << line << '\n';
  return static_cast<bool>(out);
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace analytics
}  // namespace orvex
