#ifndef PLATFORM_SERVICES_H_
#define PLATFORM_SERVICES_H_

// Platform services of the TV, stood in for on a development machine.
//
// Values come from built-in defaults, with the JSON file named by the
// environment variable ORVEX_PLATFORM_CONFIG merged over them (re-read on
// every call; the "sysinfo" and "kvstore" sections merge key by key, other
// members replace the default; a JSON null removes a key). A file that cannot
// be read or is not a JSON object is logged at error level and the defaults
// stand. Tests replace the whole document with ScopedPlatformConfig
// (services_testing.h). Shape, with the defaults:
//
//   {
//     "sysinfo": {
//       "com.quessa/featureconf/panel_resolution_width": 1920,       // int
//       "com.quessa/featureconf/panel_resolution_height": 1080,      // int
//       "com.quessa/featureconf/display_rotator_supported": false,   // bool
//       "com.quessa/featureconf/frame_portrait_mode_support": false, // bool
//       "com.quessa/featureconf/product.tv_year": 2023,              // int
//       "com.quessa/featureconf/product.chipset": "TERNA1"           // string
//     },
//     "kvstore": { "memory/multiscreen/info": "{\"mode\":\"off\"}" },  // strings
//     "resource_path": null,   // string ending in '/', or null: no path;
//                              // installed: <prefix>/share/orvex/
//     "uhd_decoder": true      // a decoder up to 4096x2160 exists
//   }
//
// Results: PLATFORM_ERROR_NONE, or PLATFORM_ERROR_NO_KEY for a key that is
// absent, PLATFORM_ERROR_TYPE_MISMATCH for a value of another JSON type
// (a bool is not an int), PLATFORM_ERROR_INVALID_PARAMETER for null
// arguments. Out-parameters are written only on success.
// Strings returned through char** are malloc'd: the caller frees them.

#ifndef __cplusplus
#include <stdbool.h>
#endif

// The component's interface: exported by its shared library, which is
// built with hidden visibility.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

#define PLATFORM_ERROR_NONE 0
#define PLATFORM_ERROR_NO_KEY (-2)
#define PLATFORM_ERROR_INVALID_PARAMETER (-22)
#define PLATFORM_ERROR_TYPE_MISMATCH (-71)

// Key-value settings store.
int kvstore_get_str(const char* key, char** value);

// System information feature keys.
int sysinfo_get_custom_bool(const char* key, bool* value);
int sysinfo_get_custom_int(const char* key, int* value);
int sysinfo_get_custom_string(const char* key, char** value);

// The application's resource folder, ending with '/', or NULL.
char* appfw_get_resource_path(void);

// A video decoder capability request.
typedef struct {
  const char* codec;
  int bit_depth;
  int width;
  int height;
  int framerate;
  int last_flag;
} rscinfo_video_request;

// The category id of a decoder that can serve `request`, or -1: up to
// 1920x1080 the FHD decoder; up to 4096x2160 the UHD decoder when
// "uhd_decoder" is true; never above 60 fps, 10 bits, or without a codec.
#define kRscinfoCategoryFhd 1
#define kRscinfoCategoryUhd 2
int rscinfo_get_capable_video_category_id(const rscinfo_video_request* request);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop

#endif  // PLATFORM_SERVICES_H_
