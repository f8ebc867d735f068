/*
 * Packages player events as message objects that are built in one place and run later. Each Make
 * function wraps a listener call in a lambda, stores it with userdata and the event's arguments,
 * and returns the message as a Base pointer that the caller owns. Execute passes the stored values
 * to the lambda, or does nothing when no callback was set. Error text, caption, metadata and
 * subtitle bytes are copied at construction, so the source buffers may go once the Make call
 * returns. The listener is captured as a plain pointer and has to stay alive until the message has
 * run.
 */
#include "dashorvex/dmsg.h"

#include <cstring>

namespace orvex {
namespace dmsg {

namespace {
// A copy of `size` bytes, plus `extra` zero bytes after them.
std::unique_ptr<char[]> CopyBytes(const char* bytes, size_t size, size_t extra) {
  // The trailing parentheses zero the whole array, which is what makes the `extra` bytes zero.
  // Three bytes with extra 1 give a four-byte block ending in zero; null `bytes` leave the whole
  // block zero, and the result is non-null even for length 0.
  std::unique_ptr<char[]> copy(new char[size + extra]());
  if (bytes != nullptr && size > 0) std::memcpy(copy.get(), bytes, size);
  return copy;
}
}  // namespace

void Simple::Execute() {
  if (callback) callback(userdata);
}

void Error::Execute() {
  if (callback) callback(error, userdata);
}

// Null text becomes an empty string: length 0 plus one extra byte leaves just the terminator, so
// the callback gets a readable C string either way. Inside the initialisers `text` is the
// parameter, not the member.
ErrorMsg::ErrorMsg(void* userdata, ErrorType error, const char* text, Callback callback)
    : Base(userdata),
      error(error),
      text(CopyBytes(text, text ? std::strlen(text) : 0, 1)),
      callback(std::move(callback)) {}

// The message keeps ownership of the text, so the pointer given to the callback is good only while
// this message exists.
void ErrorMsg::Execute() {
  if (callback) callback(error, text.get(), userdata);
}

// The follow-up runs after the callback has returned, on the same thread. Without a callback it is
// skipped too.
void Buffering::Execute() {
  if (!callback) return;
  callback(percent, userdata);
  if (follow_up) follow_up();
}

// Same order as Buffering: the callback first, then the follow-up, and neither if no callback is
// set.
void ResourceConflict::Execute() {
  if (!callback) return;
  callback(userdata);
  if (follow_up) follow_up();
}

// The handle and init data go out as plain pointers, so unlike the caption or metadata bytes they
// are not handed over to the receiver.
void DrmInitData::Execute() {
  if (callback) callback(drm_handle, length, init_data, track_type, userdata);
}

// A negative size is clamped to 0 for the copy, because as a size_t it would ask for a huge
// allocation. No terminator is added, so receivers have to go by the size.
ClosedCaption::ClosedCaption(void* userdata, const char* bytes, int size, Callback callback)
    : Base(userdata),
      data(CopyBytes(bytes, size > 0 ? size : 0, 0)),
      size(size),
      callback(std::move(callback)) {}

// Moves the bytes out, so a message is good for one run: a second Execute would pass a null
// pointer with the old size.
void ClosedCaption::Execute() {
  if (callback) callback(std::move(data), size, userdata);
}

// Allocates one zero byte past the data but does not count it: 5 bytes of metadata take a 6-byte
// block and are still reported as size 5.
MetadataUpdated::MetadataUpdated(void* userdata, const char* bytes, unsigned int size,
                                 Callback callback)
    : Base(userdata), data(CopyBytes(bytes, size, 1)), size(size), callback(std::move(callback)) {}

void MetadataUpdated::Execute() {
  if (callback) callback(std::move(data), size, userdata);
}

SubtitleData::SubtitleData(void* userdata, const char* bytes, int size,
                           SubtitleType subtitle_type, uint64_t duration,
                           SubtitleAttrListPtr attributes, Callback callback)
    : Base(userdata),
      data(CopyBytes(bytes, size > 0 ? size : 0, 0)),
      size(size),
      subtitle_type(subtitle_type),
      duration(duration),
      attributes(std::move(attributes)),
      callback(std::move(callback)) {}

// Both the bytes and the attribute list are moved to the callback, so this too is meant to run
// once.
void SubtitleData::Execute() {
  if (callback)
    callback(std::move(data), size, subtitle_type, duration, std::move(attributes), userdata);
}

std::unique_ptr<Base> MakeEos(EventListener* listener, void* userdata) {
  return std::make_unique<Simple>(userdata, [listener](void* ud) { listener->OnEos(ud); });
}

std::unique_ptr<Base> MakeSeekDone(EventListener* listener, void* userdata) {
  return std::make_unique<Simple>(userdata, [listener](void* ud) { listener->OnSeekDone(ud); });
}

std::unique_ptr<Base> MakeError(EventListener* listener, void* userdata, ErrorType error) {
  return std::make_unique<Error>(userdata, error, [listener](const ErrorType& e, void* ud) {
    listener->OnError(e, ud);
  });
}

std::unique_ptr<Base> MakeErrorMsg(EventListener* listener, void* userdata, ErrorType error,
                                   const char* text) {
  return std::make_unique<ErrorMsg>(
      userdata, error, text,
      [listener](const ErrorType& e, const char* t, void* ud) { listener->OnErrorMsg(e, t, ud); });
}

// `follow_up` may be empty; Execute tests it before calling.
std::unique_ptr<Base> MakeBuffering(EventListener* listener, void* userdata, int percent,
                                    std::function<void()> follow_up) {
  return std::make_unique<Buffering>(
      userdata, percent, [listener](int p, void* ud) { listener->OnBufferStatus(p, ud); },
      std::move(follow_up));
}

std::unique_ptr<Base> MakeResourceConflict(EventListener* listener, void* userdata,
                                           std::function<void()> follow_up) {
  return std::make_unique<ResourceConflict>(
      userdata, [listener](void* ud) { listener->OnResourceConflicted(ud); },
      std::move(follow_up));
}

std::unique_ptr<Base> MakeDrmInitData(EventListener* listener, void* userdata, int* drm_handle,
                                      unsigned int length, unsigned char* init_data,
                                      TrackType track_type) {
  return std::make_unique<DrmInitData>(
      userdata, drm_handle, length, init_data, track_type,
      [listener](int* h, unsigned int l, unsigned char* d, TrackType t, void* ud) {
        listener->OnDrmInitData(h, l, d, t, ud);
      });
}

std::unique_ptr<Base> MakeClosedCaption(EventListener* listener, void* userdata,
                                        const char* bytes, int size) {
  return std::make_unique<ClosedCaption>(
      userdata, bytes, size, [listener](std::unique_ptr<char[]> d, const int s, void* ud) {
        listener->OnClosedCaptionData(std::move(d), s, ud);
      });
}

std::unique_ptr<Base> MakeMetadataUpdated(EventListener* listener, void* userdata,
                                          const char* bytes, unsigned int size) {
  return std::make_unique<MetadataUpdated>(
      userdata, bytes, size,
      [listener](std::unique_ptr<char[]> d, const unsigned int s, void* ud) {
        listener->OnMetadataUpdated(std::move(d), s, ud);
      });
}

std::unique_ptr<Base> MakeSubtitleData(EventListener* listener, void* userdata,
                                       const char* bytes, int size, SubtitleType subtitle_type,
                                       uint64_t duration, SubtitleAttrListPtr attributes) {
  return std::make_unique<SubtitleData>(
      userdata, bytes, size, subtitle_type, duration, std::move(attributes),
      [listener](std::unique_ptr<char[]> d, const int s, const SubtitleType& t, const uint64_t du,
                 SubtitleAttrListPtr a, void* ud) {
        listener->OnSubtitleData(std::move(d), s, t, du, std::move(a), ud);
      });
}

}  // namespace dmsg
}  // namespace orvex
