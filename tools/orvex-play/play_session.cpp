#include "play_session.h"

#include <chrono>
#include <csignal>
#include <cstdio>

namespace orvex_play {

namespace {

using orvex::ErrorType;
using orvex::State;

// Set from the signal handler, read by the loops.
volatile std::sig_atomic_t g_quit = 0;

constexpr int kTickMs = 100;
constexpr int kPrepareLimitS = 60;
constexpr uint64_t kSeekStepMs = 10000;

double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool IsWarning(ErrorType error) {
  return error == ErrorType::kNotSupportedAudioCodec ||
         error == ErrorType::kNotSupportedVideoCodec ||
         error == ErrorType::kNotSupportedSubtitle;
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

std::string Clock(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof(text), "%llu:%02llu.%llu",
                static_cast<unsigned long long>(ms / 60000),
                static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms / 100 % 10));
  return text;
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

void PlaySession::OnError(const ErrorType& error, UserData) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (IsWarning(error)) return;  // the player carries on without that track
  failed_ = true;
  if (failure_.empty()) failure_ = "player error " + std::to_string(static_cast<int>(error));
  cv_.notify_all();
}

void PlaySession::OnErrorMsg(const ErrorType& error, const char* text, UserData) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (IsWarning(error)) {
    std::fprintf(stderr, "orvex-play: warning: %s", text ? text : "\n");
    return;
  }
  if (text) failure_ = text;
  while (!failure_.empty() && failure_.back() == '\n') failure_.pop_back();
}

void PlaySession::OnBufferStatus(const int percent, UserData) {
  std::lock_guard<std::mutex> lock(mutex_);
  buffering_percent_ = percent;
}

void PlaySession::OnSeekDone(UserData) {}

void PlaySession::OnResourceConflicted(UserData) {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = true;
  failure_ = "the renderer's resources were taken away";
  cv_.notify_all();
}

bool PlaySession::TimeIsUp_() const {
  return options_.quit_after_s > 0 && NowSeconds() - started_s_ >= options_.quit_after_s;
}

int PlaySession::Fail_(const std::string& message) {
  terminal_->EndStatus();
  std::fprintf(stderr, "orvex-play: %s\n", message.c_str());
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
    // Without a display request the renderer keeps to fake sinks.
    if (!options_.headless) player->SetDisplay(orvex::DisplayType::kOverlay, nullptr);
    if (options_.start_ms >= 0) player->Seek(static_cast<uint64_t>(options_.start_ms));
    if (!player->PrepareAsync()) {
      status = Fail_("cannot start preparing " + uri);
    } else if (WaitForPrepare_(player.get())) {
      status = Play_(player.get());
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      status = g_quit || TimeIsUp_() ? 0
                                     : Fail_("cannot play " + uri +
                                             (failure_.empty() ? "" : ": " + failure_));
    }
  }
  terminal_->EndStatus();
  player->Stop();
  player->Close();
  return status;
}

bool PlaySession::WaitForPrepare_(orvex::Orvex* player) {
  const double deadline = NowSeconds() + kPrepareLimitS;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!prepare_done_ && !failed_ && !g_quit && !TimeIsUp_()) {
    if (NowSeconds() > deadline) {
      failure_ = "prepare did not finish within " + std::to_string(kPrepareLimitS) + " s";
      return false;
    }
    cv_.wait_for(lock, std::chrono::milliseconds(kTickMs));
  }
  return prepare_done_ && prepare_ok_ && !failed_;
}

int PlaySession::Play_(orvex::Orvex* player) {
  if (!player->Start()) return Fail_("cannot start playback");
  if (options_.seek_ms >= 0 && !player->Seek(static_cast<uint64_t>(options_.seek_ms))) {
    std::fprintf(stderr, "orvex-play: seek to %lld ms refused\n",
                 static_cast<long long>(options_.seek_ms));
  }
  if (options_.rate != 1.0) {
    ErrorType error = ErrorType::kNone;
    if (!player->SetPlaybackRate(options_.rate, &error)) {
      std::fprintf(stderr, "orvex-play: rate %g refused (%d)\n", options_.rate,
                   static_cast<int>(error));
    }
  }
  bool paused = false;
  double last_line = 0;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failed_) return Fail_(failure_);
      if (eos_) break;
    }
    if (g_quit || TimeIsUp_()) break;
    if (!HandleKey_(player, terminal_->ReadKey(kTickMs), &paused)) break;
    // Refreshed in place on a terminal; a plain line a second otherwise.
    const double now = NowSeconds();
    if (terminal_->interactive_output() || now - last_line >= 1.0) {
      terminal_->Status(StatusLine_(player));
      last_line = now;
    }
  }
  terminal_->Status(StatusLine_(player));
  terminal_->EndStatus();
  std::lock_guard<std::mutex> lock(mutex_);
  std::printf("%s\n", eos_ ? "end of stream" : "stopped");
  std::fflush(stdout);
  return 0;
}

bool PlaySession::HandleKey_(orvex::Orvex* player, Terminal::Key key, bool* paused) {
  uint64_t now = 0;
  switch (key) {
    case Terminal::Key::kQuit:
      return false;
    case Terminal::Key::kSpace:
      *paused = *paused ? !player->Resume() : player->Pause();
      break;
    case Terminal::Key::kLeft:
      player->GetPlayingTime(&now);
      player->Seek(now > kSeekStepMs ? now - kSeekStepMs : 0);
      break;
    case Terminal::Key::kRight: {
      player->GetPlayingTime(&now);
      int64_t duration = 0;
      player->GetDuration(&duration);
      uint64_t target = now + kSeekStepMs;
      if (duration > 0 && target > static_cast<uint64_t>(duration)) target = duration;
      player->Seek(target);
      break;
    }
    default:
      break;
  }
  return true;
}

std::string PlaySession::StatusLine_(orvex::Orvex* player) {
  uint64_t position = 0;
  int64_t duration = 0;
  player->GetPlayingTime(&position);
  player->GetDuration(&duration);
  int buffering = 100;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    buffering = buffering_percent_;
  }
  char line[128];
  std::snprintf(line, sizeof(line), "%s / %s  %-9s buffering %3d%%", Clock(position).c_str(),
                Clock(duration > 0 ? static_cast<uint64_t>(duration) : 0).c_str(),
                StateName(player->GetState()), buffering);
  return line;
}

}  // namespace orvex_play
