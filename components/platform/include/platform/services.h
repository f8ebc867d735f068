#ifndef PLATFORM_SERVICES_H_
#define PLATFORM_SERVICES_H_

// Platform services of the TV, stood in for on a development machine. Values
// come from the JSON file named by ORVEX_PLATFORM_CONFIG, else from built-in
// defaults (an FHD panel, no rotation, no multiview); see platform_config.cpp.
// Strings returned through char** are malloc'd: the caller frees them.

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

// The category id of a decoder that can serve `request`, or -1.
int rscinfo_get_capable_video_category_id(const rscinfo_video_request* request);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_SERVICES_H_
