// Lifecycle of the DASH track source: sources, prepare, start, stop.
#include "dash_track_source.h"

#include <gst/gst.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "mpd/mpd_parser.h"
#include "network_error.h"
#include "platform/log.h"
#include "stream/segment_cursor.h"
#include "tracksource_default.h"

namespace orvex {
namespace internal {
namespace {

// Holds the setup and teardown of a DASH source and connects its streams to it. AddSource records
// the main source or a subtitle file, and ApplyProperties reads the resume position and resolution
// cap from the properties. MakeSlot builds one stream whose callbacks lead back here, Start opens
// the output gate, and Shutdown takes everything apart. Start is refused until prepared_ is set.
// mutex_ guards the shared state, but it is released before threads are joined or the gate is
// opened.
bool IsHttp(const std::string& uri) {
  return uri.compare(0, 7, "http://") == 0 || uri.compare(0, 8, "https://") == 0;
}

// "1920X1080", "1920x1080" -> width, height.
bool ParseResolution(const std::string& text, int* width, int* height) {
  size_t x = text.find_first_of("xX");
  // Refuses text without a separator and text that starts with one, such as "x1080".
  if (x == std::string::npos || x == 0) return false;
  char* end = nullptr;
  long w = std::strtol(text.c_str(), &end, 10);
  // The first number has to end exactly at the separator, so "1920px1080" fails.
  if (end != text.c_str() + x) return false;
  long h = std::strtol(text.c_str() + x + 1, &end, 10);
  // Nothing may follow the second number: "1280x720p" is refused, as is "1280x", whose height
  // reads as 0. The outputs are written only after all checks pass.
  if (*end || w <= 0 || h <= 0) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

}  // namespace

TrackSource::Ptr CreateDefaultTrackSource() { return std::make_unique<DashTrackSource>(); }

DashTrackSource::DashTrackSource() {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
}

// The stream callbacks hold this object's address, so the streams have to be stopped before its
// members go away.
DashTrackSource::~DashTrackSource() { Shutdown(true); }

// Has two roles: an external subtitle is added to a list, while any other type replaces the main
// source. The main uri is stored here without checking that it can be reached.
bool DashTrackSource::AddSource(const SourceType& type, const std::string& uri,
                                const PropertyMap& properties, uint64_t start_time_ms) {
  if (uri.empty()) {
    LOG_ERROR("AddSource refused: empty uri");
    return false;
  }
  if (type == SourceType::kExternalSubtitle) {
    std::string url = ResolveLocation(uri);
    if (url.empty()) {
      LOG_ERROR("AddSource refused: subtitle [%s] not found", uri.c_str());
      return false;
    }
    int index = 0;
    bool prepared = false;
    std::shared_ptr<const mpd::Mpd> mpd;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sidecar_uris_.push_back(url);
      // The index is the new file's place in sidecar_uris_, so the third file gets 2. It is read
      // under the same lock as the insertion, or another call could shift it.
      index = static_cast<int>(sidecar_uris_.size()) - 1;
      prepared = prepared_;
    }
    LOG_INFO("side-loaded subtitle [%s] at %llu ms", url.c_str(),
             static_cast<unsigned long long>(start_time_ms));
    // Before preparation it is enough to have the file on the list.
    if (!prepared) return true;
    // Playing already: the new file replaces the subtitle stream now.
    return ReplaceSlot(kTrackTypeSubtitle, MakeSlot(kTrackTypeSubtitle, -1, index, url, nullptr, 0),
                       static_cast<int64_t>(start_time_ms));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uri_ = uri;
    type_ = type;
    start_ms_ = start_time_ms;
  }
  // Runs after start_ms_ is set, so RESUME_TIME wins: a start of 0 with "30000" gives 30000. It
  // locks mutex_ itself, hence the separate block above.
  ApplyProperties(properties);
  LOG_INFO("source [%s] type %d start %llu ms", uri.c_str(), static_cast<int>(type),
           static_cast<unsigned long long>(start_time_ms));
  return true;
}

bool DashTrackSource::AddSource(const std::string& uri, SourceType type, ContentFormat format,
                                const PropertyMap& properties) {
  // The format is stored only for an accepted source. The start is 0 unless RESUME_TIME sets
  // another.
  if (!AddSource(type, uri, properties, 0)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  format_ = format;
  return true;
}

void DashTrackSource::ApplyProperties(const PropertyMap& properties) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Properties add up over calls: a repeated key is overwritten, the others stay, so the lookups
  // below can also find values from an earlier call.
  for (const auto& p : properties) properties_[p.first] = p.second;
  auto resume = properties_.find("RESUME_TIME");
  if (resume != properties_.end() && !resume->second.empty()) {
    char* end = nullptr;
    unsigned long long ms = std::strtoull(resume->second.c_str(), &end, 10);
    // The whole text must be a number; "12s" is ignored and leaves the start position as it was.
    if (*end == '\0') {
      start_ms_ = ms;
    } else {
      LOG_WARN("RESUME_TIME [%s] is not a number; ignored", resume->second.c_str());
    }
  }
  auto cap = properties_.find("ADAPTIVE_INFO_FIXED_MAX_RESOLUTION");
  if (cap != properties_.end() && !cap->second.empty()) {
    int width = 0, height = 0;
    if (ParseResolution(cap->second, &width, &height)) {
      // Stored as atomics because the choose callback reads them on other threads without taking
      // mutex_.
      max_width_.store(width);
      max_height_.store(height);
    } else {
      LOG_WARN("ADAPTIVE_INFO_FIXED_MAX_RESOLUTION [%s] not understood; ignored",
               cap->second.c_str());
    }
  }
}

// Returns a uri the streams can open, or an empty string on failure. Http addresses pass unchanged
// and unchecked; local files must be readable now.
std::string DashTrackSource::ResolveLocation(const std::string& uri) {
  if (IsHttp(uri)) return uri;
  std::string path;
  if (uri.compare(0, 7, "file://") == 0) {
    // Also undoes percent-encoding, so %20 becomes a space. A malformed uri gives null and leaves
    // path empty, which the check below refuses.
    gchar* file = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (file) path = file;
    g_free(file);
  } else if (!gst_uri_is_valid(uri.c_str())) {
    // Only text that is not a uri counts as a path; any other scheme leaves path empty and is
    // refused below.
    path = uri;
  }
  if (path.empty() || ::access(path.c_str(), R_OK) != 0) {
    LOG_ERROR("[%s] is neither http(s) nor a readable local file", uri.c_str());
    return {};
  }
  // Read natively (file://); relative BaseURLs resolve against it.
  gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  // The conversion accepts absolute paths only, which is why the path is made canonical first.
  gchar* file_uri = g_filename_to_uri(absolute, nullptr, nullptr);
  std::string result = file_uri ? file_uri : "";
  g_free(file_uri);
  g_free(absolute);
  return result;
}

stream::SegmentStream::Limits DashTrackSource::LimitsLocked() const {
  stream::SegmentStream::Limits limits;
  limits.max_ahead_ms = buffer_time_ms_;
  // The byte budget is the source's: the streams share it.
  const size_t streams = std::max<size_t>(1, slots_.size());
  limits.max_ahead_bytes = static_cast<uint64_t>(buffer_bytes_) / streams;
  return limits;
}

// An entry of 0 or more together with an mpd selects an adaptation set from the catalog; otherwise
// url is read as a single file. Takes mutex_ more than once, so it must be called without it. The
// new slot is handed to the caller and not added to slots_.
std::unique_ptr<DashTrackSource::Slot> DashTrackSource::MakeSlot(
    TrackType type, int entry, int sidecar, const std::string& url,
    const std::shared_ptr<const mpd::Mpd>& mpd, size_t period) {
  auto slot = std::make_unique<Slot>();
  slot->type = type;
  slot->entry = entry;
  slot->sidecar = sidecar;
  // The callbacks keep this address. It stays valid when the unique_ptr is moved, but not once the
  // slot is destroyed.
  Slot* raw = slot.get();
  stream::SegmentStream::Source source;
  if (entry >= 0 && mpd) {
    source.mpd = mpd;
    source.period_index = period;
    std::lock_guard<std::mutex> lock(mutex_);
    // entry must be a valid index into catalog_. The lock is needed because Shutdown empties the
    // catalog.
    source.adaptation_index = catalog_[entry].adaptation_index;
  } else {
    source.file_url = url;
  }
  stream::SegmentStream::Shared shared;
  // All streams share these members by address, so they measure bandwidth and track failing
  // servers together, and none may outlive the source.
  shared.estimator = &estimator_;
  shared.failover = &failover_;
  shared.clock = &clock_;
  shared.choose = [this](TrackType stream_type, const mpd::AdaptationSet& set, int current,
                         int64_t ahead_ms, int64_t target_ms) {
    // Text is small and its representations are languages' variants: the first.
    if (stream_type == kTrackTypeSubtitle) return 0;
    std::vector<abr::Candidate> candidates;
    // The candidates keep the order of set.representations, so the chosen index is valid for both.
    for (const auto& r : set.representations) candidates.push_back({r.bandwidth, r.width, r.height});
    abr::Caps caps;
    if (stream_type == kTrackTypeVideo) {
      // Clamped before the conversion, since a negative value would turn into a huge unsigned
      // limit.
      caps.max_bandwidth = static_cast<uint64_t>(std::max(0, max_bandwidth_.load()));
      caps.max_width = max_width_.load();
      caps.max_height = max_height_.load();
    }
    return abr::ChooseRepresentation(candidates, caps, estimator_.EstimateBps(), ahead_ms,
                                     target_ms, current);
  };
  stream::SegmentStream::Callbacks callbacks;
  // Track, sample, EOS and error reports pass raw along to tell which slot they come from; the
  // level, stale and rejoin reports concern the source as a whole.
  callbacks.on_track = [this, raw](const Track& track, bool period_start) {
    OnTrack(raw, track, period_start);
  };
  callbacks.on_sample = [this, raw](DecoderInputBuffer::Ptr buffer, uint64_t epoch) {
    OnSample(raw, std::move(buffer), epoch);
  };
  callbacks.on_eos = [this, raw] { OnStreamEos(raw); };
  callbacks.on_error = [this, raw](const stream::SegmentStream::Failure& failure) {
    OnStreamError(raw, failure);
  };
  callbacks.on_level = [this] { OnLevel(); };
  callbacks.on_stale = [this] { RefreshNow(); };
  callbacks.on_rejoin = [this](int64_t target_ms) { OnStreamRejoin(target_ms); };
  stream::SegmentStream::Limits limits;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    limits = LimitsLocked();
  }
  slot->stream = std::make_unique<stream::SegmentStream>(type, std::move(source), std::move(shared),
                                                         limits, std::move(callbacks));
  return slot;
}

bool DashTrackSource::Start() {
  std::shared_ptr<stream::OutputGate> gate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!prepared_) {
      LOG_ERROR("Start refused: not prepared");
      return false;
    }
    started_ = true;
    // The copied pointer keeps the gate alive if Shutdown takes gate_ away between the unlock and
    // the call below.
    gate = gate_;
  }
  // Called without mutex_, as stream threads let through by the gate may need it for their
  // reports.
  gate->SetHeld(false);
  return true;
}

