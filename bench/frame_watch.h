#ifndef BENCH_FRAME_WATCH_H_
#define BENCH_FRAME_WATCH_H_

namespace bench {

// Sees, in this process, every raw video frame a sink has finished with
// (rendered, after its clock wait), through a GStreamer tracer hook, so a
// benchmark can tell which stream's frames are shown whatever player built
// the pipeline. Call Watch once after gst_init.
void WatchShownFrames();
// Width of the last video frame a sink finished; 0 before any or after Reset.
int LastShownWidth();
void ResetShownFrames();

}  // namespace bench

#endif  // BENCH_FRAME_WATCH_H_
