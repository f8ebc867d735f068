/*
 * Drives a GStreamer playbin through open, prepare, play, seek and close for one source at a time,
 * with fakesinks in place of real outputs. Open builds the pipeline and starts an event thread on
 * its bus; prepares and seeks are begun here and completed by the messages that thread reads.
 * Operations that change playback take op_mutex_ and then mutex_, which guards the fields shared
 * with the event thread, while the getters, volume and mute do without op_mutex_. Stop ends the
 * event thread before Close drops the pipeline, and a stopped player must be closed before it can
 * be opened again.
 */
#include "generic_player.h"

#include <unistd.h>

#include <chrono>
#include <cmath>

#include "platform/log.h"

namespace orvex {
namespace generic {

namespace {

// Long enough for a slow HTTP server; a prepare that takes longer has failed.
constexpr auto kPrepareTimeout = std::chrono::seconds(30);

// Local paths become file:// URIs; anything else must already be a URI.
bool ToUri(const std::string& input, std::string* uri) {
  // The URI test comes first: access() would turn down an http URI as a missing file.
  if (gst_uri_is_valid(input.c_str())) {
    *uri = input;
    return true;
  }
  if (access(input.c_str(), R_OK) != 0) {
    LOG_ERROR("not a URI and not a readable file: %s", input.c_str());
    return false;
  }
  GError* err = nullptr;
  // Relative paths are made absolute and special characters escaped, so a space in a file name
  // becomes %20. The result is a new string, to be freed after the copy into *uri.
  gchar* converted = gst_filename_to_uri(input.c_str(), &err);
  if (!converted) {
    LOG_ERROR("cannot make a URI of %s: %s", input.c_str(), err ? err->message : "?");
    if (err) g_error_free(err);
    return false;
  }
  *uri = converted;
  g_free(converted);
  return true;
}

// By default fakesink drops data as fast as it arrives. With sync on, it holds each buffer until
// its clock time, so the position advances at playback speed and the end of stream comes when a
// real output would reach it. Returns null if the element cannot be made, which Open checks.
GstElement* MakeSink(const char* name) {
  GstElement* sink = gst_element_factory_make("fakesink", name);
  if (sink) g_object_set(sink, "sync", TRUE, nullptr);
  return sink;
}

// The states in which the pipeline has been prepared, so that seeks and position queries make
// sense. kIdle is left out both before a prepare and after Stop.
bool Playable(State s) { return s == State::kReady || s == State::kPlaying || s == State::kPaused; }

}  // namespace

GenericPlayer::GenericPlayer() {
  GError* err = nullptr;
  // Unlike gst_init, this variant reports a failure to the caller instead of ending the process.
  if (!gst_init_check(nullptr, nullptr, &err)) {
    LOG_ERROR("GStreamer init failed: %s", err ? err->message : "?");
    if (err) g_error_free(err);
  }
}

// Close() waits for the event thread, which works on this object's members and so has to end
// before they are destroyed.
GenericPlayer::~GenericPlayer() { Close(); }

void GenericPlayer::RegisterListener(EventListener* listener) {
  RegisterListener(listener, nullptr);
}

void GenericPlayer::RegisterListener(EventListener* listener, EventListener::UserData data) {
  // One registration per player, as for the DASH player: a second would race
  // with events already under way on the event thread.
  if (listener_.load() != nullptr) {
    LOG_ERROR("listener already registered");
    return;
  }
  // The data first: an event that sees the listener must see its data.
  userdata_.store(data);
  listener_.store(listener);
}

EventListener* GenericPlayer::Listener_(EventListener::UserData* data) const {
  *data = userdata_.load();
  return listener_.load();
}

// Every caller must test the returned lock: on the event thread it comes back unowned when another
// operation holds op_mutex_, and the caller then fails. Other threads simply wait their turn.
std::unique_lock<std::mutex> GenericPlayer::LockOp_() {
  if (!OnEventThread_()) return std::unique_lock<std::mutex>(op_mutex_);
  // A callback may call in while Stop or Close waits for this very thread:
  // never block here.
  std::unique_lock<std::mutex> op(op_mutex_, std::try_to_lock);
  if (!op) LOG_ERROR("operation from a listener callback while another one is in progress");
  return op;
}

// EventTask_ stores its id on entry and resets it on exit. The default id matches no running
// thread, so this is false while no event thread runs.
bool GenericPlayer::OnEventThread_() const {
  return event_thread_id_.load() == std::this_thread::get_id();
}

bool GenericPlayer::Open(const std::string& uri) {
  std::unique_lock<std::mutex> op = LockOp_();
  if (!op) return false;
  LOG_INFO("ENTER");
  // This also refuses a stopped player, whose state is kIdle: Close has to bring it back to kNone.
  if (state_.load() != State::kNone) {
    LOG_ERROR("Invalid State, current %d", static_cast<int>(state_.load()));
    return false;
  }
  std::string gst_uri;
  if (uri.empty() || !ToUri(uri, &gst_uri)) return false;

  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  GstElement* vsink = MakeSink("generic_video_sink");
  GstElement* asink = MakeSink("generic_audio_sink");
  GstElement* tsink = MakeSink("generic_text_sink");
  if (!playbin || !vsink || !asink || !tsink) {
    LOG_ERROR("cannot create playbin and its sinks");
    for (GstElement* e : {playbin, vsink, asink, tsink}) {
      // A new element has a floating reference. ref_sink turns it into an ordinary one, which the
      // unref then releases. The sinks have not been given to playbin yet, so each element is
      // freed by itself.
      if (e) gst_object_unref(gst_object_ref_sink(e));
    }
    return false;
  }
  // playbin takes over the sinks here; from now on, releasing playbin releases them too.
  g_object_set(playbin, "uri", gst_uri.c_str(), "video-sink", vsink, "audio-sink", asink,
               "text-sink", tsink, nullptr);
  if (gst_element_set_state(playbin, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    LOG_ERROR("cannot bring the pipeline to READY");
    // GStreamer requires an element to be in NULL before its last reference goes. No member has
    // been touched yet, so Open can be tried again.
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return false;
  }
  {
    // Reset before the event thread starts, so that its first message cannot meet flags left from
    // an earlier open, such as stopped_ or error_reported_.
    std::lock_guard<std::mutex> lock(mutex_);
    pipeline_ = playbin;
    stopped_ = false;
    preparing_ = prepare_async_ = false;
    prepare_outcome_ = PrepareOutcome::kPending;
    seeking_ = report_playing_ = buffering_paused_ = false;
    error_reported_ = false;
    seek_target_ms_ = 0;
    rate_ = 1.0;
  }
  GstBus* bus = gst_element_get_bus(playbin);
  // EventTask_ takes over the bus reference and releases it on exit. launch::async is needed: a
  // deferred task would run only once Stop waited for it, and no message would be read until then.
  event_task_ = std::async(std::launch::async, &GenericPlayer::EventTask_, this, bus);
  state_.store(State::kIdle);
  LOG_INFO("LEAVE: %s", gst_uri.c_str());
  return true;
}

bool GenericPlayer::Prepare() { return PrepareStart_(false); }

bool GenericPlayer::PrepareAsync() { return PrepareStart_(true); }

bool GenericPlayer::PrepareStart_(bool async) {
  std::unique_lock<std::mutex> op = LockOp_();
  if (!op) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  // kIdle alone does not allow a prepare. Stop leaves kIdle too, which stopped_ tells apart, and
  // the state stays kIdle while an asynchronous prepare runs, which preparing_ catches.
  if (state_.load() != State::kIdle || stopped_ || preparing_) {
    LOG_ERROR("Invalid State, current %d", static_cast<int>(state_.load()));
    return false;
  }
  preparing_ = true;
  prepare_async_ = async;
  prepare_outcome_ = PrepareOutcome::kPending;
  // The event thread finishes the prepare when the pipeline has prerolled.
  GstStateChangeReturn ret = gst_element_set_state(pipeline_, GST_STATE_PAUSED);
  if (ret == GST_STATE_CHANGE_SUCCESS || ret == GST_STATE_CHANGE_NO_PREROLL) {
    // Nothing to preroll (live sources): no ASYNC_DONE will follow.
    GstBus* bus = gst_element_get_bus(pipeline_);
    // Sent through the bus because FinishPrepare_ takes mutex_, which is held here, and because
    // callbacks belong on the event thread.
    gst_bus_post(bus, gst_message_new_application(GST_OBJECT(pipeline_),
                                                  gst_structure_new_empty(kPreparedMessage)));
    gst_object_unref(bus);
  }
  if (ret == GST_STATE_CHANGE_FAILURE) {
    LOG_ERROR("pipeline refused PAUSED");
    if (!async) {
      // Once this is cleared, HandleError_ treats the pipeline's error as an ordinary one and not
      // as the end of a prepare.
      preparing_ = false;
      return false;
    }
    // The asynchronous caller hears the outcome as OnPrepareDone(false), after
    // the error the pipeline has already posted.
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_post(bus, gst_message_new_application(GST_OBJECT(pipeline_),
                                                  gst_structure_new_empty(kPrepareFailedMessage)));
    gst_object_unref(bus);
    return true;
  }
  if (async) return true;
  // The wait releases mutex_ so the event thread can settle the outcome, but op_mutex_ stays held,
  // so operations on other threads wait for up to 30 seconds. Stop and Close get through by
  // setting stopped_ before they ask for op_mutex_.
  bool settled = prepare_cv_.wait_for(lock, kPrepareTimeout, [this] {
    return prepare_outcome_ != PrepareOutcome::kPending || stopped_;
  });
  if (prepare_outcome_ == PrepareOutcome::kDone) return true;
  if (!settled) {
    LOG_ERROR("prepare timed out");
    // Back to where a new prepare can start from.
    gst_element_set_state(pipeline_, GST_STATE_READY);
  }
  // After a timeout this keeps a late ASYNC_DONE from moving the player to kReady, and lets the
  // next prepare pass the check above.
  preparing_ = false;
  return false;
}

bool GenericPlayer::Start() {
  std::unique_lock<std::mutex> op = LockOp_();
  if (!op) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.load() != State::kReady || stopped_) {
    LOG_ERROR("Invalid State, current %d", static_cast<int>(state_.load()));
    return false;
  }
  // Asks for one OnStateChangedToPlaying, which HandleStateChanged_ delivers when the pipeline
  // gets there. A refusal withdraws the request.
  report_playing_ = true;
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    LOG_ERROR("pipeline refused PLAYING");
    report_playing_ = false;
    return false;
  }
  // Set as soon as the request is accepted; the pipeline itself may still be on its way to
  // PLAYING.
  state_.store(State::kPlaying);
  return true;
}

bool GenericPlayer::Pause() {
  std::unique_lock<std::mutex> op = LockOp_();
  if (!op) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  State s = state_.load();
  if (s == State::kPaused && !stopped_) return true;
  if (s != State::kPlaying || stopped_) {
    LOG_ERROR("Invalid State, current %d", static_cast<int>(s));
    return false;
  }
  if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    return false;
  }
  // Cancels a report still outstanding when Pause comes before the pipeline has reached PLAYING.
  // buffering_paused_ is left alone, so a Resume during buffering still waits for the buffer.
  report_playing_ = false;
  state_.store(State::kPaused);
  return true;
}

