#ifndef DASHORVEX_RENDERER_LISTENER_H_
#define DASHORVEX_RENDERER_LISTENER_H_

#include <cstdint>
#include <list>
#include <memory>

#include "dashorvex/dashorvex.h"
#include "orvexcore/trackrenderer_adapter.h"

namespace orvex {

// Receives the renderer's reports on the renderer's threads. The only source
// of the application's end of stream and (outside prebuffer mode) seek done.
// Holds only a pointer back to its player, which outlives it.
class DashPlayer::TrackRendererEventListener : public TrackRendererAdapter::EventListener {
 public:
  explicit TrackRendererEventListener(DashPlayer* handler) : handler_(handler) {}
  ~TrackRendererEventListener() override = default;
  TrackRendererEventListener(const TrackRendererEventListener&) = delete;
  TrackRendererEventListener& operator=(const TrackRendererEventListener&) = delete;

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
  DashPlayer* const handler_;
};

}  // namespace orvex

#endif  // DASHORVEX_RENDERER_LISTENER_H_
