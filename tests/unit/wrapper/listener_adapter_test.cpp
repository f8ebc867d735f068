/*
 * Drives a wrapper adapter the way a player would, by calling its listener methods directly, and
 * checks what a host hears through the C-style callback table it registered. The shared event list
 * pairs each event with the text a full table should record, and most tests replay that list under
 * a different registration: full, partial, none, removed or swapped. A mock player sits behind the
 * adapter, so the tests can also check what is passed down to it. The later tests use a callback
 * of their own to look inside the converted subtitle attributes, both during the call and after
 * it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "host_recorder.h"
#include "mock_orvex.h"
#include "platform/log_capture.h"
#include "video_player_orvex.h"

namespace orvex {
namespace testing {
namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;

// The buffer holds exactly the characters of the string with no terminating NUL, so a receiver has
// to rely on the size passed beside it. Bytes("cue") is three bytes long.
std::unique_ptr<char[]> Bytes(const std::string& s) {
  std::unique_ptr<char[]> b(new char[s.size()]);
  std::memcpy(b.get(), s.data(), s.size());
  return b;
}

// One row of the replay: `raise` fires a single event on the listener it is given, and `name`
// labels a failure, since many rows run inside one test.
struct EventCase {
  const char* name;
  std::function<void(EventListener&, void*)> raise;
  const char* expected;  // what a full table hears; "" for nothing
};

// Every listener event, with what a host must hear of it.
std::vector<EventCase> AllEvents() {
  // Static because the lambdas run after this function has returned and hand out the addresses of
  // both objects. It also lets them stay free of captures.
  static int drm_handle = 7;
  // A brace list of characters adds no terminator, so sizeof gives 4, which is the length expected
  // in the recorded text.
  static unsigned char pssh[] = {'p', 's', 's', 'h'};
  // Rows expecting "" are raised as well, so an event that starts reaching the table by mistake
  // makes a test fail. The order matters to the prepared-only test, which expects the false result
  // before the true one.
  return {
      {"OnError", [](EventListener& l, void* u) { l.OnError(ErrorType::kNetworkError, u); },
       "error(-26472436)"},
      {"OnErrorMsg",
       [](EventListener& l, void* u) { l.OnErrorMsg(ErrorType::kSeekFailed, "{\"x\":1}", u); },
       "error_message(-26476511,{\"x\":1})"},
      {"OnBufferStatus", [](EventListener& l, void* u) { l.OnBufferStatus(42, u); },
       "buffering(42)"},
      {"OnResourceConflicted", [](EventListener& l, void* u) { l.OnResourceConflicted(u); },
       "resource_conflicted()"},
      {"OnEos", [](EventListener& l, void* u) { l.OnEos(u); }, "completed()"},
      {"OnClosedCaptionData",
       [](EventListener& l, void* u) { l.OnClosedCaptionData(Bytes("cc"), 2, u); }, ""},
      {"OnAdaptiveStreamingControlEvent",
       [](EventListener& l, void* u) {
         // Data, size and code all differ, so swapped or dropped fields would show up in the
         // recorded "abc,3,9".
         MessageParam m;
         m.data = "abc";
         m.size = 3;
         m.code = 9;
         l.OnAdaptiveStreamingControlEvent(StreamingMessageType::kBitrateChange, m, u);
       },
       "adaptive_streaming_control(1,abc,3,9)"},
      {"OnCueEvent", [](EventListener& l, void* u) { l.OnCueEvent("cue", u); }, "cue_event(cue)"},
      {"OnCDNInfo", [](EventListener& l, void* u) { l.OnCDNInfo("cdn", u); }, ""},
      {"OnInteractiveAd", [](EventListener& l, void* u) { l.OnInteractiveAd("ad", u); }, ""},
      {"OnInteractiveAdStart", [](EventListener& l, void* u) { l.OnInteractiveAdStart("a", u); },
       ""},
      {"OnInteractiveAdStop", [](EventListener& l, void* u) { l.OnInteractiveAdStop("a", u); }, ""},
      {"OnDateRangeEvent", [](EventListener& l, void* u) { l.OnDateRangeEvent("dr", u); },
       "data_range_event(dr)"},
      {"OnStopReachEvent", [](EventListener& l, void* u) { l.OnStopReachEvent(true, u); },
       "stop_reach_event(1)"},
      {"OnCueOutContEvent", [](EventListener& l, void* u) { l.OnCueOutContEvent("co", u); },
       "cue_out_cont_event(co)"},
      {"OnSwitchDoneEvent", [](EventListener& l, void* u) { l.OnSwitchDoneEvent(u); }, ""},
      {"OnADEventFromDash", [](EventListener& l, void* u) { l.OnADEventFromDash("ad", u); }, ""},
      {"OnAudioPreselectionInfoFromDash",
       [](EventListener& l, void* u) { l.OnAudioPreselectionInfoFromDash("[]", u); }, ""},
      {"OnPrepareDone(false)", [](EventListener& l, void* u) { l.OnPrepareDone(false, u); },
       "prepared(0)"},
      {"OnPrepareDone(true)", [](EventListener& l, void* u) { l.OnPrepareDone(true, u); },
       "prepared(1)"},
      {"OnSeekDone", [](EventListener& l, void* u) { l.OnSeekDone(u); }, "seek_completed()"},
      {"OnChangeSourceDone", [](EventListener& l, void* u) { l.OnChangeSourceDone(false, u); },
       "change_source_done(0)"},
      {"OnSubtitleData",
       [](EventListener& l, void* u) {
         // In the recorded text, 1500 is the time passed here and the last number is the count of
         // attributes: 0 for this empty list, and 1 in the later test that sends a single
         // attribute.
         l.OnSubtitleData(Bytes("hello"), 5, SubtitleType::kPicture, 1500,
                          std::make_unique<SubtitleAttrList>(), u);
       },
       "subtitle_data(hello,1,1500,0)"},
      {"OnStateChangedToPlaying", [](EventListener& l, void* u) { l.OnStateChangedToPlaying(u); },
       "playing()"},
      {"OnDrmInitData",
       [](EventListener& l, void* u) {
         // The handle goes by address, yet the recorded text holds 7, the value it points to.
         l.OnDrmInitData(&drm_handle, sizeof(pssh), pssh, kTrackTypeVideo, u);
       },
       "drm_init_data(7,4,pssh,1)"},
      {"OnAIDataCollection",
       [](EventListener& l, void* u) { l.OnAIDataCollection(Bytes("ai"), u); }, ""},
      {"OnDrmType", [](EventListener& l, void* u) { l.OnDrmType(drm::Type::kWidevineCdm, u); },
       "drm_type(8)"},
      {"OnPesData", [](EventListener& l, void* u) { l.OnPesData(1, Bytes("p"), 1, u); }, ""},
      {"OnPSSHData",
       [](EventListener& l, void* u) {
         // A default message is enough, because no callback is expected for this event.
         l.OnPSSHData(StreamingMessageType::kDrmInitData, MessageParam{}, u);
       },
       ""},
      {"OnSectionData", [](EventListener& l, void* u) { l.OnSectionData(1, Bytes("s"), 1, u); },
       ""},
      {"OnTimelineInfo", [](EventListener& l, void* u) { l.OnTimelineInfo("t", 1, 2, 3, 4, u); },
       ""},
      {"OnTimelineSyncDone", [](EventListener& l, void* u) { l.OnTimelineSyncDone("t", 0, u); },
       ""},
      {"OnMetadataUpdated",
       [](EventListener& l, void* u) { l.OnMetadataUpdated(Bytes("m"), 1, u); }, ""},
  };
}

// An adapter over a mock player, registered like a host would.
class AdapterTest : public ::testing::Test {
 protected:
  // The raw pointer has to be taken before the move, since `player` is null afterwards. The
  // adapter then owns the mock, and `mock_` serves only to set expectations on it.
  AdapterTest() {
    auto player = std::make_unique<NiceMock<MockOrvex>>();
    mock_ = player.get();
    adapter_ = std::make_unique<VideoPlayerOrvex>(std::move(player));
  }
  void* user_data() { return &recorder_; }

  // Not owned: valid only as long as `adapter_` is alive.
  NiceMock<MockOrvex>* mock_;
  std::unique_ptr<VideoPlayerOrvex> adapter_;
  HostRecorder recorder_;
};

// Comparing the whole list of calls, rather than searching it, catches a missing call, a repeated
// one and an extra one for another field alike.
TEST_F(AdapterTest, FullTable_EachEventReachesItsOneFieldWithItsArguments) {
  OrvexListener table = FullTable();
  adapter_->RegisterListener(&table, user_data());
  for (const EventCase& c : AllEvents()) {
    // Without this, calls from earlier rows would add up and break the exact comparison below.
    recorder_.Clear();
    c.raise(*adapter_, user_data());
    std::vector<std::string> expected;
    // Tests the first character: for "" it is the terminator, so `expected` stays empty and the
    // recorder must have heard nothing.
    if (*c.expected) expected.push_back(c.expected);
    EXPECT_EQ(recorder_.Calls(), expected) << c.name;
    // Each callback must get the host's own pointer back, not one belonging to the adapter.
    for (void* u : recorder_.user_data_seen) EXPECT_EQ(u, user_data()) << c.name;
  }
}

// Here the calls are not cleared between rows, so the final list covers the whole replay. Events
// whose field is unset must be skipped without calling through a null pointer.
TEST_F(AdapterTest, PreparedOnlyTable_HearsPrepareResultsAndNothingElse) {
  OrvexListener table = PreparedOnlyTable();
  adapter_->RegisterListener(&table, user_data());
  for (const EventCase& c : AllEvents()) c.raise(*adapter_, user_data());
  EXPECT_EQ(recorder_.Calls(), (std::vector<std::string>{"prepared(0)", "prepared(1)"}));
}

// With a full table the replay does yield "playing()", so that text must come from a field other
// than the two set here. Neither of these two is called by any event in the list.
TEST_F(AdapterTest, TableWithOnlyStateChangedToPlaying_HearsNothing) {
  // Value initialization leaves the remaining callbacks null, so only the fields assigned below
  // could be heard.
  OrvexListener table{};
  table.state_changed_to_playing_callback = FullTable().state_changed_to_playing_callback;
  table.closed_caption_data_callback = FullTable().closed_caption_data_callback;
  adapter_->RegisterListener(&table, user_data());
  for (const EventCase& c : AllEvents()) c.raise(*adapter_, user_data());
  EXPECT_TRUE(recorder_.Calls().empty());
}

// The adapter must accept events before any registration, as there is no table to look in yet.
TEST_F(AdapterTest, NoTable_DropsEveryEvent) {
  for (const EventCase& c : AllEvents()) c.raise(*adapter_, user_data());
  EXPECT_TRUE(recorder_.Calls().empty());
}

// The player is given the adapter itself as the listener, never the host's table, together with
// the host's pointer unchanged. The expectation is set first because the call happens inside
// RegisterListener.
TEST_F(AdapterTest, RegisterListener_RegistersTheAdapterWithTheHostsUserData) {
  EXPECT_CALL(*mock_, RegisterListener(adapter_.get(), user_data())).Times(1);
  OrvexListener table = FullTable();
  adapter_->RegisterListener(&table, user_data());
}

// Times(1) holds until the mock is destroyed, so it also proves that unregistering does not repeat
// this registration with the player.
TEST_F(AdapterTest, Unregister_DropsEventsAndThePlayerKeepsWorking) {
  EXPECT_CALL(*mock_, RegisterListener(adapter_.get(), user_data())).Times(1);
  OrvexListener table = FullTable();
  adapter_->RegisterListener(&table, user_data());
  adapter_->UnregisterListener();

  for (const EventCase& c : AllEvents()) c.raise(*adapter_, user_data());
  EXPECT_TRUE(recorder_.Calls().empty());

  // A NiceMock returns false for a bool method unless told otherwise, so a true result from the
  // adapter shows that the call reached the player and its answer came back.
  EXPECT_CALL(*mock_, Start()).WillOnce(Return(true));
  EXPECT_CALL(*mock_, Seek(1234u)).WillOnce(Return(true));
  EXPECT_TRUE(adapter_->Start());
  EXPECT_TRUE(adapter_->Seek(1234));
}

// The expectation names the first user data only. If the second registration were passed on with
// `&second`, the arguments would not match and the mock would report a failure.
TEST_F(AdapterTest, SecondRegister_SwapsTheTableAndKeepsThePlayersRegistration) {
  HostRecorder second;
  OrvexListener first_table = FullTable();
  OrvexListener second_table = FullTable();
  EXPECT_CALL(*mock_, RegisterListener(adapter_.get(), user_data())).Times(1);
  adapter_->RegisterListener(&first_table, user_data());
  adapter_->RegisterListener(&second_table, &second);

  // The player still hands back the first user_data: the new table hears it.
  adapter_->OnEos(user_data());
  // The call lands in the first recorder because the adapter forwards the pointer that came with
  // the event, not the one given in the latest registration.
  ASSERT_EQ(recorder_.Calls(), (std::vector<std::string>{"completed()"}));
  EXPECT_TRUE(second.Calls().empty());

  // Re-registering after an unregister brings events back.
  adapter_->UnregisterListener();
  // Dropped, as no table is set at this point. That is why "completed()" appears only once in the
  // final list.
  adapter_->OnEos(user_data());
  adapter_->RegisterListener(&first_table, user_data());
  adapter_->OnSeekDone(user_data());
  EXPECT_EQ(recorder_.Calls(), (std::vector<std::string>{"completed()", "seek_completed()"}));
}

// --- Subtitle attributes ------------------------------------------------------

struct SeenAttribute {
  SubtitleAttrType type;
  uint32_t start_time;
  uint32_t stop_time;
  // Holds either a pointer or a number packed into pointer bits, depending on the type. It is kept
  // for comparison only, as text behind it may be gone once the callback returns.
  const void* value;
  int extsub_index;
  std::string text;  // for string records, read during the callback
};

// Passed as the user data, so the plain callback function can reach it.
struct SubtitleHost {
  std::vector<SeenAttribute> seen;
  std::string data;
  SubtitleAttributeListPtr kept;  // set when the host takes the list
  bool take = false;
};

// Copies whatever must be examined later while the call is still running. The list arrives by
// value, so it is released when the function returns unless the host moves it out.
void OnSubtitle(char* data, int size, const SubtitleType&, uint64_t, SubtitleAttributeListPtr list,
                void* u) {
  auto* host = static_cast<SubtitleHost*>(u);
  host->data.assign(data, size);
  for (const SubtitleAttribute& a : *list) {
    SeenAttribute s{a.type, a.start_time, a.stop_time, a.value, a.extsub_index, {}};
    // Only these two types are read as C strings here. Other values may be packed numbers, and
    // following those as addresses would crash.
    if (a.type == kSubAttrFontFamily || a.type == kSubAttrRawSubtitle) {
      s.text = static_cast<const char*>(a.value);
    }
    host->seen.push_back(s);
  }
  // Must come after the loop, because the move empties `list`.
  if (host->take) host->kept = std::move(list);
}

// Keeps the low 32 bits of a packed value, so the width of a pointer does not matter: for -5 the
// result is 0xFFFFFFFB, which converts back to -5.
uint32_t Bits(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

TEST_F(AdapterTest, Subtitle_SupportedTypesConvertInOrderAndDoubleIsLoggedButDelivered) {
  // Runs everything twice, as the values seen must not depend on whether the host keeps the list.
  for (bool host_takes_list : {false, true}) {
    SCOPED_TRACE(host_takes_list ? "host keeps the list" : "host leaves the list");
    SubtitleHost host;
    host.take = host_takes_list;
    OrvexListener table{};
    table.subtitle_data_callback = OnSubtitle;
    // A fresh adapter each round, since both `table` and `host` are local to the loop body.
    auto adapter = std::make_unique<VideoPlayerOrvex>(std::make_unique<NiceMock<MockOrvex>>());
    adapter->RegisterListener(&table, &host);

    static char producer_text[] = "producer owned";
    auto attrs = std::make_unique<SubtitleAttrList>();
    // The numbers follow the position i in the list: start 2i+1, stop 2i+2, index i. The font
    // colour at i = 3 therefore has 7, 8 and 3, which lets the loop below check order and fields
    // together.
    attrs->emplace_back(kSubAttrRegionXPos, 1, 2, boost::any(int(-5)), 0);
    attrs->emplace_back(kSubAttrFontSize, 3, 4, boost::any(1.5f), 1);
    // The cast makes boost::any hold a plain char pointer, whose address the host is expected to
    // receive as it is.
    attrs->emplace_back(kSubAttrWindowBgColor, 5, 6, boost::any(static_cast<char*>(producer_text)),
                        2);
    attrs->emplace_back(kSubAttrFontColor, 7, 8, boost::any(0xFFFFFFF0u), 3);
    attrs->emplace_back(kSubAttrFontFamily, 9, 10, boost::any(std::string("Sans Serif")), 4);
    attrs->emplace_back(kSubAttrRawSubtitle, 11, 12, boost::any(std::string("<p>raw</p>")), 5);
    // The double is the one type in this list with no conversion. It should arrive with a null
    // value and leave one error in the log.
    attrs->emplace_back(kSubAttrTimestamp, 13, 14, boost::any(2.5), 6);

    // Has to exist before the event is raised, as the log line is written during the call.
    platform::testing::ScopedLogCapture logs;
    adapter->OnSubtitleData(Bytes("cue"), 3, SubtitleType::kText, 2000, std::move(attrs), &host);

    EXPECT_EQ(host.data, "cue");
    ASSERT_EQ(host.seen.size(), 7u);
    const SubtitleAttrType types[] = {kSubAttrRegionXPos, kSubAttrFontSize,   kSubAttrWindowBgColor,
                                      kSubAttrFontColor,  kSubAttrFontFamily, kSubAttrRawSubtitle,
                                      kSubAttrTimestamp};
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(host.seen[i].type, types[i]) << i;
      EXPECT_EQ(host.seen[i].start_time, 2u * i + 1) << i;
      EXPECT_EQ(host.seen[i].stop_time, 2u * i + 2) << i;
      EXPECT_EQ(host.seen[i].extsub_index, i) << i;
    }
    EXPECT_EQ(static_cast<int>(Bits(host.seen[0].value)), -5);
    // A float travels as its bit pattern, not as a rounded integer, so it is copied back bit by
    // bit: 1.5f is 0x3FC00000.
    float f = 0;
    uint32_t fbits = Bits(host.seen[1].value);
    std::memcpy(&f, &fbits, sizeof(f));
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(host.seen[2].value, producer_text);
    EXPECT_EQ(Bits(host.seen[3].value), 0xFFFFFFF0u);
    EXPECT_EQ(host.seen[4].text, "Sans Serif");
    EXPECT_EQ(host.seen[5].text, "<p>raw</p>");
    // Two strings in one list need separate storage; a shared buffer would give both the same
    // address.
    EXPECT_NE(host.seen[4].value, host.seen[5].value);
    EXPECT_EQ(host.seen[6].value, nullptr);

    // The name from typeid differs between compilers, so the expected text is built at run time.
    std::string logged = std::string("[OrvexWrapper] Not supported subtitle attribute type: ") +
                         typeid(double).name();
    EXPECT_EQ(logs.Count(logged, LOG_PRIO_ERROR), 1u);
    bool tagged = false;
    for (const auto& line : logs.Lines()) {
      if (line.text.find(logged) != std::string::npos) tagged = line.tag == "OrvexWrapper";
    }
    EXPECT_TRUE(tagged);

    // A kept list outlives the callback (its text values do not).
    if (host_takes_list) {
      // By now the callback has returned, so reading the list here shows that ownership really
      // moved to the host.
      ASSERT_TRUE(host.kept);
      ASSERT_EQ(host.kept->size(), 7u);
      EXPECT_EQ(host.kept->front().type, kSubAttrRegionXPos);
      EXPECT_EQ(host.kept->back().extsub_index, 6);
    }
  }
}

// The host gets a usable empty list even when the producer passes null, so a callback may go
// through the list without checking it. Both calls record 0 attributes.
TEST_F(AdapterTest, Subtitle_EmptyOrMissingListStillReachesTheHost) {
  OrvexListener table = FullTable();
  adapter_->RegisterListener(&table, user_data());
  adapter_->OnSubtitleData(Bytes("a"), 1, SubtitleType::kText, 1, nullptr, user_data());
  adapter_->OnSubtitleData(Bytes("b"), 1, SubtitleType::kText, 2,
                           std::make_unique<SubtitleAttrList>(), user_data());
  EXPECT_EQ(recorder_.Calls(),
            (std::vector<std::string>{"subtitle_data(a,0,1,0)", "subtitle_data(b,0,2,0)"}));
}

// An empty boost::any reports its type as void, which is the name looked for in the log. The
// attribute is still delivered, hence the count of 1 at the end of the recorded call.
TEST_F(AdapterTest, Subtitle_EmptyValueIsLoggedWithItsTypeName) {
  OrvexListener table = FullTable();
  adapter_->RegisterListener(&table, user_data());
  auto attrs = std::make_unique<SubtitleAttrList>();
  attrs->emplace_back(kSubAttrFontStyle, 0, 0, boost::any(), 0);
  platform::testing::ScopedLogCapture logs;
  adapter_->OnSubtitleData(Bytes("x"), 1, SubtitleType::kText, 0, std::move(attrs), user_data());
  EXPECT_TRUE(
      logs.Contains(std::string("Not supported subtitle attribute type: ") + typeid(void).name(),
                    LOG_PRIO_ERROR));
  EXPECT_EQ(recorder_.Calls(), (std::vector<std::string>{"subtitle_data(x,0,0,1)"}));
}

}  // namespace
}  // namespace testing
}  // namespace orvex
