// How a presentation thread ends and is joined, where the platform's loader makes a difference.
//
// A module that the system unloads runs its teardown inside the loader. On Windows the loader lock
// is held then, and every thread that ends takes that lock on its way out: a presentation thread
// still running at that moment could never end, and joining it would wait forever. So on Windows
// the module says when it is being unloaded; a thread that leaves its loop after that parks at
// once, holding no lock of any kind, and the join ends it there. Everywhere else, and on Windows
// outside an unload, a thread returns and is joined as usual.
#pragma once

#include <atomic>
#include <thread>

namespace vek::gpu::detail {

// [control thread, from the module's unload teardown] The system's loader is unloading the module.
void BeginModuleUnload();

// [presentation thread] The thread procedure's last call, after `thread_ended` is set.
void FinishPresentThread();

// [control thread; blocks until the thread has ended] Joins a thread that was asked to stop;
// `thread_ended` is what its procedure sets when the loop has returned. Throws as
// std::jthread::join does.
void JoinPresentThread(std::jthread& thread, const std::atomic<bool>& thread_ended);

}  // namespace vek::gpu::detail
