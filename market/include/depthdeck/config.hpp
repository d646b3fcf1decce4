// The command-line record shared by the library's front ends, and its parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace depthdeck::config {

// Default relay host: the relay simulator's loopback address.
inline constexpr const char* kDefaultRelayHost = "127.0.0.1";

// Replay pace: a factor of the recorded pace, or as fast as the frames can be handled.
inline constexpr double kMinReplaySpeed = 0.25;
inline constexpr double kMaxReplaySpeed = 100.0;
inline constexpr double kReplaySpeedMax = 0.0;  // "--speed max"

struct Args {
    std::optional<std::string> symbol;
    std::string host = kDefaultRelayHost;
    std::uint16_t port = 30401;
    std::int32_t client_id = 1100;
    std::int32_t ibkr_rows = 10;
    std::size_t depth = 15;
    std::string luld_ws_url = std::string("ws://") + kDefaultRelayHost + ":30083/api/ws/luld";
    bool luld_enabled = false;
    bool chart = false;
    std::string remote = std::string("ws://") + kDefaultRelayHost + ":30083/api/ws/l2";
    std::optional<std::string> api_key;
    bool direct = false;
    std::string log_level = "info";
    std::string log_file = "/tmp/depthdeck-tui.log";
    std::optional<std::string> record;  // "--record PATH": record every session of the run
    std::optional<std::string> replay;  // "--replay PATH": show a recording instead of a relay
    double speed = 1.0;                 // "--speed S" of a replay; kReplaySpeedMax for "max"

    bool operator==(const Args&) const = default;
};

// Outcome of parsing: the record, or a request to print help or the version.
struct ParseOutcome {
    Args args;
    bool help_requested = false;  // the help text is in `help_text`; exit 0 after printing it
    std::string help_text;
    bool version_requested = false;  // print version_line() and exit 0
    bool depth_given = false;        // "--depth" was on a command line that parsed
    bool remote_given = false;       // ... "--remote"
    bool luld_ws_url_given = false;  // ... "--luld-ws-url"
    // Set when the command line could not be used (every field then has its default): what was
    // wrong, naming the offending argument. Never holds the value of an API key.
    std::optional<std::string> problem;
};

// A replay speed as written on the command line and by the page: "max" (kReplaySpeedMax) or a
// decimal factor in kMinReplaySpeed..kMaxReplaySpeed; nothing for anything else.
std::optional<double> parse_replay_speed(std::string_view text);

// "depthdeck" and the program's version, as "--version" prints it.
std::string version_line();

// Parses argv. "-h"/"--help" sets help_requested, "--version" version_requested; any other
// failure gives every field its default and says why in `problem`. Prints nothing.
ParseOutcome parse_args(int argc, const char* const* argv);

}  // namespace depthdeck::config
