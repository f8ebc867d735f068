// Live presentations: start position, window, server time, low latency and
// the manifest refresh.
#include <cmath>
#include <sstream>

#include "dash_track_source.h"
#include "live/live_window.h"
#include "mpd/mpd_parser.h"
#include "platform/log.h"
#include "thread_name.h"

namespace orvex {
namespace internal {
namespace {

constexpr size_t kMaxManifestBytes = 8 * 1024 * 1024;
// Refreshing faster than this gains nothing and loads the server.
constexpr int64_t kMinRefreshMs = 500;
// RefreshLoop also uses this for a negative period, so the loop keeps a finite pace whatever the
// manifest gives.
constexpr int64_t kDefaultRefreshMs = 2000;  // minimumUpdatePeriod of 0
constexpr double kDefaultMaxCatchUpRate = 1.5;

// The availabilityTimeOffset of the first representation: what the streams
// play is close enough for the window the player sees.
double AvailabilityOffsetS(const mpd::Mpd& mpd) {
  // Empty periods and adaptation sets are passed over; the first representation found ends the
  // search.
  for (const auto& period : mpd.periods)
    for (const auto& set : period.adaptation_sets)
      for (const auto& rep : set.representations)
        return rep.segments.availability_time_offset;
  return 0.0;
}

// Start position, seekable window, delayed-live check and latency default all compute the window
// here, so they agree with each other. now_ms must come from clock_, and a negative maximum
// segment duration counts as 0.
live::LiveWindow WindowOf(const mpd::Mpd& mpd, int64_t now_ms) {
  return live::ComputeLiveWindow(mpd, now_ms, AvailabilityOffsetS(mpd),
                                 std::max<int64_t>(0, mpd.max_segment_duration_ms));
}

}  // namespace

// Works on the manifest passed in rather than mpd_, so it does not need mutex_. With a window
// starting at 100000 ms and an edge at 160000 ms, a request for 120000 is kept, while 90000 or
// 170000 gives 160000. A request of 0 gives the edge too, even when the window starts at 0.
int64_t DashTrackSource::StartPositionMs(const mpd::Mpd& mpd, int64_t requested_ms) const {
  if (!mpd.dynamic) return requested_ms;
  const live::LiveWindow window = WindowOf(mpd, clock_.NowMs());
  if (!window.valid) return std::max<int64_t>(0, requested_ms);
  // A position asked for inside the window is honoured; else the live edge.
  if (requested_ms > 0 && requested_ms >= window.start_ms && requested_ms <= window.live_edge_ms)
    return requested_ms;
  LOG_INFO("live window [%lld, %lld] ms, edge %lld ms (delay %lld ms)",
           static_cast<long long>(window.start_ms), static_cast<long long>(window.end_ms),
           static_cast<long long>(window.live_edge_ms),
           static_cast<long long>(window.presentation_delay_ms));
  return window.live_edge_ms;
}

// The caller holds mutex_, since mpd_ is read here. The outputs are written only when the result
// is true. The window moves with the clock, so it is computed afresh on each call.
bool DashTrackSource::LiveWindowLocked(int64_t* start_ms, int64_t* end_ms, int64_t* edge_ms) const {
  if (!mpd_ || !mpd_->dynamic) return false;
  const live::LiveWindow window = WindowOf(*mpd_, clock_.NowMs());
  if (!window.valid) return false;
  *start_ms = window.start_ms;
  *end_ms = window.end_ms;
  *edge_ms = window.live_edge_ms;
  return true;
}

// Both values are 0 unless a dynamic manifest with an availability start is loaded. Either pointer
// may be null.
void DashTrackSource::GetServerTime(uint64_t* server_time, uint64_t* start_time) {
  uint64_t now = 0, start = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative start time must not pass: the unsigned cast below would turn it into a huge
    // value.
    if (mpd_ && mpd_->dynamic && mpd_->availability_start_time_ms >= 0) {
      now = static_cast<uint64_t>(clock_.NowMs());
      start = static_cast<uint64_t>(mpd_->availability_start_time_ms);
    }
  }
  if (server_time) *server_time = now;
  if (start_time) *start_time = start;
}

void DashTrackSource::SetCurrentLatency(int64_t latency_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_latency_ms_ = latency_ms;
}

bool DashTrackSource::IsLowLatencyMpd(const mpd::Mpd& mpd) const {
  if (!mpd.dynamic) return false;
  if (mpd.service_description.present && mpd.service_description.target_latency_ms >= 0)
    return true;
  const double offset = AvailabilityOffsetS(mpd);
  // An infinite offset says segments may be requested at any time, not that they are delivered
  // while still being produced, so it does not count.
  return offset > 0 && !std::isinf(offset);
}

// Builds a positional string, so the order of the fields matters. With a target of 3000 and
// neither a maximum nor a rate given, the data is "1&3000&6000&1.5".
void DashTrackSource::PostLowLatencyConfig(const mpd::Mpd& mpd) {
  const mpd::ServiceDescription& sd = mpd.service_description;
  int64_t target = sd.present ? sd.target_latency_ms : -1;
  if (target < 0) target = WindowOf(mpd, clock_.NowMs()).presentation_delay_ms;
  int64_t maximum = sd.present ? sd.max_latency_ms : -1;
  // Covers an absent maximum (-1) as well as one below the target.
  if (maximum < target) maximum = target * 2;
  const double rate = sd.present && sd.max_playback_rate > 0 ? sd.max_playback_rate
                                                             : kDefaultMaxCatchUpRate;
  std::ostringstream data;
  data << "1&" << target << "&" << maximum << "&" << rate;
  MessageParam param;
  param.data = data.str();
  param.size = static_cast<int>(param.data.size());
  LOG_INFO("low latency: %s", param.data.c_str());
  // param is captured by value because the report runs later on the event thread, after this
  // function may have returned.
  Post([param](EventListener* listener) {
    listener->OnAdaptiveStreamingControlEvent(StreamingMessageType::kConfigLowLatency, param);
  });
}

void DashTrackSource::RefreshNow() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!mpd_ || !mpd_->dynamic || refresh_now_) return;
  LOG_INFO("manifest looks stale: refreshing now");
  refresh_now_ = true;
  // Prepare waits on the same cv_, so waking just one waiter could miss the refresh thread.
  cv_.notify_all();
}

