// Starting and stopping a streaming session: one relay connection task and four pumps.
#pragma once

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

// Signals the session to stop, cancels and awaits the pumps, stops the LULD task, clears
// connected, total_volume and vwap.
asio::awaitable<void> disconnect_inner(std::shared_ptr<AppState> state);

}  // namespace depthdeck
