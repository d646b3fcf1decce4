// Starting and stopping a streaming session: one relay connection task and four pumps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "backend/app_handle.hpp"
#include "backend/app_state.hpp"

namespace depthdeck {

// Stops any running session, resets the book, statistics and company information, starts the
// relay task and the pumps for `symbol` (already trimmed, upper-cased, non-empty), emits
// "connection-status" true, sets the title and restarts the LULD feed when enabled.
asio::awaitable<void> connect_inner(std::shared_ptr<AppHandle> app,
                                    std::shared_ptr<AppState> state, std::string symbol);

// Like connect_inner for the replay of the run (state->replay, after start_replay read it): the
// replay task takes the relay task's place, the pumps draw through the replay's gate, nothing
// connects to the network. Drawing starts at `catch_up_to_ns` of the recording (from its start
// when that is before the first entry).
asio::awaitable<void> connect_replay(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                     std::string symbol, std::int64_t catch_up_to_ns);

// Signals the session to stop, cancels and awaits the pumps, stops the LULD task, clears
// connected, total_volume and vwap.
asio::awaitable<void> disconnect_inner(std::shared_ptr<AppState> state);

// Stops the session for the end of the process: after a session start in progress, as
// disconnect_inner does (the relay and LULD connections note their close in the recording).
asio::awaitable<void> end_session(std::shared_ptr<AppState> state);

}  // namespace depthdeck
