// A host the way a TV daemon drives a player: only the wrapper's C functions
// and a filled callback table.
//
//   orvex-host-example [--dash] [--play-ms N] [--timeout-ms N] <uri>
//
// Creates a player (generic by default, DASH with --dash), registers the
// table, opens the URI, prepares asynchronously, starts, and prints every
// callback as "callback: <name>(<args>)". It stops after the end of stream,
// after an error, after --play-ms of playback, or at --timeout-ms (default
// 60000) and destroys the player. Exit status: 0 when playback ended or ran
// for --play-ms without an error, 1 otherwise, 2 on bad usage.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "orvex_wrapper.h"

namespace {

// What the callbacks tell the main thread; reached through user_data.
struct HostState {
  std::mutex mutex;  // protects the fields below
  std::condition_variable cv;
  // Set once the prepared callback has come, whatever its outcome; `prepare_result` holds the
  // outcome and means nothing before that.
  bool prepared = false;
  bool prepare_result = false;
  bool completed = false;
  // Set by OnError alone; it ends either wait in main and makes the run a failure even when
  // `completed` is also set.
  bool failed = false;
};

// Flushes each line, because stdout is usually block-buffered into a pipe or file and a crash
// would lose the last callbacks.
void Print(const char* line) {
  std::printf("callback: %s\n", line);
  std::fflush(stdout);
}

// `user_data` must be the HostState given to RegisterListener, as the cast checks nothing. `fn`
// changes it under the mutex, so a wait in main cannot miss the change between testing its
// condition and going to sleep. The notify follows the unlock, so the woken thread does not run
// into a mutex still held here.
template <typename Fn>
void Update(void* user_data, Fn fn) {
  auto* state = static_cast<HostState*>(user_data);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    fn(*state);
  }
  state->cv.notify_all();
}

void OnPrepared(bool ret, void* user_data) {
  Print(ret ? "prepared(true)" : "prepared(false)");
  Update(user_data, [ret](HostState& s) {
    s.prepared = true;
    s.prepare_result = ret;
  });
}
void OnSeekCompleted(void*) { Print("seek_completed()"); }
void OnResourceConflicted(void*) { Print("resource_conflicted()"); }
void OnBuffering(int percent, void*) {
  char line[64];
  std::snprintf(line, sizeof(line), "buffering(%d)", percent);
  Print(line);
}
void OnCompleted(void* user_data) {
  Print("completed()");
  Update(user_data, [](HostState& s) { s.completed = true; });
}
void OnPlaying(void*) { Print("playing()"); }
void OnError(const orvex::ErrorType& error, void* user_data) {
  char line[64];
  std::snprintf(line, sizeof(line), "error(%d)", static_cast<int>(error));
  Print(line);
  Update(user_data, [](HostState& s) { s.failed = true; });
}
// Only prints: the run ends through OnError, not through this text.
void OnErrorMessage(const orvex::ErrorType& error, const char* message, void*) {
  std::string line = "error_message(" + std::to_string(static_cast<int>(error)) + ", " +
                     (message ? message : "") + ")";
  Print(line.c_str());
}
void OnAdaptiveStreaming(const orvex::StreamingMessageType& type, const orvex::MessageParam& msg,
                         void*) {
  std::string line = "adaptive_streaming_control(" + std::to_string(static_cast<int>(type)) + ", " +
                     msg.data + ")";
  Print(line.c_str());
}
void OnDrmInitData(int*, unsigned int len, unsigned char*, orvex::TrackType type, void*) {
  std::string line =
      "drm_init_data(" + std::to_string(len) + ", " + std::to_string(static_cast<int>(type)) + ")";
  Print(line.c_str());
}
// A null `data` prints as empty parentheses; `name` is not tested, so callers pass a literal.
void OnText(const char* name, const char* data) {
  std::string line = std::string(name) + "(" + (data ? data : "") + ")";
  Print(line.c_str());
}
void OnCue(const char* data, void*) { OnText("cue_event", data); }
void OnDateRange(const char* data, void*) { OnText("data_range_event", data); }
void OnCueOutCont(const char* data, void*) { OnText("cue_out_cont_event", data); }
void OnStopReach(bool reached, void*) {
  Print(reached ? "stop_reach_event(true)" : "stop_reach_event(false)");
}
void OnChangeSourceDone(bool ret, void*) {
  Print(ret ? "change_source_done(true)" : "change_source_done(false)");
}
void OnDrmType(orvex::drm::Type type, void*) {
  std::string line = "drm_type(" + std::to_string(static_cast<int>(type)) + ")";
  Print(line.c_str());
}
void OnSubtitle(char*, int size, const orvex::SubtitleType&, uint64_t duration,
                SubtitleAttributeListPtr attrs, void*) {
  std::string line = "subtitle_data(" + std::to_string(size) + " bytes, " +
                     std::to_string(duration) + " ms, " +
                     std::to_string(attrs ? attrs->size() : 0) + " attributes)";
  Print(line.c_str());
}

