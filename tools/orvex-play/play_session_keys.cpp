// The keys of a playing session: what each does to the player and the line
// it prints above the progress line.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "error_text.h"
#include "play_session.h"

namespace orvex_play {

namespace {

constexpr int64_t kSeekStepMs = 10000;
constexpr int kVolumeStep = 10;
constexpr int kVolumeMax = 100;
// The rates + and - step through: the renderer's own speeds (0.5 to 2) in
// the middle, rewind and fast forward by trick play outside them.
const double kRates[] = {-16.0, -8.0, -4.0, -2.0, 0.5, 1.0, 1.5, 2.0, 4.0, 8.0, 16.0};

const char* TypeName(orvex::TrackType type) {
  return type == orvex::kTrackTypeAudio ? "audio" : "subtitle";
}

}  // namespace

// Runs on the Run thread, once per pass of the playing loop. Only the quit key returns false; a
// request the player refuses is printed and playback goes on.
bool PlaySession::HandleKey_(orvex::Orvex* player, Terminal::Key key) {
  using Key = Terminal::Key;
  switch (key) {
    case Key::kQuit:
      return false;
    case Key::kPause:
      // paused_ follows the player's answer, not the key: a refused Resume leaves it true and a
      // refused Pause leaves it false, so the next press tries the same thing again.
      if (paused_) {
        paused_ = !player->Resume();
        if (paused_) terminal_->Error("orvex-play: resume refused");
      } else {
        paused_ = player->Pause();
        if (!paused_) terminal_->Error("orvex-play: pause refused");
      }
      break;
    case Key::kSeekBack:
      SeekBy_(player, -kSeekStepMs);
      break;
    case Key::kSeekForward:
      SeekBy_(player, kSeekStepMs);
      break;
    case Key::kRestart:
      if (!player->Seek(0)) terminal_->Error("orvex-play: the player refused the seek to 0:00.0");
      break;
    case Key::kVolumeUp:
      ChangeVolume_(player, kVolumeStep);
      break;
    case Key::kVolumeDown:
      ChangeVolume_(player, -kVolumeStep);
      break;
    case Key::kMute: {
      const bool mute = !player->IsMuted();
      if (player->SetAudioMute(mute)) {
        terminal_->Message(mute ? "muted" : "unmuted");
      } else {
        terminal_->Error(std::string("orvex-play: ") + (mute ? "mute" : "unmute") + " refused");
      }
      break;
    }
    case Key::kNextAudio:
      NextTrack_(player, orvex::kTrackTypeAudio);
      break;
    case Key::kNextSubtitle:
      NextTrack_(player, orvex::kTrackTypeSubtitle);
      break;
    case Key::kFaster:
      StepRate_(player, 1);
      break;
    case Key::kSlower:
      StepRate_(player, -1);
      break;
    case Key::kHelp: {
      const std::string help = KeyHelp();
      size_t begin = 0;
      // Prints one message per line. KeyHelp ends with a newline, so begin reaches the size there
      // and no empty message follows.
      while (begin < help.size()) {
        const size_t end = help.find('\n', begin);
        terminal_->Message(help.substr(begin, end - begin));
        begin = end == std::string::npos ? help.size() : end + 1;
      }
      break;
    }
    case Key::kNone:
    case Key::kOther:
      break;
  }
  return true;
}

// Moves relative to the current position and keeps the target within the stream. At 4000 ms a step
// back gives -6000, raised to 0; at 55000 of 60000 ms a step forward gives 65000, lowered to
// 60000.
void PlaySession::SeekBy_(orvex::Orvex* player, int64_t delta_ms) {
  uint64_t now = 0;
  if (!player->GetPlayingTime(&now)) {
    terminal_->Error("orvex-play: the playing time is unknown; no seek");
    return;
  }
  int64_t target = static_cast<int64_t>(now) + delta_ms;
  int64_t duration = 0;
  if (player->GetDuration(&duration) && duration > 0) target = std::min(target, duration);
  // Must come before the cast to uint64_t, where a negative target would become a huge one.
  target = std::max<int64_t>(target, 0);
  if (!player->Seek(static_cast<uint64_t>(target))) {
    terminal_->Error("orvex-play: the player refused the seek to " + FormatTime(target));
  }
}

void PlaySession::ChangeVolume_(orvex::Orvex* player, int delta) {
  int volume = 0;
  if (!player->GetVolume(&volume)) {
    terminal_->Error("orvex-play: the volume is unknown");
    return;
  }
  // At 95 a step up gives 105 and is cut to 100; at the limit the same volume is set and shown
  // again.
  volume = std::max(0, std::min(kVolumeMax, volume + delta));
  if (player->SetVolume(volume)) {
    terminal_->Message("volume " + std::to_string(volume));
  } else {
    terminal_->Error("orvex-play: volume " + std::to_string(volume) + " refused");
  }
}

void PlaySession::NextTrack_(orvex::Orvex* player, orvex::TrackType type) {
  const int count = player->GetTrackCount(type);
  if (count < 2) {
    terminal_->Message(std::string(count == 1 ? "only one " : "no ") + TypeName(type) +
                       " track");
    return;
  }
  // Stays -1 when no track of this type is active, which makes next 0, the first track.
  int active = -1;
  for (const auto& track : player->GetActiveTrackInfo()) {
    if (track.type == type) active = track.index;
  }
  // Wraps around: with 3 tracks, active 2 leads to 0, shown to the user as 1/3.
  const int next = (active + 1) % count;
  if (!player->SelectTrack(type, next)) {
    terminal_->Error(std::string("orvex-play: ") + TypeName(type) + " track " +
                     std::to_string(next + 1) + " refused");
    return;
  }
  const std::string language = player->GetTrackLanguageCode(type, next);
  terminal_->Message(std::string(TypeName(type)) + " track " + std::to_string(next + 1) + "/" +
                     std::to_string(count) + (language.empty() ? "" : " (" + language + ")"));
}

// Moves to the neighbouring entry of kRates, which must stay in ascending order for lower_bound.
// rate_ need not be in the table, since --rate takes other values: from 3 a step up gives 4 and a
// step down 2. Down from 0.5 goes straight to -2, which is rewind.
void PlaySession::StepRate_(orvex::Orvex* player, int direction) {
  const std::vector<double> rates(std::begin(kRates), std::end(kRates));
  auto it = std::lower_bound(rates.begin(), rates.end(), rate_);
  double next = rate_;
  if (direction > 0) {
    // lower_bound stops on rate_ itself when it is in the table; without this step + would request
    // the same rate again.
    if (it != rates.end() && *it == rate_) ++it;
    if (it == rates.end()) return;
    next = *it;
  } else {
    if (it == rates.begin()) return;
    next = *--it;
  }
  orvex::ErrorType error = orvex::ErrorType::kNone;
  char text[32];
  std::snprintf(text, sizeof(text), "%g", next);
  if (player->SetPlaybackRate(next, &error)) {
    rate_ = next;
    terminal_->Message(std::string("rate ") + text);
  } else {
    terminal_->Error(std::string("orvex-play: rate ") + text +
                     " refused: " + DescribeError(error, {}, false));
  }
}

}  // namespace orvex_play
