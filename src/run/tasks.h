// Background work: the rundown commands and the scan queue's drain run as
// tasks on their own threads, so that the request thread stays free.
#pragma once

#include <functional>

namespace tessavane {

// Runs `task` on a new worker thread. The task must own (or hold shared
// handles to) everything it touches; exceptions escaping it are swallowed.
// Throws std::system_error, having started nothing, when no thread can be made.
// Threads whose task has returned are joined by the next spawn_task,
// wait_for_tasks or the process's exit; any still running at exit are left
// to the process's end.
void spawn_task(std::function<void()> task);

// Blocks until every task started by spawn_task has returned and its thread
// has ended. For tests and orderly shutdown.
void wait_for_tasks();

}  // namespace tessavane
