// Strands for tasks (private to the networking code).
#pragma once

#include "depthdeck/runtime.hpp"

namespace depthdeck {

// A new strand of `executor`. For the io_context and thread_pool executors the strand is made of
// the concrete executor type, so that it fits inside an Executor without a heap allocation at
// every copy (a strand of the type-erased executor does not).
Executor make_task_strand(const Executor& executor);
// True when `executor` is a strand (of the kinds make_task_strand makes) running in this thread.
bool running_on_strand(const Executor& executor);
// `executor` itself when it is a strand, otherwise a new strand of it.
Executor strand_of(const Executor& executor);

}  // namespace depthdeck
