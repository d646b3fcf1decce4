// The command-line settings of depthdeck-relay-sim, filled by main() and read by the server.
// A plain record; main() validates ranges and combinations before the server sees it.
#pragma once

#include <cstdint>
#include <string>

namespace depthdeck::relay_sim {

enum class Mode { Market, Scripted };

struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 30083;        // 0 = ephemeral
    std::string port_file;             // empty = none
    Mode mode = Mode::Market;
    std::string script_file;           // scripted mode: lines sent after each L2 subscribe
    double rate = 200.0;               // market messages per second; 0 = as fast as possible
    std::uint64_t count = 0;           // depth frames after the snapshot; 0 = unlimited
    std::uint64_t seed = 1;
    std::string record_file;           // empty = none
    std::uint64_t close_after = 0;     // close L2 connections after this many frames; 0 = never
    bool refuse = false;
    bool no_answer = false;
    bool silent = false;
    std::uint64_t ping_interval_ms = 0;   // WebSocket ping frames on L2; 0 = off
    std::string tls_cert;
    std::string tls_key;
    std::string api_key;               // empty = no key required; never logged
    std::uint64_t luld_interval_ms = 1000;
    std::string replay_file;           // non-empty: serve this recording instead of a market
    double replay_speed = 1.0;         // factor of the recorded pace; 0 = as fast as possible
    bool replay_loop = false;          // start the recording over at its end
};

}  // namespace depthdeck::relay_sim
