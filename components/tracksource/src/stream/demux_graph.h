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
// thread, Shutdown from anyone. GStreamer's streaming threads only take
// mutex_ for short field updates and then call `wake` (which must not block
// for long either).

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstddef>
#include <functional>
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

  // The first error the pipeline reported, empty when none.
  bool HasError() const;
  std::string Error() const;

 private:
  static void OnPadAdded(GstElement* parsebin, GstPad* pad, gpointer data);
  static void OnPadRemoved(GstElement* parsebin, GstPad* pad, gpointer data);
  static void OnNoMorePads(GstElement* parsebin, gpointer data);
  static GstPadProbeReturn OnUnwantedEvent(GstPad* pad, GstPadProbeInfo* info, gpointer data);
  static void OnDeepElementAdded(GstBin* bin, GstBin* sub_bin, GstElement* element,
                                 gpointer data);
  static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer data);

  // Streaming thread: links `pad` to the appsink (converter first when
  // needed). False when the pad is not of the wanted type or one is linked.
  bool LinkToSink(GstPad* pad);
  void LinkToFakesink(GstPad* pad);
  void SetError(const std::string& error);

  const TrackType type_;
  const size_t max_input_bytes_;
  const std::function<void()> wake_;

  // Set in Build(), constant afterwards until the destructor.
  GstElement* pipeline_ = nullptr;
  GstElement* appsrc_ = nullptr;
  GstElement* appsink_ = nullptr;

  mutable std::mutex mutex_;
  std::string error_;
  bool shut_down_ = false;
  GstPad* linked_pad_ = nullptr;  // the parsebin pad feeding the appsink (not owned)
  GstElement* converter_ = nullptr;
  bool wanted_seen_ = false;
};

}  // namespace stream
}  // namespace orvex

#endif  // TRACKSOURCE_SRC_STREAM_DEMUX_GRAPH_H_