void DashTrackSource::OnStreamRejoin(int64_t target_ms) {
  uint64_t at = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once per rejoin for all streams, until the player seeks; before Start
    // nothing has been rendered yet, so there is no jump to tell.
    if (!started_ || delayed_live_reported_) return;
    delayed_live_reported_ = true;
    // RefreshLoop compares against this, so it does not repeat the report while the playing time
    // stands still.
    delayed_live_playing_ms_ = playing_time_ms_;
    at = static_cast<uint64_t>(std::max<int64_t>(0, target_ms));
  }
  LOG_WARN("the streams rejoined the live window at %llu ms; the renderer must follow",
           static_cast<unsigned long long>(at));
  Post([at](EventListener* listener) { listener->OnDelayedLivePlayback(at); });
}

// The caller holds mutex_. An earlier loop must already have finished: assigning over a std::async
// future waits for its task, which needs mutex_ to leave. The thread gets its own reference to the
// fetcher, so replacing the member cannot destroy it during a fetch.
void DashTrackSource::StartRefreshLocked(uint64_t generation) {
  refresh_fetcher_ = std::make_shared<net::Fetcher>();
  std::shared_ptr<net::Fetcher> fetcher = refresh_fetcher_;
  refresh_ = std::async(std::launch::async,
                        [this, generation, fetcher] {
                          internal::NameThisThread("MpdRefresh");
                          RefreshLoop(generation, fetcher);
                        });
}

