// The relay simulator's server: one listening socket on which it serves the relay WebSocket
// ("/api/ws/l2"), the LULD WebSocket ("/api/ws/luld") and the plain HTTP control interface
// ("/control/..."), over TCP or TLS. Runs one io_context on the calling thread.
#pragma once

#include "options.hpp"

namespace depthdeck::relay_sim {

// Listens as `options` say, writes the port file and serves until SIGINT or SIGTERM.
// Returns the process exit code (0 after a signal, 1 when it cannot listen or load the TLS files).
int run_server(const Options& options);

}  // namespace depthdeck::relay_sim
