#include "orvexcore/base64.h"

#include <glib.h>

#include <memory>

namespace base64 {

std::string Base64Encode(const char* data, int size) {
  if (!data || size <= 0) return std::string();
  // GLib's encoder: standard alphabet with '=' padding, already linked here.
  std::unique_ptr<gchar, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(data), static_cast<gsize>(size)), g_free);
  return encoded ? std::string(encoded.get()) : std::string();
}

}  // namespace base64
