// Keeps exactly one read outstanding on a WebSocket connection and hands each result over a
// one-slot channel. The owner races that channel (never the read itself) against its stop signal
// or a timer: cancelling a websocket read is terminal and would break the stream.
// Thread-safety: create it from the coroutine that owns the connection. The reader runs on a
// strand nested in the owner's, so its reads never overlap the owner's writes in time.
// Dropping the reader cancels the pending read; do so only when giving up the connection.
#pragma once

#include <boost/system/error_code.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "depthdeck/runtime.hpp"
#include "depthdeck/ws_connection.hpp"

namespace depthdeck {

class FrameReader {
public:
    // One read's outcome: a frame, or the error that ended the stream (nothing follows it).
    struct Result {
        boost::system::error_code ec;
        WsFrame frame;
    };

    // Starts reading `connection` on a strand nested in `owner` (the caller's executor).
    FrameReader(Executor owner, std::shared_ptr<WsConnection> connection);
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;
    ~FrameReader();

    // Results in arrival order; ends (receives nothing) only if the reader was stopped.
    ChannelReceiver<Result>& results() { return results_; }

private:
    FrameReader(Executor owner, std::shared_ptr<WsConnection> connection,
                std::pair<ChannelSender<Result>, ChannelReceiver<Result>> channel);

    ChannelReceiver<Result> results_;
    std::optional<TaskHandle> task_;
};

}  // namespace depthdeck
