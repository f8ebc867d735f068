/*
 * Runs one playback from creating the player to closing it and turns the outcome into an exit
 * status. Once the player exists, Run goes through open, keys, prepare, the optional start seek
 * and the playing loop; a failed step skips the rest but still reaches the common shutdown. The
 * listener callbacks record results under mutex_, and the waiting loops read them there. Since
 * that mutex is not recursive, Fail_, FlushWarnings_ and FailureReason_ must be called with it
 * released. A stop request or the time limit also ends a wait, and by itself gives status 0.
 */
#include "play_session.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "clear_key.h"
#include "error_text.h"
#include "platform/clearkey.h"
#include "play_session_status.h"

namespace orvex_play {

namespace {

using orvex::ErrorType;
using orvex::State;

// Set from the signal handler, read by the loops.
volatile std::sig_atomic_t g_quit = 0;

// Also the longest a polling loop waits before it looks at g_quit and the time limit again: the
// signal handler only sets the flag and notifies nobody.
constexpr int kTickMs = 100;
// Bounds on the player's answers, so a stuck player ends with a message.
constexpr int kPrepareLimitS = 60;
constexpr int kSeekLimitS = 30;
constexpr int kErrorAfterPrepareS = 5;

// A license is a few hundred bytes; this only keeps a wrong file out.
constexpr std::streamsize kMaxLicenseBytes = 1 << 20;

double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

const char* StateName(State state) {
  switch (state) {
    case State::kNone:
      return "none";
    case State::kIdle:
      return "idle";
    case State::kTypeFinderReady:
    case State::kTrackSourceReady:
      return "preparing";
    case State::kReady:
      return "ready";
    case State::kPlaying:
      return "playing";
    case State::kPaused:
      return "paused";
  }
  return "?";
}

}  // namespace

PlaySession::PlaySession(const PlayOptions& options, Terminal* terminal)
    : options_(options), terminal_(terminal) {}

void PlaySession::RequestQuit() { g_quit = 1; }

void PlaySession::OnPrepareDone(bool ret, UserData) {
  std::lock_guard<std::mutex> lock(mutex_);
  prepare_done_ = true;
  prepare_ok_ = ret;
  cv_.notify_all();
}

void PlaySession::OnEos(UserData) {
  std::lock_guard<std::mutex> lock(mutex_);
  eos_ = true;
  cv_.notify_all();
}

// A warning is queued for the Run thread to print and leaves failed_ alone. Of the real errors
// only the first is kept in error_, though each one sets failed_ and wakes a waiting loop.
void PlaySession::OnError(const ErrorType& error, UserData) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (IsWarning(error)) {
    // The player carries on without that track.
    warnings_.push_back("warning: " + DescribeError(error, {}, false));
    return;
  }
  if (!failed_) error_ = error;
  failed_ = true;
  cv_.notify_all();
}

void PlaySession::OnErrorMsg(const ErrorType& error, const char* text, UserData) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The source sends the text before the code; keep the first one's.
  if (!IsWarning(error) && error_json_.empty() && text) error_json_ = text;
}

void PlaySession::OnBufferStatus(const int percent, UserData) {
  std::lock_guard<std::mutex> lock(mutex_);
  buffering_percent_ = percent;
}

void PlaySession::OnSeekDone(UserData) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++seeks_done_;
  cv_.notify_all();
}

void PlaySession::OnResourceConflicted(UserData) {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = true;
  if (failure_.empty()) failure_ = "the renderer's resources were taken away";
  cv_.notify_all();
}

// Counts from the start of Run, so preparing and pauses use up the limit as well. The default of
// -1 means no limit.
bool PlaySession::TimeIsUp_() const {
  return options_.quit_after_s > 0 && NowSeconds() - started_s_ >= options_.quit_after_s;
}

// With mutex_ not held.
std::string PlaySession::FailureReason_() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_.empty()) return failure_;
  return DescribeError(error_, error_json_, preparing_);
}

void PlaySession::FlushWarnings_() {
  std::deque<std::string> warnings;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes the whole queue in one step, so the terminal is written with mutex_ released and the
    // player's callbacks are not held up.
    warnings.swap(warnings_);
  }
  for (const auto& line : warnings) terminal_->Error("orvex-play: " + line);
}

// Prints warnings still queued first, so they appear above the failure they may explain. Returns 1
// so that callers can return it as the exit status.
int PlaySession::Fail_(const std::string& message) {
  FlushWarnings_();
  terminal_->Error("orvex-play: " + message);
  return 1;
}