bool GenericPlayer::Resume() {
  std::unique_lock<std::mutex> op = LockOp_();
  if (!op) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  State s = state_.load();
  if (s == State::kPlaying && !stopped_) return true;
  if (s != State::kPaused || stopped_) {
    LOG_ERROR("Invalid State, current %d", static_cast<int>(s));
    return false;
  }
  // While buffering, the pipeline stays paused until the buffer is full.
  report_playing_ = true;
  if (!buffering_paused_) {
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      report_playing_ = false;
      return false;
    }
  }
  // kPlaying even while buffering holds the pipeline: HandleBuffering_ restarts it only in this
  // state.
  state_.store(State::kPlaying);
  return true;
}

bool GenericPlayer::Seek(const uint64_t time_millisecond) {
  std::unique_lock<std::mutex> op = LockOp_();
  if (!op) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // One seek at a time: a single flag and target describe the seek under way, and ASYNC_DONE does
  // not say which seek it ends.
  if (!Playable(state_.load()) || stopped_ || seeking_) {
    LOG_ERROR("Invalid State, current %d%s", static_cast<int>(state_.load()),
              seeking_ ? " (seeking)" : "");
    return false;
  }
  // Keeps the conversion to nanoseconds within gint64. The limit is 9223372036854 ms; one more
  // would overflow once multiplied by 1000000.
  if (time_millisecond > static_cast<uint64_t>(G_MAXINT64 / GST_MSECOND)) {
    LOG_ERROR("seek position out of range");
    return false;
  }
  gint64 duration = 0;
  // With a duration of 60 s, 60000 ms is accepted and 60001 refused. If the duration is unknown,
  // as with live sources, the check is skipped and the pipeline decides.
  if (gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) && duration > 0 &&
      time_millisecond * GST_MSECOND > static_cast<uint64_t>(duration)) {
    LOG_ERROR("seek position %llu ms beyond the duration",
              static_cast<unsigned long long>(time_millisecond));
    return false;
  }
  if (!SendSeek_(rate_, static_cast<gint64>(time_millisecond * GST_MSECOND))) {
    LOG_ERROR("seek refused by the pipeline");
    return false;
  }
  // ASYNC_DONE cannot slip in before this: its handler needs mutex_, held since before the seek
  // was sent.
  seeking_ = true;
  seek_target_ms_ = time_millisecond;
  return true;
}

