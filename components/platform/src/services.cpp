/*
 * Answers the C calls for settings, the resource folder and video capability from the document
 * that platform::config::Current() returns. Each getter fetches that document anew, so two
 * successive calls can see different settings. The typed getters check the output pointer, let
 * Find() tell a bad key from an absent one, and then insist on the exact JSON type. Strings are
 * handed out as strdup copies, which the caller releases with free().
 */
#include "platform/services.h"

#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "platform_config.h"

namespace {

// Looks `key` up in `section`; a JSON null counts as absent.
int Find(const char* section, const char* key, Json::Value* value) {
  if (!key) return PLATFORM_ERROR_INVALID_PARAMETER;
  const Json::Value root = platform::config::Current();
  // On a const Json::Value, operator[] yields a null value for a missing section instead of
  // inserting one. The reference points into root, which must therefore stay a named local.
  const Json::Value& entries = root[section];
  if (!entries.isObject() || !entries.isMember(key) || entries[key].isNull()) {
    return PLATFORM_ERROR_NO_KEY;
  }
  *value = entries[key];
  return PLATFORM_ERROR_NONE;
}

int CopyString(const Json::Value& value, char** out) {
  if (!value.isString()) return PLATFORM_ERROR_TYPE_MISMATCH;
  *out = strdup(value.asCString());
  return *out ? PLATFORM_ERROR_NONE : PLATFORM_ERROR_INVALID_PARAMETER;
}

}  // namespace

extern "C" {

int kvstore_get_str(const char* key, char** value) {
  if (!value) return PLATFORM_ERROR_INVALID_PARAMETER;
  Json::Value found;
  int rc = Find("kvstore", key, &found);
  return rc != PLATFORM_ERROR_NONE ? rc : CopyString(found, value);
}

int sysinfo_get_custom_bool(const char* key, bool* value) {
  if (!value) return PLATFORM_ERROR_INVALID_PARAMETER;
  Json::Value found;
  int rc = Find("sysinfo", key, &found);
  if (rc != PLATFORM_ERROR_NONE) return rc;
  if (!found.isBool()) return PLATFORM_ERROR_TYPE_MISMATCH;
  *value = found.asBool();
  return PLATFORM_ERROR_NONE;
}

// isInt also checks the range: 3000000000 is a type mismatch rather than a truncated number.
int sysinfo_get_custom_int(const char* key, int* value) {
  if (!value) return PLATFORM_ERROR_INVALID_PARAMETER;
  Json::Value found;
  int rc = Find("sysinfo", key, &found);
  if (rc != PLATFORM_ERROR_NONE) return rc;
  // jsoncpp also calls a bool an int; a feature flag is not a number.
  if (found.isBool() || !found.isInt()) return PLATFORM_ERROR_TYPE_MISMATCH;
  *value = found.asInt();
  return PLATFORM_ERROR_NONE;
}

int sysinfo_get_custom_string(const char* key, char** value) {
  if (!value) return PLATFORM_ERROR_INVALID_PARAMETER;
  Json::Value found;
  int rc = Find("sysinfo", key, &found);
  return rc != PLATFORM_ERROR_NONE ? rc : CopyString(found, value);
}

char* appfw_get_resource_path(void) {
  const Json::Value root = platform::config::Current();
  const Json::Value& path = root["resource_path"];
  // Null is the default when no installed folder was found, so it is not logged as an error.
  if (path.isNull()) return nullptr;
  if (!path.isString()) {
    LOG_ERROR("resource_path is not a string");
    return nullptr;
  }
  return strdup(path.asCString());
}

int rscinfo_get_capable_video_category_id(const rscinfo_video_request* request) {
  if (!request || !request->codec || request->width <= 0 || request->height <= 0) return -1;
  const Json::Value root = platform::config::Current();
  // Anything but a JSON true, including the string "true", means no UHD decoder.
  const bool uhd = root["uhd_decoder"].isBool() && root["uhd_decoder"].asBool();
  if (request->framerate > 60 || request->bit_depth > 10) return -1;
  // The smaller category is tried first. 1920x1080 is FHD, while 1080x1920 exceeds the FHD height
  // and needs the UHD decoder, as 3840x2160 does.
  if (request->width <= 1920 && request->height <= 1080) return kRscinfoCategoryFhd;
  if (uhd && request->width <= 4096 && request->height <= 2160) return kRscinfoCategoryUhd;
  return -1;
}

}  // extern "C"