int Usage(const char* self) {
  std::fprintf(stderr, "usage: %s [--dash] [--play-ms N] [--timeout-ms N] <uri>\n", self);
  return 2;
}

// Takes a whole decimal number above zero: "250" gives 250, while "250ms" stops at the m and "0"
// is not above zero, so both are refused. `*out` is written only on success.
bool ParseMs(const char* text, long* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || v <= 0) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  orvex::PlayerType type = orvex::PlayerType::kDefault;
  long play_ms = 0;
  long timeout_ms = 60000;
  std::string uri;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--dash")) {
      type = orvex::PlayerType::kDASH;
    } else if (!std::strcmp(argv[i], "--play-ms") && i + 1 < argc) {
      if (!ParseMs(argv[++i], &play_ms)) return Usage(argv[0]);
    } else if (!std::strcmp(argv[i], "--timeout-ms") && i + 1 < argc) {
      if (!ParseMs(argv[++i], &timeout_ms)) return Usage(argv[0]);
    } else if (argv[i][0] == '-' || !uri.empty()) {
      // An option that lacks its value lands here too: with --play-ms as the last argument the i +
      // 1 < argc test fails and the leading dash matches. So does a second URI.
      return Usage(argv[0]);
    } else {
      uri = argv[i];
    }
  }
  if (uri.empty()) return Usage(argv[0]);

  // The state and the table must outlive the player, whose callbacks write to `state`; both stay
  // on this stack until after DestroyPlayer.
  HostState state;
  OrvexListener listener{};
  listener.prepared_callback = OnPrepared;
  listener.seek_completed_callback = OnSeekCompleted;
  listener.resource_conflicted_callback = OnResourceConflicted;
  listener.buffering_callback = OnBuffering;
  listener.completed_callback = OnCompleted;
  listener.playing_callback = OnPlaying;
  listener.error_callback = OnError;
  listener.error_message_callback = OnErrorMessage;
  listener.adaptive_streaming_control_callback = OnAdaptiveStreaming;
  listener.drm_init_data_callback = OnDrmInitData;
  listener.cue_event_callback = OnCue;
  listener.data_range_event_callback = OnDateRange;
  listener.stop_reach_event_callback = OnStopReach;
  listener.cue_out_cont_event_callback = OnCueOutCont;
  listener.change_source_done_callback = OnChangeSourceDone;
  listener.drm_type_callback = OnDrmType;
  listener.subtitle_data_callback = OnSubtitle;

  OrvexRef player = CreatePlayer(type);
  if (!player) {
    std::fprintf(stderr, "no player for this type\n");
    return 1;
  }
  RegisterListener(player, &listener, &state);

  // One budget for opening, preparing and playing: if the first two take 5000 of 60000 ms, 55000
  // remain for playback. The steady clock keeps changes of the system time out of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool ok = false;
  if (!Open(player, uri)) {
    std::printf("open failed\n");
  } else if (!PrepareAsync(player)) {
    std::printf("prepare failed\n");
  } else {
    std::unique_lock<std::mutex> lock(state.mutex);
    // The condition is tested before sleeping, so a callback that came earlier still counts. After
    // a timeout both flags are false and the run ends as "not prepared".
    state.cv.wait_until(lock, deadline, [&] { return state.prepared || state.failed; });
    bool prepared = state.prepared && state.prepare_result && !state.failed;
    // Start runs without the mutex: a callback that fires meanwhile needs it in Update and would
    // block there.
    lock.unlock();
    if (!prepared) {
      std::printf("not prepared\n");
    } else if (!Start(player)) {
      std::printf("start failed\n");
    } else {
      int64_t duration = 0;
      if (GetDuration(player, &duration)) {
        std::printf("duration: %lld ms\n", static_cast<long long>(duration));
      }
      auto until = deadline;
      if (play_ms > 0) {
        // With --play-ms 10000 and 3000 of 60000 ms already used, `until` falls at 13000; with
        // 55000 used it is cut to the deadline.
        until = std::min(deadline,
                         std::chrono::steady_clock::now() + std::chrono::milliseconds(play_ms));
      }
      lock.lock();
      state.cv.wait_until(lock, until, [&] { return state.completed || state.failed; });
      // `until < deadline` tells a full --play-ms from a timeout: when the deadline cut the time
      // short, the run fails unless the stream completed.
      bool played_for =
          play_ms > 0 && std::chrono::steady_clock::now() >= until && until < deadline;
      ok = !state.failed && (state.completed || played_for);
      lock.unlock();
      uint64_t position = 0;
      if (GetPlayingTime(player, &position)) {
        std::printf("position: %llu ms\n", static_cast<unsigned long long>(position));
      }
    }
  }
  // Also reached when opening, preparing or starting failed. The mutex is free here, so callbacks
  // still running can finish while the player shuts down. The result of Stop is printed but does
  // not change the exit status.
  std::printf("stop: %s\n", Stop(player) ? "ok" : "failed");
  Close(player);
  DestroyPlayer(player);
  std::printf("result: %s\n", ok ? "ok" : "failed");
  return ok ? 0 : 1;
}
