// Prepare: load the manifest, open the streams, await their caps.
#include <chrono>

#include "dash_track_source.h"
#include "mpd/mpd_parser.h"
#include "network_error.h"
#include "platform/log.h"
#include "stream/segment_cursor.h"

namespace orvex {
namespace internal {
namespace {

// Sets the deadline that AwaitLiveStart and AwaitCaps measure against, and LoadManifest also gives
// the manifest download this span as its own limit. A manifest that takes 12 s to arrive leaves
// about 8 s for the caps.
constexpr auto kPrepareTimeout = std::chrono::seconds(20);
// Manifests beyond this are refused rather than parsed.
constexpr size_t kMaxManifestBytes = 8 * 1024 * 1024;
// A live stream must begin this long before Prepare's deadline to be waited for.
constexpr auto kLiveStartMargin = std::chrono::seconds(5);

}  // namespace

// Every step after BeginPrepare fails through FailPrepare, which clears preparing_. A refusal by
// BeginPrepare returns directly, because it has changed nothing and the flag may belong to another
// Prepare still running.
bool DashTrackSource::Prepare() {
  LOG_ENTER;
  PrepareRequest request;
  request.deadline = std::chrono::steady_clock::now() + kPrepareTimeout;
  if (!BeginPrepare(&request)) return false;
  std::shared_ptr<const mpd::Mpd> mpd;
  if (!LoadManifest(request, &mpd)) return FailPrepare(request.generation);
  size_t streams = 0;
  if (!OpenStreams(request, mpd, &streams)) return FailPrepare(request.generation);
  if (!AwaitCaps(request, *mpd)) return FailPrepare(request.generation);
  if (IsLowLatencyMpd(*mpd)) PostLowLatencyConfig(*mpd);
  LOG_INFO("Prepare done: %zu stream(s)", streams);
  return true;
}

// Copies the settings into the request under the lock, so the later steps can work for seconds
// without holding mutex_. The copied generation is how they notice that a Stop came in the
// meantime.
bool DashTrackSource::BeginPrepare(PrepareRequest* request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (uri_.empty()) {
    LOG_ERROR("Prepare refused: no source added");
    return false;
  }
  // preparing_ covers the time until AwaitCaps sets prepared_, so a second Prepare is refused
  // during the whole run.
  if (prepared_ || preparing_) {
    LOG_ERROR("Prepare refused: already prepared");
    return false;
  }
  preparing_ = true;
  request->generation = generation_;
  request->uri = uri_;
  request->requested_start_ms = start_ms_;
  request->sidecars = sidecar_uris_;
  request->preferred = preferred_languages_;
  // Owned by both the member and the request, so the download keeps a live fetcher even if the
  // member is reset.
  manifest_fetcher_ = std::make_shared<net::Fetcher>();
  request->fetcher = manifest_fetcher_;
  gate_ = std::make_shared<stream::OutputGate>();
  // Flags left from an earlier run must go: a stale error_reported_ would end AwaitCaps at once
  // and fail this Prepare.
  eos_reported_ = error_reported_ = seek_pending_ = buffering_ = false;
  last_buffering_ = -1;
  delayed_live_reported_ = refresh_now_ = false;
  events_.Start();
  return true;
}

bool DashTrackSource::FailPrepare(uint64_t generation) {
  // The reports go out before Prepare returns: its caller sees them first.
  events_.Drain();
  bool ours = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // If the generation has moved on, the source is no longer this Prepare's to shut down. The
    // answer is kept in a local because Shutdown is called after the lock is released.
    ours = generation == generation_;
    preparing_ = false;
  }
  if (ours) Shutdown(false);
  return false;
}

// Resolves, downloads and parses the manifest, syncs the clock, waits for a live start, and only
// then publishes the result under the lock. Its failures are reported to the listener, except when
// the run was interrupted.
bool DashTrackSource::LoadManifest(PrepareRequest& request, std::shared_ptr<const mpd::Mpd>* out) {
  request.url = ResolveLocation(request.uri);
  if (request.url.empty()) {
    PostError(ErrorType::kInvalidUri, nullptr);
    return false;
  }
  net::FetchRequest fetch;
  fetch.url = request.url;
  fetch.local_origin = true;  // the application named it
  fetch.max_body_bytes = kMaxManifestBytes;
  fetch.total_timeout_ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kPrepareTimeout).count());
  std::string text;
  net::FetchResult result = request.fetcher->FetchToString(fetch, &text);
  if (!result.ok) {
    // A cancelled download is an interruption and not a network fault, so it is logged but no
    // error is posted.
    if (result.cancelled) {
      LOG_ERROR("Prepare interrupted while reading the manifest");
      return false;
    }
    LOG_ERROR("manifest [%s]: %s", request.url.c_str(), result.error.c_str());
    const std::string report =
        MakeFetchReport(request.url, result.request_headers, result.response_headers,
                        result.http_status, result.error.empty() ? "no answer" : result.error,
                        "manifest download failed", result.bytes_per_second())
            .ToText();
    PostError(ErrorType::kNetworkError, &report);
    return false;
  }
  auto model = std::make_shared<mpd::Mpd>();
  std::string parse_error;
  // After a redirect the effective URL is where the manifest really came from, so it serves as the
  // base for parsing and is what manifest_url_ keeps.
  const std::string base = result.effective_url.empty() ? request.url : result.effective_url;
  if (!mpd::ParseMpd(text, base, model.get(), &parse_error)) {
    LOG_ERROR("manifest [%s] not playable: %s", request.url.c_str(), parse_error.c_str());
    PostError(ErrorType::kNotSupportedFile, nullptr);
    return false;
  }
  text.clear();
  // Must run before AwaitLiveStart, which reads clock_ to work out the wait. Static manifests skip
  // it, and a failed sync is only logged.
  if (model->dynamic && !clock_.Sync(model->utc_timings, *request.fetcher, net::IsLocalUrl(base)))
    LOG_INFO("no server clock answered; the local clock stands for it");
  std::shared_ptr<const mpd::Mpd> mpd = model;
  if (!AwaitLiveStart(request, *mpd)) return false;
  // The period is looked up from the start position worked out here, not from the requested one,
  // so the order of these two lines matters.
  request.start_ms = StartPositionMs(*mpd, static_cast<int64_t>(request.requested_start_ms));
  request.period = stream::PeriodAt(*mpd, request.start_ms);
  size_t track_count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the same lock as the writes below, so a run that has been overtaken cannot
    // overwrite the newer state.
    if (request.generation != generation_) return false;
    mpd_ = mpd;
    manifest_url_ = base;
    // The catalog describes only the period that holds the start position. Its entries are
    // meaningful only together with catalog_period_, so the two are set as a pair.
    catalog_ = BuildCatalog(mpd->periods[request.period]);
    catalog_period_ = request.period;
    live_start_ms_ = mpd->dynamic ? request.start_ms : -1;
    // Lower bound for the events that UpdatePlayingTime looks up.
    position_floor_ms_ = request.start_ms;
    playing_time_ms_ = 0;
    track_count = catalog_.size();
  }
  LOG_INFO("manifest: %s, %zu period(s), %zu track(s), start at %lld ms",
           mpd->dynamic ? "dynamic" : "static", mpd->periods.size(), track_count,
           static_cast<long long>(request.start_ms));
  *out = std::move(mpd);
  return true;
}