// The flush discards queued data so the jump takes effect at once, and the accurate flag asks for
// the exact position rather than a nearby keyframe. The stop position stays as it was.
bool GenericPlayer::SendSeek_(double rate, gint64 position) {
  return gst_element_seek(pipeline_, rate, GST_FORMAT_TIME,
                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                          GST_SEEK_TYPE_SET, position, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
}

bool GenericPlayer::SetPlaybackRate(const double rate) { return SetRate_(rate, nullptr); }

bool GenericPlayer::SetPlaybackRate(const double rate, ErrorType* error) {
  return SetRate_(rate, error);
}

// GStreamer changes speed through a seek, so this seeks to the current position at the new rate.
// seeking_ stays false, so the ASYNC_DONE that follows brings no OnSeekDone. Seek passes rate_ on,
// which keeps the speed across later jumps.
bool GenericPlayer::SetRate_(double rate, ErrorType* error) {
  std::unique_lock<std::mutex> op = LockOp_();
  if (!op) {
    if (error) *error = ErrorType::kInvalidOperation;
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto fail = [error](ErrorType e) {
    if (error) *error = e;
    return false;
  };
  // Reverse play depends on every demuxer's support; this player keeps to
  // forward rates it can honour everywhere.
  if (!std::isfinite(rate) || rate <= 0.0 || rate > 16.0) {
    LOG_ERROR("unsupported playback rate %f", rate);
    return fail(ErrorType::kInvalidParameter);
  }
  if (!Playable(state_.load()) || stopped_ || seeking_) {
    LOG_ERROR("Invalid State, current %d", static_cast<int>(state_.load()));
    return fail(ErrorType::kInvalidState);
  }
  // Setting the current rate again succeeds without a flush, which would interrupt playback for
  // nothing.
  if (rate != rate_) {
    gint64 position = 0;
    if (!gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position)) position = 0;
    if (!SendSeek_(rate, position)) {
      LOG_ERROR("rate change refused by the pipeline");
      return fail(ErrorType::kInvalidOperation);
    }
    rate_ = rate;
  }
  if (error) *error = ErrorType::kNone;
  return true;
}

bool GenericPlayer::Stop() {
  // The event thread cannot wait for itself.
  if (OnEventThread_()) {
    LOG_ERROR("Stop from a listener callback is not allowed");
    return false;
  }
  // Wake a synchronous prepare first: it holds op_mutex_ while it waits.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before waiting for op_mutex_, so operations that get in ahead of this one are already
    // refused.
    if (pipeline_) stopped_ = true;
  }
  prepare_cv_.notify_all();
  std::lock_guard<std::mutex> op(op_mutex_);
  return StopLocked_();
}

