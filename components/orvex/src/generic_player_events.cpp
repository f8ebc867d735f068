// The event thread: turns the pipeline's bus messages into state changes and
// listener callbacks, one message at a time and in bus order.
#include <string>

#include "generic_player.h"
#include "orvexcore/performance_checker.h"
#include "platform/log.h"

namespace orvex {
namespace generic {

namespace {

// Error codes are numbered separately in each domain, so the domain has to be matched before the
// code means anything. remote selects between network and file errors: a resource that is not
// found gives kConnectionFailed for an http source but kNoSuchFile for a local one.
ErrorType MapError(const GError* err, bool remote) {
  if (err->domain == GST_RESOURCE_ERROR) {
    switch (err->code) {
      case GST_RESOURCE_ERROR_NOT_FOUND:
        return remote ? ErrorType::kConnectionFailed : ErrorType::kNoSuchFile;
      case GST_RESOURCE_ERROR_OPEN_READ:
      case GST_RESOURCE_ERROR_READ:
      case GST_RESOURCE_ERROR_SEEK:
        return remote ? ErrorType::kConnectionFailed : ErrorType::kNoSuchFile;
      case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
        return ErrorType::kPermissionDenied;
      case GST_RESOURCE_ERROR_NO_SPACE_LEFT:
        return ErrorType::kFileNoSpaceOnDevice;
      default:
        return remote ? ErrorType::kNetworkError : ErrorType::kUnknown;
    }
  }
  if (err->domain == GST_STREAM_ERROR) {
    switch (err->code) {
      case GST_STREAM_ERROR_TYPE_NOT_FOUND:
      case GST_STREAM_ERROR_WRONG_TYPE:
      case GST_STREAM_ERROR_DEMUX:
      case GST_STREAM_ERROR_FORMAT:
        return ErrorType::kNotSupportedFile;
      case GST_STREAM_ERROR_CODEC_NOT_FOUND:
      case GST_STREAM_ERROR_DECODE:
        return ErrorType::kNotSupportedFormat;
      case GST_STREAM_ERROR_DECRYPT:
      case GST_STREAM_ERROR_DECRYPT_NOKEY:
        return ErrorType::kDrmNoLicense;
      default:
        return ErrorType::kUnknown;
    }
  }
  // A missing plugin usually means there is no decoder, hence the same result as for
  // CODEC_NOT_FOUND.
  if (err->domain == GST_CORE_ERROR && err->code == GST_CORE_ERROR_MISSING_PLUGIN) {
    return ErrorType::kNotSupportedFormat;
  }
  return ErrorType::kUnknown;
}

}  // namespace

// Runs from Open until the quit message and owns the bus reference it was given. Callbacks are
// made from inside HandleMessage_, so a slow listener delays the messages behind it, including the
// one that ends the thread.
void GenericPlayer::EventTask_(GstBus* bus) {
  performance_checker::MarkPthreadName("GenericEvent_");
  event_thread_id_.store(std::this_thread::get_id());
  for (;;) {
    // Waits without a time limit, so StopLocked_ has to post the quit message to get the thread
    // back.
    GstMessage* msg = gst_bus_timed_pop(bus, GST_CLOCK_TIME_NONE);
    if (!msg) continue;
    bool more = HandleMessage_(msg);
    gst_message_unref(msg);
    if (!more) break;
  }
  // The system may give this id to a later thread, which OnEventThread_ would then take for the
  // event thread.
  event_thread_id_.store(std::thread::id());
  gst_object_unref(bus);
}

// Runs on the event thread without mutex_. Each case copies what it needs under the lock and
// releases it before calling the listener, because a callback may call methods that take mutex_
// themselves.
bool GenericPlayer::HandleMessage_(GstMessage* msg) {
  EventListener::UserData data = nullptr;
  EventListener* listener = Listener_(&data);
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_APPLICATION: {
      const GstStructure* s = gst_message_get_structure(msg);
      if (s && gst_structure_has_name(s, kQuitMessage)) return false;
      if (s && gst_structure_has_name(s, kPreparedMessage)) FinishPrepare_();
      if (s && gst_structure_has_name(s, kPrepareFailedMessage)) {
        bool report = false;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // If the pipeline posted an error first, HandleError_ has already reported the failure
          // and cleared preparing_, so the listener hears it once. Stop clears it too. No notify
          // is needed, since only PrepareAsync posts this message and nobody is waiting.
          report = preparing_;  // not yet settled by an error message
          preparing_ = false;
          if (report) prepare_outcome_ = PrepareOutcome::kFailed;
        }
        if (report && listener) listener->OnPrepareDone(false, data);
      }
      return true;
    }
    case GST_MESSAGE_ERROR:
      HandleError_(msg);
      break;
    case GST_MESSAGE_EOS:
      LOG_INFO("end of stream");
      // state_ is not changed at the end, so the host can still seek back and must call Stop or
      // Close itself.
      if (listener) listener->OnEos(data);
      break;
    case GST_MESSAGE_ASYNC_DONE: {
      bool seek_done = false;
      bool prepared = false;
      {
        // ASYNC_DONE ends a prepare, a seek or a rate change. The flags tell which; after a rate
        // change neither is set and nothing is reported.
        std::lock_guard<std::mutex> lock(mutex_);
        prepared = preparing_;
        // Seeks are accepted only once prepared, so the first preroll after
        // one ends it (bins renumber their messages: no seqnum to match).
        if (seeking_ && !prepared) {
          seeking_ = false;
          seek_done = true;
        }
      }
      // Called without the lock, since it takes mutex_ itself and checks preparing_ again in case
      // Stop came in between.
      if (prepared) FinishPrepare_();
      if (seek_done) {
        LOG_INFO("seek done");
        if (listener) listener->OnSeekDone(data);
      }
      break;
    }
    case GST_MESSAGE_STATE_CHANGED:
      HandleStateChanged_(msg);
      break;
    case GST_MESSAGE_BUFFERING:
      HandleBuffering_(msg);
      break;
    default:
      break;
  }
  return true;
}

