#ifndef DASHORVEX_NEXT_SOURCE_H_
#define DASHORVEX_NEXT_SOURCE_H_

#include <memory>
#include <string>

#include "dashorvex/feeder.h"
#include "tracksource/tracksource.h"

namespace orvex {

// The source and feeder OpenNext makes for the URI that follows the current
// stream, beside the current ones.
// Threads: the URI is set on the application's thread by OpenNext; Make runs
// in OpenNext's event under the state lock, Destroy there and in Close's
// teardown, which the state machine serialises: no lock of its own.
class DNextSource {
 public:
  DNextSource() = default;
  ~DNextSource() { Destroy(); }
  DNextSource(const DNextSource&) = delete;
  DNextSource& operator=(const DNextSource&) = delete;

  void SetUri(const std::string& uri) { uri_ = uri; }
  const std::string& Uri() const { return uri_; }
  // A new source and feeder, reporting to `listener`, in place of any
  // earlier ones; false when the source cannot be made.
  bool Make(TrackSource::EventListener* listener);
  // Source first: it feeds the feeder.
  void Destroy();

 private:
  std::string uri_;
  TrackSource::Ptr source_;
  std::unique_ptr<DFeeder> feeder_;
};

}  // namespace orvex

#endif  // DASHORVEX_NEXT_SOURCE_H_
