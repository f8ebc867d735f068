// The per-process configuration file: where it is looked for, what each kind
// of content leaves behind, and that no content can crash the load.

#include "dashorvex/conf_loader.h"

#include <gmock/gmock.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/log_capture.h"
#include "platform/services_testing.h"

namespace {

namespace dconf = orvex::dconf;
namespace fs = std::filesystem;
using platform::testing::ScopedLogCapture;
using platform::testing::ScopedPlatformConfig;
using Switches = std::map<std::string, bool>;

// The length passed in keeps embedded zero bytes. Built from a plain char pointer, "{\"version\":
// \"z1\"}\0{broken" would end at the zero, and the zero-byte cases below would lose what follows
// it.
std::string operator""_bytes(const char* data, size_t size) { return std::string(data, size); }

// A private resource folder handed out by the platform for the test's
// lifetime; the file goes where the loader must look for it.
class ConfLoaderTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's in place, so the pattern has to be a writable array. The loader's
  // results are globals that outlive a test, so both are cleared here; without that, a case
  // expecting an empty state would see values from an earlier load.
  ConfLoaderTest() {
    char pattern[] = "/tmp/orvex-conf-XXXXXX";
    root_ = mkdtemp(pattern);
    resource_ = root_ + "/res/";
    fs::create_directories(resource_ + "video_player_ruvion");
    platform_.reset(new ScopedPlatformConfig("{\"resource_path\": \"" + resource_ + "\"}"));
    dconf::ini_property.clear();
    dconf::versioninfo.clear();
  }
  // The platform configuration is released before the folder it names is deleted. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  ~ConfLoaderTest() override {
    platform_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string IniPath() const { return resource_ + "video_player_ruvion/orvex.ini"; }
  // The temporary stream is flushed and closed at the end of the statement, so a load that follows
  // sees every byte. It does not create folders, which is why the constructor makes
  // video_player_ruvion first.
  void WriteIni(const std::string& bytes) const {
    std::ofstream(IniPath(), std::ios::binary | std::ios::trunc) << bytes;
  }

  std::string root_;
  std::string resource_;
  std::unique_ptr<ScopedPlatformConfig> platform_;
};

// With a resource_path, the loader appends "video_player_ruvion/orvex.ini" to it, relying on the
// trailing slash. Without one it uses a fixed path that lacks that subfolder. The logged path is
// the evidence, so neither file needs to exist.
TEST_F(ConfLoaderTest, FileIsLookedForUnderTheResourcePathElseAtTheDefault) {
  {
    ScopedPlatformConfig with_path(R"({"resource_path": "/opt/x/res/"})");
    ScopedLogCapture logs;
    EXPECT_FALSE(dconf::LoadIniFile());
    EXPECT_TRUE(
        logs.Contains("ini_path : /opt/x/res/video_player_ruvion/orvex.ini", LOG_PRIO_INFO));
  }
  {
    ScopedPlatformConfig without_path("{}");
    ScopedLogCapture logs;
    dconf::LoadIniFile();
    EXPECT_TRUE(logs.Contains("ini_path : /opt/usr/apps/com.quessa.tv.tarvo-daemon/res/orvex.ini",
                              LOG_PRIO_INFO));
  }
}

// One row pairs the bytes on disk with the return value, the log line and both globals expected
// after the load. The name becomes part of the test name, so it must be unique and made of letters
// and digits.
struct ContentCase {
  std::string name;
  std::string bytes;  // file content; "<none>" for no file
  bool loaded;
  std::string error;  // an expected error line, "" for none
  // Compared as a whole map: {} means the load stored nothing, while a successful load stores all
  // three switches, even those the file omits.
  Switches switches;
  std::string version;
};

class ConfContent : public ConfLoaderTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ConfContent, LeavesTheDocumentedState) {
  const ContentCase& c = GetParam();
  if (c.bytes != "<none>") WriteIni(c.bytes);
  ScopedLogCapture logs;
  EXPECT_EQ(dconf::LoadIniFile(), c.loaded);
  // An empty error skips this check; it does not assert that the log is free of errors.
  if (!c.error.empty()) {
    EXPECT_TRUE(logs.Contains(c.error, LOG_PRIO_ERROR)) << c.error;
  }
  // Whole-map equality also catches extra entries, such as the "other" member of AllMembers ending
  // up among the switches.
  EXPECT_EQ(dconf::ini_property, c.switches);
  EXPECT_EQ(dconf::versioninfo, c.version);
}

const Switches kAllOff = {{"generate_dot", false},
                          {"use_new_hls_mpegts_demuxer", false},
                          {"use_new_http_demuxer", false}};
