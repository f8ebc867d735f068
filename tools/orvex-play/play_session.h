#ifndef TOOLS_ORVEX_PLAY_PLAY_SESSION_H_
#define TOOLS_ORVEX_PLAY_PLAY_SESSION_H_

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "orvex/orvex.h"
#include "play_options.h"
#include "terminal.h"

namespace orvex_play {

// One playback through Orvex::Create(kDASH): open, prepare, start, then a
// progress line and the keys until the end, a failure, the time limit or q.
class PlaySession : public orvex::EventListener {
 public:
  PlaySession(const PlayOptions& options, Terminal* terminal);

  // The exit status: 0 after a clean end, 1 when playback failed.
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
  bool WaitForPrepare_(orvex::Orvex* player);
  int Play_(orvex::Orvex* player);
  bool HandleKey_(orvex::Orvex* player, Terminal::Key key, bool* paused);
  std::string StatusLine_(orvex::Orvex* player);
  int Fail_(const std::string& message);
  bool TimeIsUp_() const;

  const PlayOptions options_;
  Terminal* const terminal_;
  double started_s_ = 0;

  // Protects the report state below, written on the player's threads.
  std::mutex mutex_;
  std::condition_variable cv_;
  bool prepare_done_ = false;
  bool prepare_ok_ = false;
  bool eos_ = false;
  bool failed_ = false;
  std::string failure_;
  int buffering_percent_ = 100;
  // End of variables protected by mutex_.
};

}  // namespace orvex_play

#endif  // TOOLS_ORVEX_PLAY_PLAY_SESSION_H_
