// Presentation threads on POSIX systems end and are joined as usual, also at unload: dlclose does
// not keep a thread from ending.
#include "graphics/present_thread_end.h"

namespace vek::gpu::detail {

void BeginModuleUnload() {}

void FinishPresentThread() {}

void EndParkedThread(pthread_t /*thread*/, const std::atomic<bool>& /*thread_ended*/) {}

}  // namespace vek::gpu::detail
