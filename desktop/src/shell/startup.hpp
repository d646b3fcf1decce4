// The desktop program's entry: log sink, command line, settings, the runtime, the window and its
// event loop, and the start-up hook that creates the shared state and auto-connects.
// Thread-safety: call once, from the process's main thread.
#pragma once

namespace depthdeck::shell {

// Runs the application until its window closes, then ends the process (status 0). Returns only
// for "--help" (0); a window that cannot be built ends the process with a fatal error (1).
int run(int argc, char** argv);

}  // namespace depthdeck::shell
