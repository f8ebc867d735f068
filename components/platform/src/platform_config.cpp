/*
 * Builds the JSON document from which the platform services answer. An installed override is
 * returned whole, without the defaults or the file being consulted. Otherwise Current() builds the
 * defaults, parses the file named in the environment and merges it over them; a file that fails to
 * open or parse is logged and leaves the defaults as they are. Callers receive their own copy, so
 * they read it without holding a lock.
 */
#include "platform_config.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/log.h"

namespace platform {
namespace config {

namespace {

// Protects g_override: tests install it while player threads read.
std::mutex g_override_mutex;
std::unique_ptr<Json::Value> g_override;  // protected by g_override_mutex

// Sections merge key by key; other members replace the default.
void MergeInto(Json::Value& base, const Json::Value& over) {
  for (const auto& name : over.getMemberNames()) {
    const Json::Value& value = over[name];
    // A file holding {"kvstore": {"a": "b"}} adds that key and keeps the default kvstore entries.
    // A section that is not an object, such as "kvstore": 5, takes the other branch and replaces
    // the whole default section.
    if ((name == "sysinfo" || name == "kvstore") && value.isObject() && base[name].isObject()) {
      for (const auto& key : value.getMemberNames()) base[name][key] = value[key];
    } else {
      base[name] = value;
    }
  }
}

#ifndef ORVEX_PLATFORM_LIB_TO_RESOURCE
// Relative to the folder of the library: a library in /opt/x/lib leads to /opt/x/share/orvex.
#define ORVEX_PLATFORM_LIB_TO_RESOURCE "../share/orvex"
#endif

// The installed share folder, found from this library's own place (the
// prefix is relocatable), when it holds the player's resource folder;
// otherwise (a build tree, a test program) no path.
Json::Value InstalledResourcePath() {
  Dl_info info{};
  // dladdr maps an address to the file it was loaded from, so a function of this library serves as
  // the probe.
  if (!dladdr(reinterpret_cast<void*>(&InstalledResourcePath), &info) || !info.dli_fname) {
    return Json::Value(Json::nullValue);
  }
  std::string dir(info.dli_fname);
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  // With a null buffer realpath allocates its result, hence the free below. It also fails when the
  // folder does not exist.
  char* resolved = realpath((dir + "/" ORVEX_PLATFORM_LIB_TO_RESOURCE).c_str(), nullptr);
  if (!resolved) return Json::Value(Json::nullValue);
  const std::string path = std::string(resolved) + "/";
  std::free(resolved);
  struct stat st {};
  if (stat((path + "video_player_ruvion").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Json::Value(Json::nullValue);
  }
  return Json::Value(path);
}

}  // namespace

Json::Value Defaults() {
  Json::Value root(Json::objectValue);
  Json::Value& sysinfo = root["sysinfo"];
  sysinfo["com.quessa/featureconf/panel_resolution_width"] = 1920;
  sysinfo["com.quessa/featureconf/panel_resolution_height"] = 1080;
  sysinfo["com.quessa/featureconf/display_rotator_supported"] = false;
  sysinfo["com.quessa/featureconf/frame_portrait_mode_support"] = false;
  sysinfo["com.quessa/featureconf/product.tv_year"] = 2023;
  sysinfo["com.quessa/featureconf/product.chipset"] = "TERNA1";
  // The value is a string that contains JSON, not a nested object, because kvstore_get_str hands
  // out strings only.
  root["kvstore"]["memory/multiscreen/info"] = "{\"mode\":\"off\"}";
  // Looked up once per process, under the thread-safe initialisation of a local static. A null
  // result is kept as well.
  static const Json::Value resource_path = InstalledResourcePath();
  root["resource_path"] = resource_path;
  root["uhd_decoder"] = true;
  return root;
}

bool Parse(const std::string& text, const char* what, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  Json::Value root;
  // Valid JSON such as [1] parses but is still refused, since callers index the root by name. *out
  // is written only on success.
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) ||
      !root.isObject()) {
    LOG_ERROR("%s: not a JSON object: %s", what, errors.c_str());
    return false;
  }
  *out = std::move(root);
  return true;
}

void SetOverride(const Json::Value* document) {
  std::lock_guard<std::mutex> lock(g_override_mutex);
  if (document) {
    // Stores a copy, so the caller's document may go out of scope, as the local one in
    // ScopedPlatformConfig does.
    g_override = std::make_unique<Json::Value>(*document);
  } else {
    g_override.reset();
  }
}

Json::Value Current() {
  {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    if (g_override) return *g_override;
  }
  Json::Value root = Defaults();
  const char* path = std::getenv("ORVEX_PLATFORM_CONFIG");
  if (!path || !*path) return root;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LOG_ERROR("platform config %s can not be opened, using defaults", path);
    return root;
  }
  std::stringstream text;
  text << in.rdbuf();
  Json::Value file;
  if (!Parse(text.str(), path, &file)) return root;  // logged; defaults stand
  MergeInto(root, file);
  return root;
}

}  // namespace config
}  // namespace platform