// Settles the shared state first, then wakes a waiting Prepare, and calls the listener last.
// state_ is left as it was, so after an error it is up to the host to stop or close.
void GenericPlayer::HandleError_(GstMessage* msg) {
  GError* err = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(msg, &err, &debug);
  // The name under the object's lock: elements may still be renamed.
  gchar* source = GST_MESSAGE_SRC(msg) ? gst_object_get_name(GST_MESSAGE_SRC(msg)) : nullptr;
  LOG_ERROR("pipeline error from %s: %s (%s)", source ? source : "?", err ? err->message : "?",
            debug ? debug : "");
  g_free(source);

  bool first = false;
  bool failed_prepare = false;
  bool report_prepare = false;
  bool remote = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first = !error_reported_;
    error_reported_ = true;
    if (preparing_) {
      failed_prepare = true;
      report_prepare = prepare_async_;
      preparing_ = false;
      prepare_outcome_ = PrepareOutcome::kFailed;
    }
    // A URI that does not start with file: counts as remote, and no URI counts as local. The
    // property read returns a copy, to be freed here.
    if (pipeline_) {
      gchar* uri = nullptr;
      g_object_get(pipeline_, "current-uri", &uri, nullptr);
      remote = uri && !g_str_has_prefix(uri, "file:");
      g_free(uri);
    }
  }
  if (failed_prepare) prepare_cv_.notify_all();

  ErrorType code = err ? MapError(err, remote) : ErrorType::kUnknown;
  // Copied because the error is freed before the listener gets the text.
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  g_free(debug);

  EventListener::UserData data = nullptr;
  EventListener* listener = Listener_(&data);
  if (!listener) return;
  // GStreamer often posts a cascade of errors for one fault; the first one
  // names the cause.
  if (first) {
    listener->OnError(code, data);
    listener->OnErrorMsg(code, text.c_str(), data);
  }
  // Does not depend on first: a prepare that fails after an earlier error still gets its answer. A
  // blocking Prepare returns false instead.
  if (report_prepare) listener->OnPrepareDone(false, data);
}

// Reached from ASYNC_DONE or from the message PrepareStart_ posts when there is nothing to
// preroll. prepare_async_ is not consulted, so a blocking Prepare that succeeds also produces
// OnPrepareDone(true).
void GenericPlayer::FinishPrepare_() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!preparing_) return;  // already settled, or stopped meanwhile
    preparing_ = false;
    prepare_outcome_ = PrepareOutcome::kDone;
    // Set before the wakeup and the callback, so a Start() made after either finds kReady.
    state_.store(State::kReady);
  }
  prepare_cv_.notify_all();
  LOG_INFO("prepared");
  EventListener::UserData data = nullptr;
  if (EventListener* listener = Listener_(&data)) listener->OnPrepareDone(true, data);
}

// Every element inside playbin posts its own state changes on this bus, so the source is compared
// with the pipeline. state_ is not touched: the public methods have already set it.
void GenericPlayer::HandleStateChanged_(GstMessage* msg) {
  GstState old_state, new_state, pending;
  gst_message_parse_state_changed(msg, &old_state, &new_state, &pending);
  if (new_state != GST_STATE_PLAYING) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Internal flushes (seeks, rate changes, buffering) pass through PLAYING
    // again; only the change the host asked for is reported.
    if (GST_MESSAGE_SRC(msg) != GST_OBJECT(pipeline_) || !report_playing_) return;
    report_playing_ = false;
  }
  LOG_INFO("playing");
  EventListener::UserData data = nullptr;
  if (EventListener* listener = Listener_(&data)) listener->OnStateChangedToPlaying(data);
}

// While playing, percentages of 40, 70 and 100 pause at 40, do nothing at 70 and play again at
// 100. state_ stays kPlaying throughout, so the host learns of the hold only through
// OnBufferStatus.
void GenericPlayer::HandleBuffering_(GstMessage* msg) {
  gint percent = 0;
  gst_message_parse_buffering(msg, &percent);
  {
    // Network sources: hold playback while the buffer refills, as playbin
    // expects of its application.
    std::lock_guard<std::mutex> lock(mutex_);
    // Without the stopped_ test, a late message could restart a pipeline that Stop is taking down.
    if (pipeline_ && state_.load() == State::kPlaying && !stopped_) {
      if (percent < 100 && !buffering_paused_) {
        buffering_paused_ = true;
        gst_element_set_state(pipeline_, GST_STATE_PAUSED);
      } else if (percent >= 100 && buffering_paused_) {
        buffering_paused_ = false;
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
      }
    } else if (percent >= 100) {
      // The host paused during buffering and the buffer is now full, so the next Resume may start
      // the pipeline directly.
      buffering_paused_ = false;
    }
  }
  EventListener::UserData data = nullptr;
  EventListener* listener = Listener_(&data);
  if (listener) listener->OnBufferStatus(percent, data);
}

}  // namespace generic
}  // namespace orvex