// The caller holds op_mutex_ but not mutex_, which the event thread may need in order to finish.
// Without a pipeline, or after an earlier Stop, it succeeds with nothing left to end.
bool GenericPlayer::StopLocked_() {
  GstElement* pipeline = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipeline = pipeline_;
    if (!pipeline) return true;
    stopped_ = true;
    preparing_ = false;
  }
  // READY and not NULL: on the way to NULL a pipeline sets its bus flushing, and the quit message
  // below would be dropped, leaving the wait without end.
  gst_element_set_state(pipeline, GST_STATE_READY);
  if (event_task_.valid()) {
    GstBus* bus = gst_element_get_bus(pipeline);
    // The bus is a queue, so messages posted earlier are still handled, with their callbacks,
    // before the thread sees this one.
    gst_bus_post(bus, gst_message_new_application(GST_OBJECT(pipeline),
                                                  gst_structure_new_empty(kQuitMessage)));
    gst_object_unref(bus);
    event_task_.wait();
    // Leaves the future invalid, so a Close after Stop does not wait for a thread that has already
    // ended.
    event_task_.get();
  }
  // Stored after the thread has ended, so a prepare finishing at the last moment cannot overwrite
  // it with kReady.
  state_.store(State::kIdle);
  LOG_INFO("stopped");
  return true;
}