void DashTrackSource::Stop() {
  LOG_ENTER;
  Shutdown(false);
  LOG_LEAVE;
}

void DashTrackSource::StopSource() {
  LOG_ENTER;
  Shutdown(false);
}

void DashTrackSource::DeleteSource() {
  LOG_ENTER;
  Shutdown(true);
}

// Works in two phases: under the lock everything is moved into locals and the state reset, then
// the locals are cancelled, joined and freed without it. With forget false, the uri, properties
// and subtitle list survive for another run.
void DashTrackSource::Shutdown(bool forget) {
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<std::future<void>> retired;
  std::vector<std::unique_ptr<Slot>> retired_slots;
  std::shared_ptr<net::Fetcher> manifest_fetcher, refresh_fetcher;
  std::shared_ptr<stream::OutputGate> gate;
  std::future<void> refresh;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    slots = std::move(slots_);
    // A moved-from vector is only guaranteed to be valid, so it is emptied explicitly.
    slots_.clear();
    retired = std::move(retired_);
    retired_.clear();
    retired_slots = std::move(retired_slots_);
    retired_slots_.clear();
    manifest_fetcher = std::move(manifest_fetcher_);
    refresh_fetcher = std::move(refresh_fetcher_);
    gate = std::move(gate_);
    refresh = std::move(refresh_);
    prepared_ = preparing_ = started_ = false;
    mpd_.reset();
    catalog_.clear();
    live_start_ms_ = -1;
    if (forget) {
      uri_.clear();
      type_ = SourceType::kNone;
      sidecar_uris_.clear();
      properties_.clear();
      start_ms_ = 0;
    }
    // Wakes whoever waits on cv_, now that the state has changed.
    cv_.notify_all();
  }
  // Outside the lock: stopping joins the streams' threads, which report
  // through it.
  if (manifest_fetcher) manifest_fetcher->Cancel();
  // Cancelled before the wait on refresh below, which could otherwise last as long as a download.
  if (refresh_fetcher) refresh_fetcher->Cancel();
  // Must come before the streams are stopped: a thread held at the gate could not finish, and
  // joining it would hang.
  if (gate) gate->Stop();
  for (auto& s : slots) s->stream->Stop();
  for (auto& f : retired) f.wait();
  // No refresh may ever have been started, and waiting on a future without a state is undefined.
  if (refresh.valid()) refresh.wait();
  // Whatever was still queued is news to nobody after a stop.
  events_.Stop();
  // Freed last, because callbacks hold bare Slot pointers and may use them until the threads and
  // the event queue have stopped.
  slots.clear();
  retired_slots.clear();
}

void DashTrackSource::RegisterBufferListener(DecoderInputBufferListener* listener) {
  // Only the pointer is stored, so the listener stays the caller's and has to live as long as it
  // is registered.
  buffer_listener_.store(listener);
}

void DashTrackSource::RegisterListener(EventListener* listener) { events_listener_.store(listener); }

}  // namespace internal
}  // namespace orvex
