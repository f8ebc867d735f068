#ifndef TOOLS_ORVEX_PLAY_PLAY_SESSION_H_
#define TOOLS_ORVEX_PLAY_PLAY_SESSION_H_

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "orvex/orvex.h"
#include "play_options.h"
#include "terminal.h"

namespace orvex_play {

// One playback through Orvex::Create(kDASH): open, prepare, seek to --start,
// start, then a progress line and the keys until the end, a failure, the time
// limit or q. The listener callbacks only record what happened (they run on
// the player's threads); everything the user sees is written by the thread
// that called Run.
class PlaySession : public orvex::EventListener {
 public:
  PlaySession(const PlayOptions& options, Terminal* terminal);

  // The exit status: 0 after the end of the stream or a requested stop, 1
  // when playback failed.
  int Run(const std::string& uri);
  // Asks a running session to stop (from a signal handler: only sets a flag).
  static void RequestQuit();

  void OnPrepareDone(bool ret, UserData) override;
  void OnEos(UserData) override;
  void OnError(const orvex::ErrorType& error, UserData) override;
  void OnErrorMsg(const orvex::ErrorType& error, const char* text, UserData) override;
  void OnBufferStatus(const int percent, UserData) override;
  void OnSeekDone(UserData) override;
  void OnResourceConflicted(UserData) override;

 private:
  bool WaitForPrepare_();
  // False with `error` set when keys were asked for and cannot be given.
  bool GiveClearKeys_(orvex::Orvex* player, std::string* error);
  bool StartAt_(orvex::Orvex* player, int64_t start_ms);
  int Play_(orvex::Orvex* player);
  // False when the key asks to quit.
  bool HandleKey_(orvex::Orvex* player, Terminal::Key key);
  void SeekBy_(orvex::Orvex* player, int64_t delta_ms);
  void ChangeVolume_(orvex::Orvex* player, int delta);
  void NextTrack_(orvex::Orvex* player, orvex::TrackType type);
  void StepRate_(orvex::Orvex* player, int direction);
  std::string StatusLine_(orvex::Orvex* player);
  void FlushWarnings_();
  std::string FailureReason_();
  int Fail_(const std::string& message);
  bool TimeIsUp_() const;

  const PlayOptions options_;
  Terminal* const terminal_;
  double started_s_ = 0;
  // Only the Run thread touches these.
  bool paused_ = false;
  double rate_ = 1.0;
  bool preparing_ = true;
  int clear_key_session_ = 0;  // 0: none opened

  // Protects the report state below, written on the player's threads.
  std::mutex mutex_;
  std::condition_variable cv_;
  bool prepare_done_ = false;
  bool prepare_ok_ = false;
  bool eos_ = false;
  bool failed_ = false;
  int seeks_done_ = 0;
  orvex::ErrorType error_ = orvex::ErrorType::kNone;
  std::string error_json_;    // the OnErrorMsg text of the first error
  std::string failure_;       // a reason that is not a player error
  std::deque<std::string> warnings_;
  int buffering_percent_ = 100;
  // End of variables protected by mutex_.
};

}  // namespace orvex_play

#endif  // TOOLS_ORVEX_PLAY_PLAY_SESSION_H_
