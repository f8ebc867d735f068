// The C interface over a scripted player: what each event reaches in the
// host's table, and how results cross into C types and back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "c_player.h"
#include "orvex/orvex_c.h"
#include "unit/wrapper/mock_orvex.h"

namespace orvex {
namespace testing {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SaveArg;
using ::testing::SetArgPointee;
using ::testing::SetArgReferee;

// Every call the table receives, as text.
struct Record {
  // Appended to without a lock, so it suits tests that raise their events on the test's own
  // thread.
  std::vector<std::string> calls;
  // A captureless callback cannot see the test's variables, so the player handle travels with the
  // user data.
  orvex_player* player = nullptr;  // for the callback that drops the table
};

// Reverses the conversion to void* made at registration; a table from RecordingTable must
// therefore be registered with a Record as its user data.
Record* Of(void* user_data) { return static_cast<Record*>(user_data); }

// Builds a table whose callbacks each append one line of text, so a test can compare a whole
// sequence of events at once. The lambdas capture nothing, which lets them convert to plain
// function pointers, and they find the record through their last argument. Value initialisation
// leaves the unassigned fields null, and the first test relies on that for the events it expects
// to be dropped.
orvex_callbacks RecordingTable() {
  orvex_callbacks t{};
  t.on_error = [](const orvex_error* e, void* u) {
    // Notes whether a message is present instead of appending it, since a null pointer must not be
    // turned into a string.
    Of(u)->calls.push_back("error " + std::to_string(e->code) + (e->message ? " msg" : " null"));
  };
  t.on_error_message = [](const orvex_error* e, void* u) {
    // Here the message is appended unchecked, so this event must carry a non-null one.
    Of(u)->calls.push_back("error_message " + std::to_string(e->code) + " " + e->message);
  };
  t.on_buffer_status = [](int p, void* u) {
    Of(u)->calls.push_back("buffer " + std::to_string(p));
  };
  t.on_eos = [](void* u) { Of(u)->calls.push_back("eos"); };
  t.on_closed_caption_data = [](const char* d, int n, void* u) {
    // The length bounds the read because the data from Bytes has no terminator.
    Of(u)->calls.push_back("cc " + std::string(d, n));
  };
  t.on_adaptive_streaming_control = [](int type, const char* d, int n, int code, void* u) {
    // The text is read up to its terminator and the size is written separately, so a size that
    // disagrees with the text shows up in the line.
    Of(u)->calls.push_back("asc " + std::to_string(type) + " " + d + " " + std::to_string(n) + " " +
                           std::to_string(code));
  };
  t.on_date_range_event = [](const char* d, void* u) {
    Of(u)->calls.push_back("date " + std::string(d));
  };
  t.on_stop_reach = [](bool s, void* u) { Of(u)->calls.push_back(s ? "stop 1" : "stop 0"); };
  t.on_prepared = [](bool ok, void* u) {
    Of(u)->calls.push_back(ok ? "prepared 1" : "prepared 0");
  };
  t.on_seek_done = [](void* u) { Of(u)->calls.push_back("seek_done"); };
  t.on_playing = [](void* u) { Of(u)->calls.push_back("playing"); };
  t.on_drm_init_data = [](int* h, unsigned int len, const unsigned char* pssh,
                          orvex_track_type type, void* u) {
    Of(u)->calls.push_back("drm_init " + std::to_string(*h) + " " +
                           std::string(reinterpret_cast<const char*>(pssh), len) + " " +
                           std::to_string(type));
  };
  t.on_drm_type = [](int type, void* u) {
    Of(u)->calls.push_back("drm_type " + std::to_string(type));
  };
  t.on_timeline_info = [](const char* sel, uint32_t tick, uint32_t sec, uint64_t time,
                          int32_t speed, void* u) {
    Of(u)->calls.push_back("timeline " + std::string(sel) + " " + std::to_string(tick) + " " +
                           std::to_string(sec) + " " + std::to_string(time) + " " +
                           std::to_string(speed));
  };
  // Writes text, type and duration, then one bracket per attribute. "[0 10-20 x1 i-3]" means type
  // 0, from 10 to 20 ms, extsub_index 1, integer value -3.
  t.on_subtitle_data = [](const char* d, int n, int type, uint64_t duration,
                          const orvex_subtitle_attr* attrs, size_t count, void* u) {
    std::string line = "subtitle " + std::string(d, n) + " " + std::to_string(type) + " " +
                       std::to_string(duration);
    // With a count of 0 `attrs` is not touched, so it may be null.
    for (size_t i = 0; i < count; ++i) {
      const orvex_subtitle_attr& a = attrs[i];
      line += " [" + std::to_string(a.type) + " " + std::to_string(a.start_time_ms) + "-" +
              std::to_string(a.stop_time_ms) + " x" + std::to_string(a.extsub_index) + " ";
      // `kind` says which member of `value` to read. The letter put before the value keeps a
      // signed 7 ("i7") and an unsigned 7 ("u7") apart.
      switch (a.kind) {
        case ORVEX_VALUE_INT:
          line += "i" + std::to_string(a.value.i);
          break;
        case ORVEX_VALUE_UINT:
          line += "u" + std::to_string(a.value.u);
          break;
        case ORVEX_VALUE_FLOAT:
          // std::to_string prints six decimals, so 1.5 becomes "f1.500000".
          line += "f" + std::to_string(a.value.f);
          break;
        case ORVEX_VALUE_STRING:
          line += "s" + std::string(a.value.s);
          break;
        case ORVEX_VALUE_NONE:
          line += "none";
          break;
      }
      line += "]";
    }
    Of(u)->calls.push_back(line);
  };
  return t;
}

// Allocates exactly text.size() bytes with no terminator, so the size passed along must match:
// "cc1" goes with 3.
std::unique_ptr<char[]> Bytes(const std::string& text) {
  std::unique_ptr<char[]> data(new char[text.size()]);
  std::memcpy(data.get(), text.data(), text.size());
  return data;
}

// A handle over a mock; `listener` is the one the handle registered.
struct Handle {
  Handle() {
    // NiceMock keeps calls without an expectation quiet, so each test states only those it cares
    // about.
    auto owned = std::make_unique<NiceMock<MockOrvex>>();
    // Ownership moves to the C handle below; this raw pointer is kept for setting expectations
    // later.
    mock = owned.get();
    // Must be set before Adopt, during which the handle registers its listener. Saving that
    // argument lets a test raise events as the player would, and WillOnce makes a second
    // registration fail the test.
    EXPECT_CALL(*mock, RegisterListener(_, _)).WillOnce(SaveArg<0>(&listener));
    player = orvex_c::Adopt(std::move(owned));
  }
  ~Handle() { orvex_player_destroy(player); }
  NiceMock<MockOrvex>* mock = nullptr;
  EventListener* listener = nullptr;
  orvex_player* player = nullptr;
};

// Raises events on the captured listener and compares the lines the table wrote. The user data in
// the C++ calls is null throughout, yet the callbacks receive &record, the pointer given to
// orvex_player_set_callbacks.
TEST(CInterface, Events_ReachTheirFields_WithCArguments) {
  Handle h;
  ASSERT_NE(h.listener, nullptr);
  Record record;
  const orvex_callbacks table = RecordingTable();
  orvex_player_set_callbacks(h.player, &table, sizeof table, &record);
  EventListener& l = *h.listener;

  l.OnError(ErrorType::kNetworkError, nullptr);
  l.OnErrorMsg(ErrorType::kNotSupportedFile, "{\"error_code\":1}", nullptr);
  l.OnBufferStatus(42, nullptr);
  l.OnEos(nullptr);
  l.OnClosedCaptionData(Bytes("cc1"), 3, nullptr);
  MessageParam msg;
  msg.data = "lowlatency";
  // The length of "lowlatency" without its terminator.
  msg.size = 10;
  msg.code = 7;
  l.OnAdaptiveStreamingControlEvent(StreamingMessageType::kConfigLowLatency, msg, nullptr);
  l.OnDateRangeEvent("range", nullptr);
  l.OnStopReachEvent(true, nullptr);
  l.OnPrepareDone(false, nullptr);
  l.OnSeekDone(nullptr);
  l.OnStateChangedToPlaying(nullptr);
  int drm_handle = 5;
  // Four bytes with no terminator, so the callback has to rely on the length of 4.
  unsigned char pssh[] = {'p', 's', 's', 'h'};
  l.OnDrmInitData(&drm_handle, 4, pssh, kTrackTypeVideo, nullptr);
  l.OnDrmType(drm::Type::kWidevineCdm, nullptr);
  l.OnTimelineInfo("sel", 1, 90000, 123, -2, nullptr);
  auto attrs = std::make_unique<SubtitleAttrList>();
  char raw[] = "raw";
  // The arguments are type, start, stop, value and index. The values differ in their held type, so
  // that each ORVEX_VALUE kind is produced once, and the string kind twice.
  attrs->emplace_back(kSubAttrRegionXPos, 10, 20, boost::any(-3), 1);
  attrs->emplace_back(kSubAttrFontColor, 0, 0, boost::any(7u), -1);
  attrs->emplace_back(kSubAttrFontSize, 0, 0, boost::any(1.5f), -1);
  attrs->emplace_back(kSubAttrRawSubtitle, 0, 0, boost::any(std::string("hello")), -1);
  // boost::any matches the exact held type, so this char* is a separate case from the std::string
  // above; both must arrive as strings, "shello" and "sraw".
  attrs->emplace_back(kSubAttrFontFamily, 0, 0, boost::any(static_cast<char*>(raw)), -1);
  // A double is not the float case: it arrives as ORVEX_VALUE_NONE, but its attribute stays in the
  // list.
  attrs->emplace_back(kSubAttrTimestamp, 0, 0, boost::any(2.5), -1);
  l.OnSubtitleData(Bytes("cue"), 3, SubtitleType::kText, 900, std::move(attrs), nullptr);
  // A null attribute list must not suppress the event; its line simply ends after the duration.
  l.OnSubtitleData(Bytes("no attrs"), 8, SubtitleType::kPicture, 1, nullptr, nullptr);
  // Fields left null drop their events.
  l.OnCueEvent("cue", nullptr);
  l.OnResourceConflicted(nullptr);

  const std::vector<std::string> expected = {
      "error -26472436 null",
      "error_message -26476509 {\"error_code\":1}",
      "buffer 42",
      "eos",
      "cc cc1",
      "asc 13 lowlatency 10 7",
      "date range",
      "stop 1",
      "prepared 0",
      "seek_done",
      "playing",
      "drm_init 5 pssh 1",
      "drm_type 8",
      "timeline sel 1 90000 123 -2",
      "subtitle cue 0 900 [0 10-20 x1 i-3] [17 0-0 x-1 u7] [14 0-0 x-1 f1.500000] "
      "[26 0-0 x-1 shello] [13 0-0 x-1 sraw] [35 0-0 x-1 none]",
      "subtitle no attrs 1 1",
  };
  // Comparing the whole vector also catches a missing, repeated or reordered event and any line
  // from the two events without a callback.
  EXPECT_EQ(record.calls, expected);
}

// Covers a shorter table, later changes to the host's copy, and removal of the table from inside
// one of its own callbacks.
TEST(CInterface, SetCallbacks_CopiesByTheHostsSize_AndNullDropsEverything) {
  Handle h;
  Record record;
  orvex_callbacks table = RecordingTable();
  // A host built against a table that ended after on_error_message.
  orvex_player_set_callbacks(h.player, &table, offsetof(orvex_callbacks, on_buffer_status),
                             &record);
  table.on_error = nullptr;  // copied: later changes to the host's table do not count
  // on_error lies within the size passed, so the copied pointer is still called although the local
  // field is now null.
  h.listener->OnError(ErrorType::kUnknown, nullptr);
  // The local table does have on_buffer_status, but the size ends just before that field, so the
  // event must be dropped.
  h.listener->OnBufferStatus(1, nullptr);
  EXPECT_EQ(record.calls, std::vector<std::string>{"error -26472434 null"});

  // A callback may replace the table (here: drop it) without deadlocking.
  orvex_callbacks dropping{};
  dropping.on_eos = [](void* u) {
    Of(u)->calls.push_back("eos");
    orvex_player_set_callbacks(Of(u)->player, nullptr, 0, nullptr);
  };
  // Has to be set before OnEos, because the callback reads the handle from the record.
  record.player = h.player;
  orvex_player_set_callbacks(h.player, &dropping, sizeof dropping, &record);
  // The first event runs the callback, which removes the table; the second finds none, so just one
  // "eos" is added after the earlier error line.
  h.listener->OnEos(nullptr);
  h.listener->OnEos(nullptr);
  EXPECT_EQ(record.calls, (std::vector<std::string>{"error -26472434 null", "eos"}));
}

// Events on a player thread while the host swaps tables on its own: every
// call lands in a table that was set, none after the last one is removed.
TEST(CInterface, SetCallbacks_WhileEventsArrive_IsSafe) {
  Handle h;
  // An atomic counter stands in for Record because the events arrive on another thread, where
  // appending to an unguarded vector could race with the test.
  std::atomic<int> calls{0};
  orvex_callbacks table{};
  table.on_buffer_status = [](int, void* u) { static_cast<std::atomic<int>*>(u)->fetch_add(1); };
  constexpr int kEvents = 2000;
  std::thread player_thread([&] {
    for (int i = 0; i < kEvents; ++i) h.listener->OnBufferStatus(i % 100, nullptr);
  });
  for (int i = 0; i < kEvents; ++i) {
    // Even rounds set the table and odd rounds remove it. The last round is 1999, so the loop
    // itself ends with no table set.
    orvex_player_set_callbacks(h.player, i % 2 ? nullptr : &table, sizeof table, &calls);
  }
  // After the join no event is in flight, so the count read below can no longer change on its own.
  player_thread.join();
  orvex_player_set_callbacks(h.player, nullptr, 0, nullptr);
  const int seen = calls.load();
  // Just an upper bound can be checked: how many of the 2000 events meet a table depends on
  // scheduling, and may be none.
  EXPECT_LE(seen, kEvents);
  // Raised with the table removed, so the count must stay as it was.
  h.listener->OnBufferStatus(1, nullptr);
  EXPECT_EQ(calls.load(), seen);
}

// Passes track lists, a memento, strings and a buffer setting through one handle, then tries null
// arguments. The caller releases a track list with orvex_track_list_free and a string with
// orvex_free.
TEST(CInterface, Results_CrossIntoCTypes_OwnedByTheCaller) {
  Handle h;
  Track video;
  video.index = 0;
  video.type = kTrackTypeVideo;
  video.mimetype = "video/x-h264";
  video.width = 1280;
  video.active = true;
  Track audio;
  audio.index = 1;
  audio.type = kTrackTypeAudio;
  audio.mimetype = "audio/mpeg";
  audio.language_code = "de";
  EXPECT_CALL(*h.mock, GetTrackInfo()).WillOnce(Return(std::vector<Track>{video, audio}));
  orvex_track_list* list = orvex_player_get_track_info(h.player);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 2u);
  EXPECT_STREQ(list->tracks[0].mimetype, "video/x-h264");
  EXPECT_EQ(list->tracks[0].width, 1280);
  EXPECT_TRUE(list->tracks[0].active);
  EXPECT_EQ(list->tracks[1].type, ORVEX_TRACK_AUDIO);
  EXPECT_STREQ(list->tracks[1].language_code, "de");
  // A string left unset in the C++ track arrives as an empty string, not as a null pointer.
  EXPECT_STREQ(list->tracks[1].subtitle_format, "");
  orvex_track_list_free(list);
  EXPECT_CALL(*h.mock, GetActiveTrackInfo()).WillOnce(Return(std::vector<Track>{}));
  // An empty result becomes a null pointer rather than a list with a count of 0, so callers must
  // check before reading the count.
  EXPECT_EQ(orvex_player_get_active_track_info(h.player), nullptr);

