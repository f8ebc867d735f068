// A host that sees only the installed wrapper header: a handle, a callback
// table, an asynchronous prepare whose result arrives through the table.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "orvex_wrapper.h"

namespace {

struct Prepared {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
};

void OnPrepared(bool ret, void* user_data) {
  auto* prepared = static_cast<Prepared*>(user_data);
  std::lock_guard<std::mutex> lock(prepared->mutex);
  prepared->done = true;
  prepared->ok = ret;
  prepared->cv.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MANIFEST_URI\n", argv[0]);
    return 2;
  }
  OrvexRef player = CreatePlayer(orvex::PlayerType::kDASH);
  if (!player) {
    std::fprintf(stderr, "no player handle\n");
    return 1;
  }
  Prepared prepared;
  OrvexListener table{};
  table.prepared_callback = OnPrepared;
  RegisterListener(player, &table, &prepared);
  bool ok = Open(player, argv[1]) && PrepareAsync(player);
  if (ok) {
    std::unique_lock<std::mutex> lock(prepared.mutex);
    // A bound so a broken install fails instead of hanging the test command.
    ok = prepared.cv.wait_for(lock, std::chrono::seconds(60), [&] { return prepared.done; }) &&
         prepared.ok;
  }
  int64_t duration = 0;
  ok = ok && GetDuration(player, &duration) && duration > 0;
  Stop(player);
  Close(player);
  DestroyPlayer(player);
  if (!ok) {
    std::fprintf(stderr, "host cannot prepare %s\n", argv[1]);
    return 1;
  }
  std::printf("host: prepared, %lld ms\n", static_cast<long long>(duration));
  return 0;
}
