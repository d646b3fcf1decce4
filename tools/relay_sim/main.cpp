// depthdeck-relay-sim: a loopback stand-in for the market-data relay and the LULD service. It is
// the data source of the demo and the peer of the integration and end-to-end tests.
#include <map>
#include <string>

#include <CLI/CLI.hpp>

#include "depthdeck/config.hpp"
#include "options.hpp"
#include "server.hpp"

// Collects the command line into opt and hands it to run_server, whose result becomes the exit
// status. CLI11 writes straight into the bound fields while parsing. Mode and speed go through
// local strings instead, because they are checked as text and converted only after the parse
// succeeds.
int main(int argc, char** argv) {
    using depthdeck::relay_sim::Mode;
    depthdeck::relay_sim::Options opt;
    std::string mode = "market";

    CLI::App app{
        "depthdeck-relay-sim: a market-data relay and LULD server for the Depthdeck demo and tests.\n"
        "Serves WebSocket /api/ws/l2 (relay) and /api/ws/luld (LULD bands) and, without TLS, a plain\n"
        "HTTP control interface on the same port:\n"
        "  POST /control/l2, POST /control/luld  send each non-empty body line as one text frame to\n"
        "                                        every open L2 / LULD connection; replies the count\n"
        "  GET  /control/received                every text frame received so far, one per line,\n"
        "                                        prefixed with the path (\"l2 \" or \"luld \")\n"
        "  GET  /control/connections             {\"l2\":n,\"luld\":n,\"l2_total\":n,\"luld_total\":n}\n"
        "  POST /control/close                   close every open connection with a close frame\n"
        "Any other path answers HTTP 404.",
        "depthdeck-relay-sim"};
    app.get_formatter()->column_width(34);

    // capture_default_str copies the variable's value at this moment into the help text, so the
    // initialisers in Options serve as both the real and the displayed defaults. A default changed
    // after this call would not show in --help.
    app.add_option("--host", opt.host, "Address to listen on")->capture_default_str();
    // The target is a 16-bit unsigned field, so CLI11 refuses a number such as 70000 during
    // conversion instead of wrapping it.
    app.add_option("--port", opt.port, "TCP port to listen on; 0 picks a free (ephemeral) port")
        ->capture_default_str();
    app.add_option("--port-file", opt.port_file,
                   "Once listening, write the bound port number and a newline to this file (written to\n"
                   "PATH.tmp, then renamed)");
    app.add_option("--mode", mode,
                   "market: a synthetic market after each subscribe; scripted: nothing by itself, frames\n"
                   "come only from the control interface or --script")
        ->check(CLI::IsMember({"market", "scripted"}))
        ->capture_default_str();
    app.add_option("--script", opt.script_file,
                   "Scripted mode: after each L2 subscribe, send each non-empty line of this file as one\n"
                   "text frame, in order")
        ->check(CLI::ExistingFile);
    app.add_option("--rate", opt.rate, "Market mode: stream messages per second; 0 = as fast as possible")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--count", opt.count,
                   "Market mode: after the snapshot send exactly N \"depth\" frames (with the trades and\n"
                   "volumes between them), then stay silent with the connection open; 0 = unlimited")
        ->capture_default_str();
    app.add_option("--seed", opt.seed, "Random seed of the synthetic market")->capture_default_str();
    app.add_option("--record", opt.record_file,
                   "Append every text frame received from any client to this file, one per line,\n"
                   "prefixed with the path (\"l2 \" or \"luld \"), flushed per line");
    app.add_option("--close-after", opt.close_after,
                   "Close each L2 connection with a close frame after sending N text frames; 0 = never")
        ->capture_default_str();
    // The returned pointer is kept so that --no-answer can name this flag as its opposite; giving
    // both ends in a parse error.
    auto* refuse = app.add_flag("--refuse", opt.refuse,
                                "Accept TCP connections and close them at once, without answering");
    app.add_flag("--no-answer", opt.no_answer,
                 "Accept TCP connections and never answer (hold them open, read nothing)")
        ->excludes(refuse);
    app.add_flag("--silent", opt.silent,
                 "After the L2 handshake send nothing by itself (no market, script or pings); received\n"
                 "frames are still recorded and control pushes are still delivered");
    app.add_option("--ping-interval", opt.ping_interval_ms,
                   "Send a WebSocket ping frame (payload \"depthdeck-ping-<n>\", n from 1) every MS\n"
                   "milliseconds on every L2 connection; 0 = off")
        ->capture_default_str();
    auto* cert = app.add_option("--tls-cert", opt.tls_cert,
                                "PEM certificate chain: serve wss (TLS) instead of ws on the same port")
                     ->check(CLI::ExistingFile);
    auto* key = app.add_option("--tls-key", opt.tls_key, "PEM private key of --tls-cert")->check(CLI::ExistingFile);
    // Needing each other makes the pair all or nothing: a certificate without a key, or a key
    // without a certificate, stops at the parse, while leaving out both keeps plain ws.
    cert->needs(key);
    key->needs(cert);
    app.add_option("--api-key", opt.api_key,
                   "Require the query parameter api_key=KEY on both WebSocket paths; a wrong or missing\n"
                   "key gets HTTP 401 and the connection is closed");
    // Unlike --ping-interval, 0 does not mean off here: PositiveNumber rejects it, so the period
    // is at least 1 ms.
    app.add_option("--luld-interval", opt.luld_interval_ms,
                   "Market mode: period in milliseconds of the LULD \"Luld\" band messages")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();

    // Kept as text since "max" is accepted beside numbers and would not convert to a double. This
    // initial "1" must itself be a valid speed, as the validator sees only values the user passes.
    std::string speed = "1";
    auto* replay = app.add_option("--replay", opt.replay_file,
                                  "Serve this Depthdeck recording: each client gets the recorded frames of the\n"
                                  "symbol it subscribes to (or of the recording's only symbol) on the same path,\n"
                                  "at the recorded pace; replaces --mode");
    app.add_option("--speed", speed, "With --replay: 0.25 to 100 times the recorded pace, or max")
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                // CLI11 reads an empty string as success and anything else as the error message to
                // print.
                return depthdeck::config::parse_replay_speed(value) ? std::string() : "not a replay speed: " + value;
            },
            "S", "S"))
        ->needs(replay)
        ->capture_default_str();
    app.add_flag("--loop", opt.replay_loop, "With --replay: start the recording over at its end")->needs(replay);

    // The macro returns from main on --help or a bad option, so the lines below run only with
    // options that passed their checks.
    CLI11_PARSE(app, argc, argv);
    // Dereferenced without a test, which holds because speed is either the initial "1" or text the
    // validator has already parsed with the same function.
    opt.replay_speed = *depthdeck::config::parse_replay_speed(speed);
    // IsMember left only two possible texts, so whatever is not "scripted" is "market".
    opt.mode = mode == "scripted" ? Mode::Scripted : Mode::Market;
    return depthdeck::relay_sim::run_server(opt);
}
