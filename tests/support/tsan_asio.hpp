// Include in exactly one source file of a test executable that runs Asio on several threads.
//
// Asio releases its reference-counted objects (the type-erased executor that wraps a strand,
// among others) with a release decrement followed by an acquire fence. ThreadSanitizer does not
// model fences, so the delete after the last decrement is reported as racing with an earlier
// decrement on another thread. These suppressions cover exactly that pattern; every other race
// is still reported.
#pragma once

extern "C" const char* __tsan_default_suppressions() {
    return "race:boost::asio::detail::ref_count_down\n"
           "race:boost::asio::execution::detail::shared_target_executor\n";
}