int PlaySession::Run(const std::string& uri) {
  started_s_ = NowSeconds();
  orvex::Orvex::Ptr player = orvex::Orvex::Create(orvex::PlayerType::kDASH);
  if (!player) return Fail_("cannot create the DASH player");
  player->RegisterListener(this, nullptr);
  int status = 1;
  if (!player->Open(uri)) {
    status = Fail_("cannot open " + uri);
  } else {
    // Without a display the renderer keeps to fake sinks, so a refusal here
    // is not a failure.
    if (!options_.headless) player->SetDisplay(orvex::DisplayType::kOverlay, nullptr);
    std::string drm_error;
    if (!GiveClearKeys_(player.get(), &drm_error)) {
      status = Fail_(drm_error);
    } else if (!player->PrepareAsync()) {
      status = Fail_("cannot start preparing " + uri);
    } else if (!WaitForPrepare_()) {
      // A wait cut short by a stop request or the time limit is not a failure: status 0 and no
      // message.
      status = g_quit || TimeIsUp_() ? 0 : Fail_("cannot play " + uri + ": " + FailureReason_());
    } else {
      preparing_ = false;
      if (options_.start_ms < 0 || StartAt_(player.get(), options_.start_ms)) {
        status = Play_(player.get());
      } else {
        status = g_quit || TimeIsUp_() ? 0 : 1;
      }
    }
  }
  terminal_->EndStatus();
  player->Stop();
  player->Close();
  // Closed here, after the player that was given the handle, also when GiveClearKeys_ failed
  // half-way.
  if (clear_key_session_ > 0) orvex_clearkey_session_close(clear_key_session_);
  FlushWarnings_();
  return status;
}

// Keys go to a Clear Key session of the platform, named to the player by
// its handle, as an application hands a license to the TV's DRM service.
bool PlaySession::GiveClearKeys_(orvex::Orvex* player, std::string* error) {
  if (options_.clear_keys.empty() && options_.clear_key_file.empty()) return true;
  std::string license;
  if (!options_.clear_key_file.empty()) {
    std::ifstream in(options_.clear_key_file, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    license = text.str();
    if (!in || license.size() > static_cast<size_t>(kMaxLicenseBytes)) {
      *error = "cannot read the license " + options_.clear_key_file;
      return false;
    }
  } else {
    license = LicenseFromKeyPairs(options_.clear_keys);
  }
  clear_key_session_ = orvex_clearkey_session_open();
  orvex::drm::Property property;
  property.handle = clear_key_session_;
  // The handle reaches the player before the license is loaded; both happen before PrepareAsync.
  player->SetDrm(property);
  if (orvex_clearkey_session_update(clear_key_session_, license.data(), license.size()) !=
      ORVEX_CLEARKEY_OK) {
    *error = options_.clear_key_file.empty()
                 ? "the keys were refused"
                 : options_.clear_key_file + " is not a W3C Clear Key license";
    return false;
  }
  return true;
}

// Polls until prepared, failed, stopped or out of time. wait_for releases mutex_ while it sleeps,
// which lets the callbacks record their results. True needs prepare_ok_ and no error, so an error
// that arrives along with a good result still fails.
bool PlaySession::WaitForPrepare_() {
  const double deadline = NowSeconds() + kPrepareLimitS;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!prepare_done_ && !failed_ && !g_quit && !TimeIsUp_()) {
    if (NowSeconds() > deadline) {
      failure_ = "prepare did not finish within " + std::to_string(kPrepareLimitS) + " s";
      return false;
    }
    cv_.wait_for(lock, std::chrono::milliseconds(kTickMs));
  }
  if (prepare_done_ && !prepare_ok_ && !failed_) {
    // The prepare result comes straight from the prepare task, the error that
    // caused it through the message thread: give the reason time to arrive.
    cv_.wait_for(lock, std::chrono::seconds(kErrorAfterPrepareS), [this] { return failed_; });
    if (!failed_ && failure_.empty()) failure_ = "the player could not prepare the stream";
  }
  return prepare_done_ && prepare_ok_ && !failed_;
}