// Each round waits and picks the URLs under mutex_, fetches and parses without it, then publishes
// under it again. A failed fetch or parse keeps the old manifest and waits another period. The
// loop ends on a new generation, a cancelled fetch or a static manifest.
void DashTrackSource::RefreshLoop(uint64_t generation, std::shared_ptr<net::Fetcher> fetcher) {
  for (;;) {
    std::shared_ptr<const mpd::Mpd> current;
    std::vector<std::string> urls;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (generation != generation_ || !mpd_) return;
      int64_t period = mpd_->minimum_update_period_ms;
      // Read anew each round, so a refreshed manifest can change the pace: 0 gives 2000 ms, 200
      // gives 500 and 5000 stays 5000.
      period = period <= 0 ? kDefaultRefreshMs : std::max(kMinRefreshMs, period);
      // Waiting for the next tick is the schedule itself; Stop ends it
      // early, a stream that finds the manifest stale brings it forward.
      const auto last = std::chrono::steady_clock::now();
      cv_.wait_until(lock, last + std::chrono::milliseconds(period),
                     [&] { return generation != generation_ || refresh_now_; });
      // A request 100 ms into the wait is held until 500 ms; one at 800 ms goes on at once, as
      // that deadline has passed.
      if (refresh_now_)  // brought forward, but no sooner than the minimum gap
        cv_.wait_until(lock, last + std::chrono::milliseconds(kMinRefreshMs),
                       [&] { return generation != generation_; });
      if (generation != generation_ || !mpd_) return;
      // Cleared before the fetch, so a request arriving during it survives and shortens the next
      // wait.
      refresh_now_ = false;
      current = mpd_;
      // Every Location in order, the next when one fails; none: where the
      // manifest came from.
      urls = current->locations;
      if (urls.empty()) urls.push_back(current->location.empty() ? manifest_url_ : current->location);
    }
    net::FetchRequest request;
    request.local_origin = net::IsLocalUrl(current->manifest_url);  // named by it
    request.max_body_bytes = kMaxManifestBytes;
    request.total_timeout_ms = 10000;
    std::string text;
    std::string url;
    net::FetchResult result;
    for (const auto& candidate : urls) {
      url = request.url = candidate;
      // Drops whatever a failed location left behind, so it cannot end up in front of the next
      // body.
      text.clear();
      result = fetcher->FetchToString(request, &text);
      if (result.cancelled) return;
      if (result.ok) break;
      LOG_WARN("manifest refresh [%s] failed: %s", url.c_str(), result.error.c_str());
    }
    auto model = std::make_shared<mpd::Mpd>();
    std::string error;
    if (!result.ok) {
      LOG_WARN("manifest refresh failed at every location; the last one stays");
      continue;
    }
    // After a redirect, relative URLs must resolve against the address that actually answered.
    const std::string base = result.effective_url.empty() ? url : result.effective_url;
    if (!mpd::ParseMpd(text, base, model.get(), &error)) {
      LOG_WARN("refreshed manifest not usable: %s; the last one stays", error.c_str());
      continue;
    }
    std::shared_ptr<const mpd::Mpd> fresh = model;
    std::vector<stream::SegmentStream*> streams;
    bool delayed = false;
    int64_t edge = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The source may have been shut down during the fetch; its state must not receive this
      // manifest then.
      if (generation != generation_) return;
      mpd_ = fresh;
      manifest_url_ = base;
      // Side-loaded files have entry -1 and do not come from the manifest.
      for (const auto& s : slots_)
        if (s->entry >= 0) streams.push_back(s->stream.get());
      // Done under mutex_, which guards slots_, so the raw stream pointers are not used after a
      // slot could be replaced.
      for (auto* s : streams) s->UpdateManifest(fresh);  // leaf calls
      // Delayed live: the position fell out of the time-shift window. Told
      // again while it stays behind and moves (a paused player ignores it).
      int64_t start = 0, end = 0;
      if (started_ && playing_time_ms_ > 0 && LiveWindowLocked(&start, &end, &edge)) {
        const bool behind = static_cast<int64_t>(playing_time_ms_) < start;
        // With a window start of 60000, a position of 55000 is reported once, not again while it
        // stays 55000, but again at 56000.
        delayed = behind && (!delayed_live_reported_ ||
                             playing_time_ms_ != delayed_live_playing_ms_);
        if (delayed) delayed_live_playing_ms_ = playing_time_ms_;
        // Returning to the window clears the flag, so falling behind later is reported afresh.
        delayed_live_reported_ = behind;
      }
    }
    LOG_DEBUG("manifest refreshed (%s)", fresh->dynamic ? "dynamic" : "now static");
    if (delayed) {
      LOG_WARN("playing position is behind the live window; rejoining at %lld ms",
               static_cast<long long>(edge));
      const uint64_t at = static_cast<uint64_t>(edge);
      Post([at](EventListener* listener) { listener->OnDelayedLivePlayback(at); });
    }
    // Checked last, so the streams have already received the final, static manifest.
    if (!fresh->dynamic) return;  // became static: nothing more to refresh
  }
}

}  // namespace internal
}  // namespace orvex
