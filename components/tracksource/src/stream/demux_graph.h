#ifndef TRACKSOURCE_SRC_STREAM_DEMUX_GRAPH_H_
#define TRACKSOURCE_SRC_STREAM_DEMUX_GRAPH_H_

// One GStreamer pipeline of a Demuxer:
//
//   appsrc (bytes) -> parsebin -> [h264parse/h265parse] -> appsink
//
// The elementary stream of the wanted type is linked to the appsink (H.264
// and H.265 through a parser that outputs Annex B access units with the
// parameter sets before every key frame); any other stream goes to a
// fakesink. A Demuxer replaces the whole graph on a flush, so one graph only
// ever sees the data of one epoch.
//
// Threads: Push/EndOfStream from the producer, TryPull from the output
// thread, Shutdown from anyone. GStreamer's threads only take the shared
// state's mutex for short field updates and the call of `wake` (which must
// only notify, and never take a lock held across HasError()).

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "orvex/track.h"

namespace orvex {
namespace stream {

class DemuxGraph {
 public:
  DemuxGraph(TrackType type, size_t max_input_bytes, std::function<void()> wake);
  ~DemuxGraph();  // Shutdown()
  DemuxGraph(const DemuxGraph&) = delete;
  DemuxGraph& operator=(const DemuxGraph&) = delete;

  // Creates the elements and sets the pipeline PLAYING. False (and Error()
  // says why) when an element is missing or the state change fails.
  bool Build();
  // NULL state: unblocks a blocked Push and TryPull; idempotent.
  void Shutdown();

  // Takes `buffer`. Blocks while the input queue is full.
  GstFlowReturn Push(GstBuffer* buffer);
  void EndOfStream();
  // A sample (caller owns it) or null after `timeout`, at EOS, or once shut
  // down.
  GstSample* TryPull(GstClockTime timeout);
  bool IsEos();
  uint64_t QueuedBytes();
  // The pssh boxes of the init segment (qtdemux's protection events on the
  // output), concatenated; null when there are none. Caller owns it.
  GstBuffer* ProtectionInitData();

  // The first error the pipeline reported. HasError() takes no lock (the
  // output thread asks under its own).
  bool HasError() const;
  std::string Error() const;

  // Where the media time of a sample is, known once the container's
  // demuxer is in place. Any thread.
  enum class Timing {
    kStreamTime,  // the stream time of its segment (qtdemux: edit lists applied)
    kBufferTime,  // the buffer timestamp (matroskademux: its segment's time restarts at 0)
    kSelfTimed,   // none (tsdemux counts from the first clock reference it sees)
  };
  Timing SampleTiming() const;

 private:
  // What GStreamer's callbacks touch. They own a reference each, because a
  // pipeline may be finalised after its DemuxGraph (GstBin finishes async
  // state changes on a pool thread that holds the last reference) and its
  // pad-removed signals and bus messages come then. A callback holds its
  // own copy of the reference (Of) while it runs.
  struct Shared;
  using SharedRef = std::shared_ptr<Shared>;
  static gpointer NewRef(const SharedRef& shared);
  static void FreeRef(gpointer data, GClosure* closure);
  static void FreeRefNotify(gpointer data);
  static SharedRef Of(gpointer data);

  static void OnPadAdded(GstElement* parsebin, GstPad* pad, gpointer data);
  static void OnPadRemoved(GstElement* parsebin, GstPad* pad, gpointer data);
  static void OnNoMorePads(GstElement* parsebin, gpointer data);
  static GstPadProbeReturn OnUnwantedEvent(GstPad* pad, GstPadProbeInfo* info, gpointer data);
  static void OnDeepElementAdded(GstBin* bin, GstBin* sub_bin, GstElement* element,
                                 gpointer data);
  static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer data);

  // Streaming thread: links `pad` to the appsink (converter first when
  // needed). False when the pad is not of the wanted type or one is linked.
  static bool LinkToSink(Shared& shared, GstPad* pad);
  static void LinkToFakesink(Shared& shared, GstPad* pad);

  const size_t max_input_bytes_;
  const SharedRef shared_;

  // Set in Build(), constant afterwards until the destructor.
  GstElement* pipeline_ = nullptr;
  GstElement* appsrc_ = nullptr;
  GstElement* appsink_ = nullptr;
};

}  // namespace stream
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_STREAM_DEMUX_GRAPH_H_
