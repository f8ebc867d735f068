#ifndef DASHORVEX_PLUGIN_PRELOAD_H_
#define DASHORVEX_PLUGIN_PRELOAD_H_

namespace orvex {

// Loads, once per process and on a thread of its own, the GStreamer plugins
// a DASH playback needs (demuxer, the decoders of H.264, H.265 and AAC,
// converters, sinks). Loading the decoder plugin alone costs a cold start
// over 100 ms; done when the first player is created, an application that
// creates its player before the user presses play starts warm. The first
// call starts the thread and returns at once; the thread is joined at
// process exit.
void PreloadPlugins();

}  // namespace orvex

#endif  // DASHORVEX_PLUGIN_PRELOAD_H_
