#ifndef DASHORVEX_STATE_DEVENT_H_
#define DASHORVEX_STATE_DEVENT_H_

#include <cstring>
#include <functional>
#include <utility>

namespace orvex {
namespace devent {

// Work carried by an event. The machine runs it as the transition's guard, so
// the work and the state change succeed or fail together. Empty = accept.
using Operation = std::function<bool()>;

// Which concrete event an Event is; lets the manager hand the right type to
// the machine without exposing the machine in its header.
enum class Kind : int {
  kOpen,
  kClose,
  kStart,
  kStop,
  kPrepareSource,
  kPrepareRenderer,
  kRestore,
  kPause,
  kResume,
  kStopSource,
  kInitializeSource,
  kSeek,
  kSelectTrack,
  kOpenNextURL,
  kSwitchSource,
  kCancelNext,
  kPrepareNextSource,
};

class Event {
 public:
  static constexpr std::size_t kNameSize = 20;

  // Virtual: an event may be owned through an Event pointer.
  virtual ~Event() = default;
  Event(const Event&) = default;
  Event(Event&&) = default;
  Event& operator=(const Event&) = default;
  Event& operator=(Event&&) = default;

  Kind kind() const { return kind_; }
  const char* name() const { return name_; }

  Operation op;

 protected:
  Event(Kind kind, const char* name, Operation operation) : op(std::move(operation)), kind_(kind) {
    // NUL padded; at most kNameSize - 1 characters are kept.
    std::memset(name_, 0, sizeof(name_));
    std::strncpy(name_, name, kNameSize - 1);
  }

 private:
  Kind kind_;
  char name_[kNameSize];
};

#define ORVEX_DEVENT_(Type, text)                                                                  \
  class Type final : public Event {                                                                \
   public:                                                                                         \
    static constexpr const char* kName = text;                                                     \
    explicit Type(Operation operation = {}) : Event(Kind::k##Type, kName, std::move(operation)) {} \
  };                                                                                               \
  inline const Type k##Type##Event{};

ORVEX_DEVENT_(Open, "open")
ORVEX_DEVENT_(Close, "close")
ORVEX_DEVENT_(Start, "start")
ORVEX_DEVENT_(Stop, "stop")
ORVEX_DEVENT_(PrepareSource, "preparesource")
ORVEX_DEVENT_(PrepareRenderer, "preparerenderer")
ORVEX_DEVENT_(Restore, "restore")
ORVEX_DEVENT_(Pause, "pause")
ORVEX_DEVENT_(Resume, "resume")
ORVEX_DEVENT_(InitializeSource, "initializesource")
ORVEX_DEVENT_(Seek, "seek")
ORVEX_DEVENT_(SelectTrack, "selecttrack")
ORVEX_DEVENT_(OpenNextURL, "opennexturl")
ORVEX_DEVENT_(SwitchSource, "switchsource")
ORVEX_DEVENT_(CancelNext, "cancelnext")
ORVEX_DEVENT_(PrepareNextSource, "preparenextsource")

#undef ORVEX_DEVENT_

// Stopping a source is two pieces of work: `stop_op` runs before the state
// lock is taken (so it can interrupt an operation holding the lock), `op` runs
// as the guard like every other event's.
class StopSource final : public Event {
 public:
  static constexpr const char* kName = "stopsource";
  explicit StopSource(Operation operation = {}, Operation stop_operation = {})
      : Event(Kind::kStopSource, kName, std::move(operation)), stop_op(std::move(stop_operation)) {}

  Operation stop_op;
};
inline const StopSource kStopSourceEvent{};

}  // namespace devent
}  // namespace orvex

#endif  // DASHORVEX_STATE_DEVENT_H_
