#ifndef DASHORVEX_RENDERER_LISTENER_H_
#define DASHORVEX_RENDERER_LISTENER_H_

#include <cstdint>
#include <list>
#include <memory>

#include "dashorvex/listener_context.h"
#include "orvexcore/trackrenderer_adapter.h"

namespace orvex {

// Receives the renderer's reports on the renderer's threads. The only source
// of the application's end of stream and (outside prebuffer mode) seek done.
// Reaches the player only through its context, which outlives it.
class DRendererEventListener : public TrackRendererAdapter::EventListener {
 public:
  using TaskId = DTaskSet::TaskId;

  explicit DRendererEventListener(const DListenerContext& context) : ctx_(context) {}
  ~DRendererEventListener() override = default;
  DRendererEventListener(const DRendererEventListener&) = delete;
  DRendererEventListener& operator=(const DRendererEventListener&) = delete;

  void OnError(const ErrorType& error_code) override;
  void OnErrorMsg(const ErrorType& error_code, char* error_msg) override;
  void OnResourceConflicted() override;
  void OnSeekDone() override;
  void OnEos() override;
  void OnSubtitleData(const DecoderInputBuffer::Ptr& buf, const SubtitleType& type) override;
  void OnSubtitleData(const char* data, const int size, const SubtitleType& type,
                      const uint64_t duration,
                      std::unique_ptr<std::list<SubtitleAttr>> attr_list) override;
  void OnClosedCaptionData(const char* data, const int size) override;
  void OnDrmInitData(int* drmhandle, unsigned int len, unsigned char* psshdata,
                     TrackType type) override;
  void OnMultiviewStartVideo() override;
  void OnMultiviewStopVideo() override;
  void OnMetadataUpdated(const char* data, const unsigned int size) override;

 private:
  const DListenerContext& ctx_;
};

}  // namespace orvex

#endif  // DASHORVEX_RENDERER_LISTENER_H_