// Returns true once the first period has begun. If it begins at 1,002,000 ms and the clock says
// 999,000, the wait is 3,000 ms. With 18 s left that is accepted, since 3 + 5 is below 18, but a
// wait of 15 s would be refused.
bool DashTrackSource::AwaitLiveStart(const PrepareRequest& request, const mpd::Mpd& mpd) {
  // Nothing to wait for without a live presentation and a start time. The empty check also
  // protects the front() call below.
  if (!mpd.dynamic || mpd.availability_start_time_ms < 0 || mpd.periods.empty()) return true;
  const int64_t begins_ms = mpd.availability_start_time_ms + mpd.periods.front().start_ms;
  const int64_t wait_ms = begins_ms - clock_.NowMs();
  if (wait_ms <= 0) return true;
  // The deadline is on the steady clock, so clock_ supplies only a duration, which is then added
  // to this one reading for both the check and the wait.
  const auto now = std::chrono::steady_clock::now();
  // The streams need time of their own after it begins.
  if (now + std::chrono::milliseconds(wait_ms) + kLiveStartMargin >= request.deadline) {
    LOG_ERROR("live stream not yet available: it begins in %lld s",
              static_cast<long long>(wait_ms / 1000));
    const std::string text =
        MakeFetchReport(request.url, {}, {}, 0, {},
                        "live stream not yet available: it begins in " +
                            std::to_string(wait_ms / 1000) + " s",
                        0)
            .ToText();
    PostError(ErrorType::kNetworkError, &text);
    return false;
  }
  LOG_INFO("live stream begins in %lld ms; waiting", static_cast<long long>(wait_ms));
  std::unique_lock<std::mutex> lock(mutex_);
  // Running into the timeout is the normal outcome here. The predicate ends the wait early only
  // when the generation changes, which the return value then reports as failure.
  cv_.wait_until(lock, now + std::chrono::milliseconds(wait_ms),
                 [&] { return request.generation != generation_; });
  return request.generation == generation_;
}

