#ifndef DASHORVEX_DMSG_H_
#define DASHORVEX_DMSG_H_

#include <boost/core/noncopyable.hpp>

#include <cstdint>
#include <functional>
#include <memory>

#include "orvex/eventlistener.h"
#include "orvex/track.h"
#include "orvex/types/error.h"

namespace orvex {
namespace dmsg {

// A report queued for the message thread. The queue owns it until the
// message thread has executed it; executing calls one listener callback with
// the user data captured at creation. An empty callback makes Execute() a
// no-op (for Buffering and ResourceConflict the follow-up is skipped too).
class Base : private boost::noncopyable {
 public:
  explicit Base(void* userdata) : userdata(userdata) {}
  virtual ~Base() = default;
  virtual void Execute() = 0;

  void* const userdata;
};

// OnEos or OnSeekDone.
class Simple : public Base {
 public:
  using Callback = std::function<void(void*)>;
  Simple(void* userdata, Callback callback) : Base(userdata), callback(std::move(callback)) {}
  void Execute() override;

  Callback callback;
};

class Error : public Base {
 public:
  using Callback = std::function<void(const ErrorType&, void*)>;
  Error(void* userdata, ErrorType error, Callback callback)
      : Base(userdata), error(error), callback(std::move(callback)) {}
  void Execute() override;

  const ErrorType error;
  Callback callback;
};

// The text is copied in, NUL-terminated, and stays owned by the message: it
// is valid only while the callback runs.
class ErrorMsg : public Base {
 public:
  using Callback = std::function<void(const ErrorType&, const char*, void*)>;
  ErrorMsg(void* userdata, ErrorType error, const char* text, Callback callback);
  void Execute() override;

  const ErrorType error;
  std::unique_ptr<char[]> text;
  Callback callback;
};

// The follow-up (the player's buffering reaction) runs after the callback.
class Buffering : public Base {
 public:
  using Callback = std::function<void(int, void*)>;
  Buffering(void* userdata, int percent, Callback callback, std::function<void()> follow_up)
      : Base(userdata),
        percent(percent),
        callback(std::move(callback)),
        follow_up(std::move(follow_up)) {}
  void Execute() override;

  const int percent;
  Callback callback;
  std::function<void()> follow_up;
};

class ResourceConflict : public Base {
 public:
  using Callback = std::function<void(void*)>;
  ResourceConflict(void* userdata, Callback callback, std::function<void()> follow_up)
      : Base(userdata), callback(std::move(callback)), follow_up(std::move(follow_up)) {}
  void Execute() override;

  Callback callback;
  std::function<void()> follow_up;
};

// The pointers are passed on as reported: neither owned nor copied.
class DrmInitData : public Base {
 public:
  using Callback = std::function<void(int*, unsigned int, unsigned char*, TrackType, void*)>;
  DrmInitData(void* userdata, int* drm_handle, unsigned int length, unsigned char* init_data,
              TrackType track_type, Callback callback)
      : Base(userdata),
        drm_handle(drm_handle),
        length(length),
        init_data(init_data),
        track_type(track_type),
        callback(std::move(callback)) {}
  void Execute() override;

  int* const drm_handle;
  const unsigned int length;
  unsigned char* const init_data;
  const TrackType track_type;
  Callback callback;
};

// Exactly `size` bytes are copied in (no terminator); the listener takes them.
class ClosedCaption : public Base {
 public:
  using Callback = std::function<void(std::unique_ptr<char[]>, const int, void*)>;
  ClosedCaption(void* userdata, const char* bytes, int size, Callback callback);
  void Execute() override;

  std::unique_ptr<char[]> data;
  const int size;
  Callback callback;
};

// `size` bytes plus one NUL that `size` does not count.
class MetadataUpdated : public Base {
 public:
  using Callback = std::function<void(std::unique_ptr<char[]>, const unsigned int, void*)>;
  MetadataUpdated(void* userdata, const char* bytes, unsigned int size, Callback callback);
  void Execute() override;

  std::unique_ptr<char[]> data;
  const unsigned int size;
  Callback callback;
};

// Exactly `size` bytes (no terminator); the attribute list moves in.
class SubtitleData : public Base {
 public:
  using Callback = std::function<void(std::unique_ptr<char[]>, const int, const SubtitleType&,
                                      const uint64_t, SubtitleAttrListPtr, void*)>;
  SubtitleData(void* userdata, const char* bytes, int size, SubtitleType subtitle_type,
               uint64_t duration, SubtitleAttrListPtr attributes, Callback callback);
  void Execute() override;

  std::unique_ptr<char[]> data;
  const int size;
  const SubtitleType subtitle_type;
  const uint64_t duration;
  SubtitleAttrListPtr attributes;
  Callback callback;
};

// Builders that bind the callback to `listener` (must not be null) and its
// matching EventListener operation.
std::unique_ptr<Base> MakeEos(EventListener* listener, void* userdata);
std::unique_ptr<Base> MakeSeekDone(EventListener* listener, void* userdata);
std::unique_ptr<Base> MakeError(EventListener* listener, void* userdata, ErrorType error);
std::unique_ptr<Base> MakeErrorMsg(EventListener* listener, void* userdata, ErrorType error,
                                   const char* text);
std::unique_ptr<Base> MakeBuffering(EventListener* listener, void* userdata, int percent,
                                    std::function<void()> follow_up);
std::unique_ptr<Base> MakeResourceConflict(EventListener* listener, void* userdata,
                                           std::function<void()> follow_up);
std::unique_ptr<Base> MakeDrmInitData(EventListener* listener, void* userdata, int* drm_handle,
                                      unsigned int length, unsigned char* init_data,
                                      TrackType track_type);
std::unique_ptr<Base> MakeClosedCaption(EventListener* listener, void* userdata,
                                        const char* bytes, int size);
std::unique_ptr<Base> MakeMetadataUpdated(EventListener* listener, void* userdata,
                                          const char* bytes, unsigned int size);
std::unique_ptr<Base> MakeSubtitleData(EventListener* listener, void* userdata,
                                       const char* bytes, int size, SubtitleType subtitle_type,
                                       uint64_t duration, SubtitleAttrListPtr attributes);

}  // namespace dmsg
}  // namespace orvex

#endif  // DASHORVEX_DMSG_H_
