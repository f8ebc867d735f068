#ifndef DASHORVEX_THREAD_NAME_H_
#define DASHORVEX_THREAD_NAME_H_

namespace orvex {
namespace dthread {

// Names the calling thread, whatever name it inherited from its creator
// (Linux keeps 15 characters). For the player's own threads only: a thread
// of the application is never renamed.
void SetName(const char* name);

}  // namespace dthread
}  // namespace orvex

#endif  // DASHORVEX_THREAD_NAME_H_