bool DashTrackSource::OpenStreams(const PrepareRequest& request,
                                  const std::shared_ptr<const mpd::Mpd>& mpd, size_t* count) {
  std::vector<CatalogEntry> catalog;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that the choice of tracks and the making of slots run without the lock.
    catalog = catalog_;
  }
  std::vector<std::unique_ptr<Slot>> slots;
  for (TrackType type : {kTrackTypeVideo, kTrackTypeAudio, kTrackTypeSubtitle}) {
    if (type == kTrackTypeSubtitle && !request.sidecars.empty()) {
      // A side-loaded file replaces the manifest's subtitles; the latest wins.
      const int index = static_cast<int>(request.sidecars.size()) - 1;
      // Entry -1 marks a slot that is not in the manifest's catalog. With two side-loaded files
      // the index is 1, which the track list shows as id 1001.
      slots.push_back(MakeSlot(type, -1, index, request.sidecars.back(), nullptr, 0));
      continue;
    }
    const int entry = ChooseInitial(catalog, type, request.preferred);
    // A negative entry means nothing suitable of this type, which is no failure as long as some
    // other type gives a slot.
    if (entry >= 0) slots.push_back(MakeSlot(type, entry, -1, {}, mpd, request.period));
  }
  if (slots.empty()) {
    LOG_ERROR("the manifest offers no audio, video or text stream");
    PostError(ErrorType::kNotSupportedFile, nullptr);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const stream::SegmentStream::Limits limits = LimitsLocked();
    for (auto& s : slots) s->stream->SetLimits(limits);
  }
  // Started while this thread still owns them: a Stop() meanwhile cannot
  // destroy a stream being started. They are published only if no Stop()
  // came; otherwise they are stopped here.
  bool all_started = true;
  for (auto& s : slots) {
    if (!s->stream->Start(request.start_ms)) {
      all_started = false;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The generation check and the move into slots_ share one lock, so no Stop can fall between
    // them.
    if (all_started && request.generation == generation_) {
      *count = slots.size();
      for (auto& s : slots) slots_.push_back(std::move(s));
      return true;
    }
  }
  for (auto& s : slots) s->stream->Stop();
  // An interrupted run ends silently; only a stream that would not start is reported.
  if (!all_started) PostError(ErrorType::kNotSupportedFormat, nullptr);
  return false;
}

bool DashTrackSource::AwaitCaps(const PrepareRequest& request, const mpd::Mpd& mpd) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [&] {
    // A Stop or a reported error also ends the wait, so both are tested after it, before the caps
    // are taken as known.
    if (request.generation != generation_ || error_reported_) return true;
    // Failed and ended streams count as settled, so known video caps plus a failed audio stream
    // are enough. Subtitles are never waited for.
    for (const auto& s : slots_)
      if (s->type != kTrackTypeSubtitle && !s->has_track && !s->failed && !s->eos) return false;
    return true;
  };
  // Gives the predicate's last value, so it is false only when the deadline passed with some
  // stream still unsettled.
  const bool in_time = cv_.wait_until(lock, request.deadline, ready);
  if (request.generation != generation_) {
    LOG_ERROR("Prepare interrupted by Stop");
    return false;
  }
  // The error has already been reported, so no second one is posted.
  if (error_reported_) return false;
  if (!in_time) {
    error_reported_ = true;
    lock.unlock();
    LOG_ERROR("streams not known after %lld s", static_cast<long long>(kPrepareTimeout.count()));
    const std::string text =
        MakeFetchReport(request.url, {}, {}, 0, "timeout", "streams not known in time", 0).ToText();
    PostError(ErrorType::kNetworkError, &text);
    return false;
  }
  // Both flags change under one lock, so BeginPrepare never finds a gap in which it would accept
  // another Prepare.
  prepared_ = true;
  preparing_ = false;
  manifest_fetcher_.reset();
  // A negative update period means no refresh, while zero still starts it.
  if (mpd.dynamic && mpd.minimum_update_period_ms >= 0) StartRefreshLocked(request.generation);
  return true;
}

}  // namespace internal
}  // namespace orvex