  PlayerMemento memento;
  memento.playing_time = 4200;
  memento.state = State::kPaused;
  // Just the byte size is set; the missing time entry is what makes buffer_time_ms come out as -1
  // below, distinct from a real 0.
  memento.buffer_config["total_buffer_size_in_byte"] = 1024;
  memento.current_playback_rate = 1.5;
  // Copies the memento into the out-parameter and reports success, as a player with a saved state
  // would.
  EXPECT_CALL(*h.mock, GetMemento(_)).WillOnce(DoAll(SetArgPointee<0>(memento), Return(true)));
  orvex_memento m{};
  ASSERT_TRUE(orvex_player_get_memento(h.player, &m));
  EXPECT_EQ(m.playing_time_ms, 4200u);
  EXPECT_EQ(m.state, ORVEX_STATE_PAUSED);
  EXPECT_EQ(m.buffer_bytes, 1024);
  EXPECT_EQ(m.buffer_time_ms, -1);
  // 1.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(m.playback_rate, 1.5);

  // GetData reads the request and writes the answer into the same string.
  EXPECT_CALL(*h.mock, GetData(_))
      .WillOnce(DoAll(SetArgReferee<0>(std::string("{\"max-bandwidth\":5}")), Return(true)))
      .WillOnce(Return(false));
  // The first expected call returns true, so the rewritten string comes back as a new C string
  // that the caller frees.
  char* data = orvex_player_get_data(h.player, "{\"max-bandwidth\":0}");
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data, "{\"max-bandwidth\":5}");
  orvex_free(data);
  // The second expected call returns false, which reaches the host as a null pointer, not as an
  // empty string.
  EXPECT_EQ(orvex_player_get_data(h.player, "{}"), nullptr);