// A seek while prepared, before Start: the first frame shown is the one at
// the start position. Each step's answer is checked, so a start the player
// cannot honour fails with its reason instead of playing from 0.
bool PlaySession::StartAt_(orvex::Orvex* player, int64_t start_ms) {
  int64_t duration = 0;
  if (!player->GetDuration(&duration)) {
    Fail_("cannot start at " + FormatTime(start_ms) + ": the stream's duration is unknown");
    return false;
  }
  // A duration of 0 skips the test. A start exactly at the end is refused: 60000 in a stream of
  // 60000 ms.
  if (duration > 0 && start_ms >= duration) {
    Fail_("cannot start at " + FormatTime(start_ms) + ": the stream ends at " +
          FormatTime(duration));
    return false;
  }
  int seeks_before = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read before Seek, because OnSeekDone may run on a player thread before Seek returns and
    // would then be missed.
    seeks_before = seeks_done_;
  }
  if (!player->Seek(static_cast<uint64_t>(start_ms))) {
    Fail_("the player refused to start at " + FormatTime(start_ms));
    return false;
  }
  const double deadline = NowSeconds() + kSeekLimitS;
  std::unique_lock<std::mutex> lock(mutex_);
  while (seeks_done_ == seeks_before && !failed_ && !g_quit && !TimeIsUp_()) {
    if (NowSeconds() > deadline) {
      // Fail_ locks mutex_ itself through FlushWarnings_, so holding it here would deadlock.
      lock.unlock();
      Fail_("the seek to the start at " + FormatTime(start_ms) + " did not complete within " +
            std::to_string(kSeekLimitS) + " s");
      return false;
    }
    cv_.wait_for(lock, std::chrono::milliseconds(kTickMs));
  }
  if (failed_) {
    lock.unlock();
    Fail_("cannot start at " + FormatTime(start_ms) + ": " + FailureReason_());
    return false;
  }
  // False without a message when a stop request or the time limit ended the loop; Run turns that
  // into status 0.
  return seeks_done_ != seeks_before;
}

// Applies --seek and --rate after Start; a refusal of either is reported and playback goes on. The
// loop ends on failure, end of stream, stop request, time limit or the quit key.
int PlaySession::Play_(orvex::Orvex* player) {
  if (!player->Start()) return Fail_("cannot start playback: " + FailureReason_());
  if (options_.seek_ms >= 0 && !player->Seek(static_cast<uint64_t>(options_.seek_ms))) {
    terminal_->Error("orvex-play: the player refused the seek to " +
                     FormatTime(options_.seek_ms));
  }
  if (options_.rate != 1.0) {
    ErrorType error = ErrorType::kNone;
    if (player->SetPlaybackRate(options_.rate, &error)) {
      // Changed only once the player accepts, so the status line and StepRate_ work from the rate
      // in force.
      rate_ = options_.rate;
    } else {
      terminal_->Error("orvex-play: rate " + std::to_string(options_.rate) + " refused: " +
                       DescribeError(error, {}, false));
    }
  }
  double last_line = 0;
  while (true) {
    FlushWarnings_();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failed_ || eos_) break;
    }
    if (g_quit || TimeIsUp_()) break;
    if (!HandleKey_(player, terminal_->ReadKey(kTickMs))) break;
    // Refreshed in place on a terminal; a plain line a second otherwise.
    const double now = NowSeconds();
    if (!options_.quiet && (terminal_->interactive_output() || now - last_line >= 1.0)) {
      terminal_->Status(StatusLine_(player));
      last_line = now;
    }
  }
  bool eos = false, failed = false;
  {
    // Read again, as a callback may have reported something after the loop's own check. A failure
    // outranks the end of the stream.
    std::lock_guard<std::mutex> lock(mutex_);
    eos = eos_;
    failed = failed_;
  }
  if (failed) return Fail_(FailureReason_());
  if (!options_.quiet) terminal_->Status(StatusLine_(player));
  terminal_->EndStatus();
  terminal_->Message(eos ? "end of stream" : "stopped");
  return 0;
}

// Collects the figures anew for each line. mutex_ is held just to copy buffering_percent_, not
// across the calls into the player. The live window and latency are asked for only when IS_LIVE is
// 1.
std::string PlaySession::StatusLine_(orvex::Orvex* player) {
  StatusFigures figures;
  player->GetPlayingTime(&figures.position_ms);
  player->GetDuration(&figures.duration_ms);
  figures.live = player->GetStreamingProperty("IS_LIVE") == "1";
  if (figures.live) {
    figures.window_known = ParseLiveWindow(player->GetStreamingProperty("GET_LIVE_DURATION"),
                                           &figures.window_begin_ms, &figures.window_end_ms);
    // The player measures the latency only while low latency is on.
    int64_t latency = 0;
    if (ParseMilliseconds(player->GetStreamingProperty("CUR_LATENCY"), &latency) && latency > 0) {
      figures.latency_ms = latency;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    figures.buffering_percent = buffering_percent_;
  }
  figures.state = StateName(player->GetState());
  figures.rate = rate_;
  figures.muted = player->IsMuted();
  return FormatStatusLine(figures);
}

}  // namespace orvex_play
