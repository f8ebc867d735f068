#include "dashorvex/conf_loader.h"

#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>

#include "orvexcore/gst_util.h"
#include "platform/log.h"
#include "platform/services.h"

namespace orvex {
namespace dconf {

std::map<std::string, bool> ini_property;
std::string versioninfo;
std::once_flag loaded;

namespace {

constexpr const char* kDefaultIniPath = "/opt/usr/apps/com.quessa.tv.tarvo-daemon/res/orvex.ini";
constexpr const char* kIniPathUnderResource = "video_player_ruvion/orvex.ini";
constexpr const char* kSwitches[] = {"use_new_hls_mpegts_demuxer", "use_new_http_demuxer",
                                     "generate_dot"};
// The file is a few hundred bytes. Anything past this is not a configuration
// (a directory reports a size near 2^63), so it is refused as too large to
// buffer instead of being handed to the allocator.
constexpr std::streamoff kMaxIniSize = 16 * 1024 * 1024;

std::string IniPath() {
  std::string path = kDefaultIniPath;
  if (char* resource = appfw_get_resource_path()) {
    if (resource[0] != '\0') path = std::string(resource) + kIniPathUnderResource;
    std::free(resource);
  }
  return path;
}

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

bool LoadIniFile() {
  const std::string path = IniPath();
  LOG_INFO("ini_path : %s", path.c_str());

  std::ifstream file(path, std::ios::in | std::ios::binary | std::ios::ate);
  if (!file.is_open()) {
    gst_util::GstInit();
    LOG_ERROR("Can't open file !!");
    return false;
  }
  const std::streamoff size = file.tellg();
  if (size <= 0) {
    LOG_ERROR("Wrong file size");
    return false;
  }
  std::unique_ptr<char, FreeDeleter> buffer;
  if (size <= kMaxIniSize) {
    buffer.reset(static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1)));
  }
  if (!buffer) {
    LOG_ERROR("Memory allocation failed.");
    return false;
  }
  file.seekg(0, std::ios::beg);
  file.read(buffer.get(), size + 1);
  // The document ends at the first zero byte, wherever it is.
  const std::string text(buffer.get());

  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception& e) {
    // The reader throws instead of reporting for some inputs (nesting deeper
    // than its stack limit).
    errors = e.what();
  }
  if (parsed && !root.isObject()) {
    parsed = false;
    errors = "the document is not a JSON object";
  }
  if (!parsed) {
    LOG_ERROR("Fail to parse configuration file %s", errors.c_str());
    return false;
  }
  LoadIniProperty(root);
  return true;
}

void LoadIniProperty(const Json::Value& root) {
  LoadVersionInfo(root);
  gst_util::GstInit(root);
  for (const char* name : kSwitches) {
    const Json::Value value = root.isObject() ? root.get(name, "") : Json::Value(Json::stringValue);
    // Only the JSON literal true turns a switch on; the reader's own
    // conversion would throw on the empty-string default.
    const bool on = value.isBool() && value.asBool();
    if (!value.isBool() && root.isObject() && root.isMember(name)) {
      LOG_WARN("[%s] is not a boolean, taken as false", name);
    }
    ini_property[name] = on;
    LOG_DEBUG("[%s] : [%d]", name, on ? 1 : 0);
  }
}

void LoadVersionInfo(const Json::Value& root) {
  const Json::Value value =
      root.isObject() ? root.get("version", "") : Json::Value(Json::stringValue);
  versioninfo = value.isString() ? value.asString() : std::string();
  if (!versioninfo.empty()) {
    LOG_INFO("Version : %s", versioninfo.c_str());
  } else {
    LOG_ERROR("Error - No Version information");
  }
}

}  // namespace dconf
}  // namespace orvex
