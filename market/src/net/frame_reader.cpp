/*
 * Runs one coroutine that reads frames from a connection and sends each result, errors included,
 * into a channel whose receiving end the reader keeps. The coroutine ends after the first failed
 * read, which is still sent, or once a send is not delivered.
 */
#include "depthdeck/frame_reader.hpp"

#include <utility>

namespace depthdeck {
namespace {

asio::awaitable<void> read_frames(std::shared_ptr<WsConnection> connection,
                                  ChannelSender<FrameReader::Result> results) {
    for (;;) {
        FrameReader::Result result;
        result.ec = co_await connection->read(result.frame);
        // Noted before the move below, because `result` must not be read after it.
        const bool ended = static_cast<bool>(result.ec);
        const bool delivered = co_await results.send(std::move(result));
        if (!delivered || ended) co_return;
    }
}

}  // namespace

FrameReader::FrameReader(Executor owner, std::shared_ptr<WsConnection> connection)
    : FrameReader(owner, std::move(connection), make_channel<Result>(owner, 1)) {}

FrameReader::FrameReader(Executor owner, std::shared_ptr<WsConnection> connection,
                         std::pair<ChannelSender<Result>, ChannelReceiver<Result>> channel)
    : results_(std::move(channel.second)),
      task_(spawn_task(owner, read_frames(std::move(connection), std::move(channel.first)),
                       "frame_reader")) {}

FrameReader::~FrameReader() {
    if (task_) {
        task_->cancel();
    }
}

}  // namespace depthdeck
