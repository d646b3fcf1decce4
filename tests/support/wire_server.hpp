// A one-connection WebSocket server on 127.0.0.1 for tests that check the exact frames a client
// writes: it answers the handshake, reads the subscribe message, sends the given pings and text
// frames, then records what the client sends until it closes. Beast's server-side operations are
// instantiated once, in wire_server.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace depthdeck::testing {

class WireServer {
public:
    WireServer(std::vector<std::string> pings, std::vector<std::string> texts);
    ~WireServer();
    WireServer(const WireServer&) = delete;
    WireServer& operator=(const WireServer&) = delete;

    // The relay URL of this server ("ws://127.0.0.1:<port>/api/ws/l2").
    std::string url() const;

    struct Seen {
        std::vector<std::string> texts;
        std::vector<std::string> pongs;
        bool ended = false;
        bool close_frame = false;     // the client sent a close frame
        bool close_had_code = false;  // ... with a status code (a payload)
    };
    Seen seen() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace depthdeck::testing