bool GenericPlayer::Close() {
  if (OnEventThread_()) {
    LOG_ERROR("Close from a listener callback is not allowed");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pipeline_) stopped_ = true;
  }
  prepare_cv_.notify_all();
  std::lock_guard<std::mutex> op(op_mutex_);
  StopLocked_();
  CloseLocked_();
  return true;
}

// The caller holds op_mutex_ and has ended the event thread. Clearing pipeline_ under mutex_ first
// waits for a getter in the middle of a query and makes later ones fail, so nobody uses the
// pipeline during teardown.
void GenericPlayer::CloseLocked_() {
  GstElement* pipeline = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipeline = pipeline_;
    pipeline_ = nullptr;
  }
  // Heavy teardown outside the lock.
  if (pipeline) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
  state_.store(State::kNone);
}

// Takes no lock, so it answers at once, even during a blocking prepare or from a callback.
State GenericPlayer::GetState() { return state_.load(); }

// False, with the output untouched, before a prepare, after Stop, or when the stream has no known
// duration. Nanoseconds are cut to whole milliseconds: 1999999 gives 1.
bool GenericPlayer::GetDuration(int64_t* duration_in_milliseconds) {
  if (!duration_in_milliseconds) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  gint64 duration = 0;
  if (!pipeline_ || !Playable(state_.load()) ||
      !gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) || duration < 0) {
    return false;
  }
  *duration_in_milliseconds = duration / GST_MSECOND;
  return true;
}

bool GenericPlayer::GetPlayingTime(uint64_t* time_in_milliseconds) {
  if (!time_in_milliseconds) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pipeline_ || !Playable(state_.load())) return false;
  // Until a seek completes, its target is the position the host asked for.
  if (seeking_) {
    *time_in_milliseconds = seek_target_ms_;
    return true;
  }
  gint64 position = 0;
  if (!gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position) || position < 0) {
    return false;
  }
  *time_in_milliseconds = static_cast<uint64_t>(position / GST_MSECOND);
  return true;
}

// Maps 0..100 to playbin's linear factor, so 35 becomes 0.35. An open player is enough, and since
// a waiting Prepare releases mutex_, this works during one too.
bool GenericPlayer::SetVolume(int volume) {
  if (volume < 0 || volume > 100) {
    LOG_ERROR("volume %d outside 0..100", volume);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pipeline_) return false;
  g_object_set(pipeline_, "volume", volume / 100.0, nullptr);
  return true;
}

// Rounds instead of cutting: 0.29 * 100.0 is slightly below 29 in floating point and would come
// back as 28.
bool GenericPlayer::GetVolume(int* volume) {
  if (!volume) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pipeline_) return false;
  gdouble v = 0;
  g_object_get(pipeline_, "volume", &v, nullptr);
  *volume = static_cast<int>(std::lround(v * 100.0));
  return true;
}

bool GenericPlayer::SetAudioMute(bool is_mute) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pipeline_) return false;
  g_object_set(pipeline_, "mute", is_mute ? TRUE : FALSE, nullptr);
  return true;
}

// False also means that no pipeline is open, so the two cases look the same to the caller.
bool GenericPlayer::IsMuted() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pipeline_) return false;
  gboolean mute = FALSE;
  g_object_get(pipeline_, "mute", &mute, nullptr);
  return mute == TRUE;
}

}  // namespace generic
}  // namespace orvex
