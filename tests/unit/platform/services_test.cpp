/*
 * Exercises the platform service calls against the places their answers come from: built-in
 * defaults, a JSON file named by ORVEX_PLATFORM_CONFIG, and an override set from the test. Ask
 * turns the typed getters into one code-and-text Answer, so that a single table can mix kinds. The
 * environment and the override reach beyond the object that sets them, so tests hold them in
 * scoped objects, and the lookups must be made while those objects live.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/log_capture.h"
#include "platform/services.h"
#include "platform/services_testing.h"

namespace platform {
namespace {

const char kWidth[] = "com.quessa/featureconf/panel_resolution_width";
const char kHeight[] = "com.quessa/featureconf/panel_resolution_height";
const char kRotator[] = "com.quessa/featureconf/display_rotator_supported";
const char kPortrait[] = "com.quessa/featureconf/frame_portrait_mode_support";
const char kYear[] = "com.quessa/featureconf/product.tv_year";
const char kChipset[] = "com.quessa/featureconf/product.chipset";
const char kMultiscreen[] = "memory/multiscreen/info";

enum class Kind { kBool, kInt, kString, kKvString };

// What one service call answered: its code and the value as text ("-" when
// the out-parameter was left alone).
struct Answer {
  int rc;
  std::string value;
};

Answer Ask(Kind kind, const char* key) {
  switch (kind) {
    case Kind::kBool: {
      // A bool has no spare value that could show it was left alone, so here the return code alone
      // decides on "-".
      bool v = false;
      int rc = sysinfo_get_custom_bool(key, &v);
      return {rc, rc == PLATFORM_ERROR_NONE ? (v ? "true" : "false") : "-"};
    }
    case Kind::kInt: {
      // An unlikely marker: a failing call that still wrote to v would show up as a number instead
      // of "-".
      int v = -12345;
      int rc = sysinfo_get_custom_int(key, &v);
      return {rc, v == -12345 ? "-" : std::to_string(v)};
    }
    case Kind::kString:
    case Kind::kKvString: {
      char* v = nullptr;
      int rc = kind == Kind::kString ? sysinfo_get_custom_string(key, &v)
                                     : kvstore_get_str(key, &v);
      std::string text = v ? v : "-";
      // The caller owns the returned string and releases it with free, which accepts null after a
      // failed call.
      std::free(v);
      return {rc, text};
    }
  }
  return {0, ""};
}

// Sets a variable for one scope. The destructor unsets it and does not bring back an earlier
// value. Only the name's pointer is kept, so it must outlive the object; the uses below pass
// literals.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

std::string WriteTempFile(const std::string& content) {
  // mkstemp writes the final name over the X characters, so this has to be a writable array, not a
  // pointer to a literal.
  char path[] = "/tmp/orvex_platform_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  std::fputs(content.c_str(), f);
  // Also closes fd, which the stream took over in fdopen. The file itself stays until the caller
  // removes it.
  std::fclose(f);
  return path;
}

TEST(PlatformServices, DefaultsDescribeAnFhdPanelWithoutRotationOrMultiview) {
  // A variable inherited from the shell would merge its file over the defaults and change the
  // values expected below.
  unsetenv("ORVEX_PLATFORM_CONFIG");
  struct Case {
    Kind kind;
    const char* key;
    std::string value;
  } cases[] = {
      {Kind::kInt, kWidth, "1920"},
      {Kind::kInt, kHeight, "1080"},
      {Kind::kBool, kRotator, "false"},
      {Kind::kBool, kPortrait, "false"},
      {Kind::kInt, kYear, "2023"},
      {Kind::kString, kChipset, "TERNA1"},
      {Kind::kKvString, kMultiscreen, "{\"mode\":\"off\"}"},
  };
  for (const auto& c : cases) {
    Answer a = Ask(c.kind, c.key);
    EXPECT_EQ(a.rc, PLATFORM_ERROR_NONE) << c.key;
    EXPECT_EQ(a.value, c.value) << c.key;
  }
  EXPECT_EQ(appfw_get_resource_path(), nullptr);
  EXPECT_EQ(Ask(Kind::kInt, "com.quessa/featureconf/no_such_key").rc, PLATFORM_ERROR_NO_KEY);
}

TEST(PlatformServices, OverrideAnswersByTypeAndFailsMissingOrMistypedKeys) {
  testing::ScopedPlatformConfig config(R"({
    "sysinfo": {"i": 5, "b": true, "s": "x", "d": 1.5, "n": null},
    "kvstore": {"k": "v", "num": 3}
  })");
  // Missing and mistyped keys give different codes. Values are not converted: 1.5 and true are
  // both refused as an int. A JSON null counts as no key at all, and a key is looked up only in
  // the section of its own service, so "i" is unknown to the key-value store.
  struct Case {
    Kind kind;
    const char* key;
    int rc;
    std::string value;
  } cases[] = {
      {Kind::kInt, "i", PLATFORM_ERROR_NONE, "5"},
      {Kind::kBool, "b", PLATFORM_ERROR_NONE, "true"},
      {Kind::kString, "s", PLATFORM_ERROR_NONE, "x"},
      {Kind::kKvString, "k", PLATFORM_ERROR_NONE, "v"},
      {Kind::kInt, "b", PLATFORM_ERROR_TYPE_MISMATCH, "-"},
      {Kind::kInt, "d", PLATFORM_ERROR_TYPE_MISMATCH, "-"},
      {Kind::kInt, "s", PLATFORM_ERROR_TYPE_MISMATCH, "-"},
      {Kind::kBool, "i", PLATFORM_ERROR_TYPE_MISMATCH, "-"},
      {Kind::kString, "i", PLATFORM_ERROR_TYPE_MISMATCH, "-"},
      {Kind::kKvString, "num", PLATFORM_ERROR_TYPE_MISMATCH, "-"},
      {Kind::kInt, "n", PLATFORM_ERROR_NO_KEY, "-"},
      {Kind::kKvString, "i", PLATFORM_ERROR_NO_KEY, "-"},  // other section
      // The override replaces the defaults entirely.
      {Kind::kInt, kWidth, PLATFORM_ERROR_NO_KEY, "-"},
      {Kind::kKvString, kMultiscreen, PLATFORM_ERROR_NO_KEY, "-"},
      {Kind::kInt, nullptr, PLATFORM_ERROR_INVALID_PARAMETER, "-"},
  };
  for (const auto& c : cases) {
    Answer a = Ask(c.kind, c.key);
    // Streaming a null char pointer is undefined, and one row has a null key, hence the
    // replacement text.
    EXPECT_EQ(a.rc, c.rc) << (c.key ? c.key : "null") << " kind " << static_cast<int>(c.kind);
    EXPECT_EQ(a.value, c.value) << (c.key ? c.key : "null");
  }
  // "i" exists and is an integer, so the null out-parameter is the only reason left to fail.
  EXPECT_EQ(sysinfo_get_custom_int("i", nullptr), PLATFORM_ERROR_INVALID_PARAMETER);
}

TEST(PlatformServices, OverrideScopeEndRestoresDefaults) {
  unsetenv("ORVEX_PLATFORM_CONFIG");
  {
    testing::ScopedPlatformConfig config(
        R"({"sysinfo": {"com.quessa/featureconf/panel_resolution_width": 3840},
            "resource_path": "/opt/x/res/"})");
    // The inner scope matters: the override ends with it, and the same key must then answer 1920
    // again.
    EXPECT_EQ(Ask(Kind::kInt, kWidth).value, "3840");
    char* path = appfw_get_resource_path();
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "/opt/x/res/");
    std::free(path);
  }
  EXPECT_EQ(Ask(Kind::kInt, kWidth).value, "1920");
  EXPECT_EQ(appfw_get_resource_path(), nullptr);
}

TEST(PlatformServices, ConfigFileMergesOverDefaultsAndABrokenFileKeepsThem) {
  // Covers the three outcomes of a merge: height is replaced, chipset is removed by its null, and
  // width, which is not mentioned, keeps its default.
  const std::string good = WriteTempFile(R"({
    "sysinfo": {"com.quessa/featureconf/panel_resolution_height": 2160,
                "com.quessa/featureconf/product.chipset": null},
    "kvstore": {"memory/multiscreen/info": "{\"mode\":\"on\"}"},
    "resource_path": "/tmp/res/"
  })");
  // The braces are never closed, so the whole file fails to parse.
  const std::string broken = WriteTempFile("{\"sysinfo\": {");
  {
    ScopedEnv env("ORVEX_PLATFORM_CONFIG", good);
    EXPECT_EQ(Ask(Kind::kInt, kHeight).value, "2160");
    EXPECT_EQ(Ask(Kind::kInt, kWidth).value, "1920");  // kept from the defaults
    EXPECT_EQ(Ask(Kind::kString, kChipset).rc, PLATFORM_ERROR_NO_KEY);
    EXPECT_EQ(Ask(Kind::kKvString, kMultiscreen).value, "{\"mode\":\"on\"}");
    char* path = appfw_get_resource_path();
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "/tmp/res/");
    std::free(path);
  }
  {
    // The variable now names another file in the same process. Lookups must notice the change: an
    // answer cached from the block above would still be 2160.
    ScopedEnv env("ORVEX_PLATFORM_CONFIG", broken);
    testing::ScopedLogCapture logs;
    EXPECT_EQ(Ask(Kind::kInt, kHeight).value, "1080");
    EXPECT_TRUE(logs.Contains(broken + ": not a JSON object", LOG_PRIO_ERROR));
  }
  {
    // A path that does not exist also leaves the defaults in place.
    ScopedEnv env("ORVEX_PLATFORM_CONFIG", good + ".missing");
    EXPECT_EQ(Ask(Kind::kInt, kHeight).value, "1080");
  }
  std::remove(good.c_str());
  std::remove(broken.c_str());
}

TEST(PlatformServices, MalformedOverrideFallsBackToDefaults) {
  // Declared before the override, so the error is captured whether the text is parsed on
  // construction or at the first lookup.
  testing::ScopedLogCapture logs;
  testing::ScopedPlatformConfig config("not json");
  EXPECT_EQ(Ask(Kind::kInt, kWidth).value, "1920");
  EXPECT_TRUE(logs.Contains("platform config override: not a JSON object", LOG_PRIO_ERROR));
}

TEST(PlatformServices, DecoderCategoryFollowsSizeAndUhdSupport) {
  // 1920x1080 at 30 needs no UHD decoder, while 3840x2160 at 30 does. Even with one, 7680x4320 is
  // too large and 120 frames per second too fast, so both give -1, as does a request with a null
  // codec name.
  struct Case {
    const char* config;
    rscinfo_video_request request;
    int expected;
  } cases[] = {
      {"{}", {"HEVC", 8, 1920, 1080, 30, 1}, kRscinfoCategoryFhd},
      {"{\"uhd_decoder\": true}", {"HEVC", 8, 3840, 2160, 30, 1}, kRscinfoCategoryUhd},
      {"{\"uhd_decoder\": false}", {"HEVC", 8, 3840, 2160, 30, 1}, -1},
      {"{\"uhd_decoder\": true}", {"HEVC", 8, 7680, 4320, 30, 1}, -1},
      {"{\"uhd_decoder\": true}", {"HEVC", 8, 3840, 2160, 120, 1}, -1},
      {"{\"uhd_decoder\": true}", {nullptr, 8, 1920, 1080, 30, 1}, -1},
  };
  for (const auto& c : cases) {
    testing::ScopedPlatformConfig config(c.config);
    EXPECT_EQ(rscinfo_get_capable_video_category_id(&c.request), c.expected)
        << c.config << " " << c.request.width << "x" << c.request.height << "@"
        << c.request.framerate;
  }
  EXPECT_EQ(rscinfo_get_capable_video_category_id(nullptr), -1);
  // Defaults: a UHD decoder is present.
  rscinfo_video_request uhd{"HEVC", 8, 3840, 2160, 30, 1};
  EXPECT_EQ(rscinfo_get_capable_video_category_id(&uhd), kRscinfoCategoryUhd);
}

TEST(PlatformServices, RendererResourcesLostFlag) {
  EXPECT_FALSE(testing::RendererResourcesLost());
  testing::SetRendererResourcesLost(true);
  EXPECT_TRUE(testing::RendererResourcesLost());
  // The flag is not tied to an object, so it is put back to false for whatever runs next in this
  // process.
  testing::SetRendererResourcesLost(false);
  EXPECT_FALSE(testing::RendererResourcesLost());
}

}  // namespace
}  // namespace platform