// An array rather than a pointer, because a later test uses sizeof to get the length of this
// prefix.
const char kParseError[] = "Fail to parse configuration file ";

// The zero-byte rows fit a text that ends at its first zero. "{\"version\": \"z1\"}" is complete
// before the zero and loads, "{\"version\": \"z2\"" lacks its brace and fails, and a leading zero
// leaves nothing to parse. A missing or non-string version still counts as loaded, with an error
// line and an empty version.
INSTANTIATE_TEST_SUITE_P(
    Conf, ConfContent,
    ::testing::Values(
        ContentCase{"AllMembers",
                    R"({"version": "3.1.4", "use_new_hls_mpegts_demuxer": true,
                        "use_new_http_demuxer": false, "generate_dot": true, "other": [1]})",
                    true,
                    "",
                    {{"generate_dot", true},
                     {"use_new_hls_mpegts_demuxer", true},
                     {"use_new_http_demuxer", false}},
                    "3.1.4"},
        ContentCase{"Comments", "// tuned for the lab\n{ /* build */ \"version\": \"c1\" }", true,
                    "", kAllOff, "c1"},
        ContentCase{"OnlyVersion", R"({"version": "only"})", true, "", kAllOff, "only"},
        ContentCase{"NoVersion",
                    R"({"generate_dot": true})",
                    true,
                    "Error - No Version information",
                    {{"generate_dot", true},
                     {"use_new_hls_mpegts_demuxer", false},
                     {"use_new_http_demuxer", false}},
                    ""},
        // Only the literal true switches on; nothing else throws or counts.
        ContentCase{"NonBooleanSwitches",
                    R"({"version": "nb", "use_new_hls_mpegts_demuxer": 1,
                        "use_new_http_demuxer": "true", "generate_dot": {"on": true}})",
                    true, "", kAllOff, "nb"},
        ContentCase{"NonStringVersion", R"({"version": ["1"]})", true,
                    "Error - No Version information", kAllOff, ""},
        ContentCase{"ZeroByteAfterTheDocument", "{\"version\": \"z1\"}\0{broken"_bytes, true, "",
                    kAllOff, "z1"},
        ContentCase{"ZeroByteInsideTheDocument",
                    "{\"version\": \"z2\"\0}"_bytes,
                    false,
                    kParseError,
                    {},
                    ""},
        ContentCase{"ZeroByteFirst", "\0{\"version\": \"z3\"}"_bytes, false, kParseError, {}, ""},
        ContentCase{"Missing", "<none>", false, "Can't open file !!", {}, ""},
        ContentCase{"Empty", "", false, "Wrong file size", {}, ""},
        ContentCase{"NotJson", "version = 1", false, kParseError, {}, ""},
        ContentCase{
            "TruncatedJson", R"({"version": "t", "generate_dot": tr)", false, kParseError, {}, ""},
        ContentCase{"ArrayRoot", R"([{"version": "a"}])", false, kParseError, {}, ""},
        ContentCase{"NumberRoot", "42", false, kParseError, {}, ""},
        ContentCase{"DeepNesting",
                    std::string(5000, '[') + std::string(5000, ']'),
                    false,
                    kParseError,
                    {},
                    ""}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return info.param.name; });

TEST_F(ConfLoaderTest, ParseErrorLogsTheReaderMessagesNotThePath) {
  WriteIni("{\"version\": }");
  ScopedLogCapture logs;
  ASSERT_FALSE(dconf::LoadIniFile());
  EXPECT_FALSE(logs.Contains(std::string(kParseError) + IniPath()));
  bool has_detail = false;
  for (const auto& line : logs.Lines()) {
    const auto at = line.text.find(kParseError);
    // The prefix is 33 characters and sizeof adds the terminator, hence the -1. At least one more
    // character must follow the prefix for the line to count as carrying a message.
    if (at != std::string::npos && line.text.size() > at + sizeof(kParseError) - 1) {
      has_detail = true;
    }
  }
  EXPECT_TRUE(has_detail) << "the reader's message is missing";
}

// The expected order is the loader's own logging order, not that of the map, where generate_dot
// would come first.
TEST_F(ConfLoaderTest, SwitchesAreLoggedAsZeroOrOneInOrder) {
  WriteIni(R"({"version": "l", "use_new_hls_mpegts_demuxer": true,
               "use_new_http_demuxer": false, "generate_dot": true})");
  ScopedLogCapture logs;
  ASSERT_TRUE(dconf::LoadIniFile());
  std::vector<std::string> switch_lines;
  for (const auto& line : logs.Lines()) {
    if (line.prio == LOG_PRIO_DEBUG && line.text.find("] : [") != std::string::npos) {
      // Drops everything up to and including the first "> ", so the comparison does not depend on
      // the prefix of the log line.
      switch_lines.push_back(line.text.substr(line.text.find("> ") + 2));
    }
  }
  EXPECT_THAT(switch_lines,
              ::testing::ElementsAre("[use_new_hls_mpegts_demuxer] : [1]",
                                     "[use_new_http_demuxer] : [0]", "[generate_dot] : [1]"));
  EXPECT_TRUE(logs.Contains("Version : l", LOG_PRIO_INFO));
}