  EXPECT_CALL(*h.mock,
              SetBufferConfig(std::make_pair(std::string("total_buffer_size_in_time"), 3000)))
      .WillOnce(Return(true));
  // The expectation matches the exact pair, so a changed key or a value other than 3000 would
  // fail.
  EXPECT_TRUE(orvex_player_set_buffer_config(h.player, "total_buffer_size_in_time", 3000));

  // Null handles and arguments are refused without reaching the player.
  EXPECT_CALL(*h.mock, Open(_)).Times(0);
  // Both calls to open must return false, and Times(0) fails the test if a null URL gets as far as
  // the player.
  EXPECT_FALSE(orvex_player_open(h.player, nullptr));
  EXPECT_FALSE(orvex_player_open(nullptr, "file:///x.mpd"));
  EXPECT_FALSE(orvex_player_get_memento(h.player, nullptr));
  // A null handle has no state to report and yields ORVEX_STATE_NONE.
  EXPECT_EQ(orvex_player_get_state(nullptr), ORVEX_STATE_NONE);
  EXPECT_EQ(orvex_player_get_streaming_property(h.player, nullptr), nullptr);
  // Destroying null returns nothing to check; the test just has to get past it.
  orvex_player_destroy(nullptr);
  // A player type that cannot be created gives a null handle.
  EXPECT_EQ(orvex_player_create(static_cast<orvex_player_type>(7)), nullptr);
  // The string from the library must equal the macro in the header the host compiles against.
  EXPECT_STREQ(orvex_version(), ORVEX_VERSION_STRING);
}

}  // namespace
}  // namespace testing
}  // namespace orvex
