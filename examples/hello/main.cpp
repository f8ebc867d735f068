// The smallest C++ application of the player: play one DASH stream to its end.
//
//   orvex-hello-example <manifest URI>     e.g. file:///path/to/manifest.mpd
//
// Exit status 0 at the end of the stream, 1 on an error.
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "orvex/orvex.h"

namespace {

// Callbacks run on the player's threads; the main thread waits on `cv`.
class Listener : public orvex::EventListener {
 public:
  void OnPrepareDone(bool ok, UserData) override { Set([&] { prepared = ok ? 1 : -1; }); }
  void OnEos(UserData) override { Set([&] { ended = true; }); }
  void OnError(const orvex::ErrorType& error, UserData) override {
    Set([&] { failed = true; });
  }
  void OnErrorMsg(const orvex::ErrorType&, const char* json, UserData) override {
    std::fprintf(stderr, "error: %s", json);  // the JSON ends with a newline
  }

  template <typename Done>
  void Wait(Done done) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, done);
  }

  std::mutex mutex;  // protects the three fields below
  std::condition_variable cv;
  int prepared = 0;  // 1 ok, -1 failed
  bool ended = false;
  bool failed = false;

 private:
  template <typename Change>
  void Set(Change change) {
    std::lock_guard<std::mutex> lock(mutex);
    change();
    cv.notify_all();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MANIFEST_URI\n", argv[0]);
    return 2;
  }
  std::printf("orvex %s\n", ORVEX_VERSION_STRING);
  Listener listener;
  orvex::Orvex::Ptr player = orvex::Orvex::Create(orvex::PlayerType::kDASH);
  player->RegisterListener(&listener);  // before Open
  bool ok = player->Open(argv[1]) && player->PrepareAsync();
  if (ok) {
    listener.Wait([&] { return listener.prepared != 0 || listener.failed; });
    ok = listener.prepared == 1 && !listener.failed && player->Start();
  }
  if (ok) {
    listener.Wait([&] { return listener.ended || listener.failed; });
    ok = !listener.failed;
  }
  player->Stop();  // never from a callback
  player->Close();
  std::printf("%s\n", ok ? "end of stream" : "playback failed");
  return ok ? 0 : 1;
}