// A later load replaces the values; a failed one leaves them alone.
TEST_F(ConfLoaderTest, ReloadReplacesValuesAndAFailedLoadKeepsThem) {
  WriteIni(R"({"version": "a", "generate_dot": true})");
  ASSERT_TRUE(dconf::LoadIniFile());
  WriteIni(R"({"version": "b", "generate_dot": false, "use_new_http_demuxer": true})");
  ASSERT_TRUE(dconf::LoadIniFile());
  // generate_dot goes from true to false between the two files, so a loader that could only switch
  // things on would fail here. The switch absent from both files is stored as false.
  const Switches second = {{"generate_dot", false},
                           {"use_new_hls_mpegts_demuxer", false},
                           {"use_new_http_demuxer", true}};
  EXPECT_EQ(dconf::ini_property, second);
  EXPECT_EQ(dconf::versioninfo, "b");

  // The globals hold real values at this point, so this tells "left alone" apart from "cleared",
  // which the failing rows of ConfContent cannot do.
  WriteIni("not json");
  EXPECT_FALSE(dconf::LoadIniFile());
  EXPECT_EQ(dconf::ini_property, second);
  EXPECT_EQ(dconf::versioninfo, "b");
}

// Neither a folder in the file's place nor a file too large to buffer is read.
TEST_F(ConfLoaderTest, UnreadableFilesAreRefusedWithoutCrashing) {
  fs::create_directories(IniPath());
  EXPECT_FALSE(dconf::LoadIniFile());
  // The folder has to go before WriteIni can create a regular file under the same name.
  fs::remove(IniPath());

  WriteIni("{}");
  // One byte over 16 MiB. Growing the file pads it with zeros after "{}", and content after a zero
  // byte is accepted elsewhere, so it is the size that makes this load fail.
  fs::resize_file(IniPath(), 16 * 1024 * 1024 + 1);  // sparse: nothing is written
  ScopedLogCapture logs;
  EXPECT_FALSE(dconf::LoadIniFile());
  EXPECT_TRUE(logs.Contains("Memory allocation failed.", LOG_PRIO_ERROR));
  EXPECT_TRUE(dconf::ini_property.empty());
  EXPECT_TRUE(dconf::versioninfo.empty());
}

struct InitCase {
  std::string name;
  std::string bytes;  // "<none>" for no file
  // Whether GStreamer must be initialised once LoadIniFile has returned, regardless of what it
  // returned.
  bool initialised;
};

class ConfMediaFramework : public ConfLoaderTest, public ::testing::WithParamInterface<InitCase> {};

// Which paths initialise the media framework. Each case runs in a freshly
// started copy of this program, where nothing has initialised it yet.
TEST_P(ConfMediaFramework, IsInitialisedOnlyWhenTheFileIsMissingOrParsed) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const InitCase& c = GetParam();
  // The child reports through its exit code: 0 for initialised, 1 for not, and 2 if GStreamer was
  // already up before the load, which fails every case. std::_Exit runs no destructors, so the
  // child deletes its own folder; the re-executed program built its own fixture and thus its own
  // root_.
  EXPECT_EXIT(
      {
        if (c.bytes != "<none>") WriteIni(c.bytes);
        if (gst_is_initialized()) std::_Exit(2);
        dconf::LoadIniFile();
        const bool initialised = gst_is_initialized();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        std::_Exit(initialised ? 0 : 1);
      },
      ::testing::ExitedWithCode(c.initialised ? 0 : 1), "");
}

// Initialisation does not follow the return value: a missing file makes the load return false yet
// still initialises, while an empty or unparsable file returns false and does not.
INSTANTIATE_TEST_SUITE_P(Conf, ConfMediaFramework,
                         ::testing::Values(InitCase{"Missing", "<none>", true},
                                           InitCase{"Parsed", R"({"version": "g"})", true},
                                           InitCase{"Empty", "", false},
                                           InitCase{"NotJson", "{", false}),
                         [](const ::testing::TestParamInfo<InitCase>& info) {
                           return info.param.name;
                         });

}  // namespace
