#include "depthdeck/config.hpp"

#include <algorithm>
#include <charconv>
#include <span>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <CLI/CLI.hpp>

namespace depthdeck::config {
namespace {

// Strict decimal integer: an optional sign ('-' only for signed types), then digits only, in
// the range of T. (CLI11's own conversion also takes octal, hex and wrapped negatives.)
template <typename T>
bool parse_decimal(std::string_view text, T& out) {
    static_assert(std::is_integral_v<T>);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        if (negative && !std::is_signed_v<T>) {
            return false;
        }
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    // Parse the magnitude wide, then apply the sign and range-check in T.
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return false;
    }
    if constexpr (std::is_signed_v<T>) {
        using U = std::make_unsigned_t<T>;
        const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
        if (negative) {
            if (magnitude > max + 1) {
                return false;
            }
            out = static_cast<T>(static_cast<U>(0) - static_cast<U>(magnitude));
        } else {
            if (magnitude > max) {
                return false;
            }
            out = static_cast<T>(magnitude);
        }
    } else {
        if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return false;
        }
        out = static_cast<T>(magnitude);
    }
    return true;
}

// Typed integer option: read as text by CLI11, converted strictly by parse_decimal.
template <typename T>
CLI::Validator decimal_validator(std::string name) {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            T parsed{};
            return parse_decimal(value, parsed) ? std::string() : "not a valid integer: " + value;
        },
        "", std::move(name));
}

// Appended to the help of the options that other front ends of the library act on: this
// program parses and checks them, then ignores them.
constexpr const char* kNoEffect = " (accepted, no effect here)";

constexpr std::string_view kValueOptions[] = {
    "--host",   "--port",    "--client-id", "--ibkr-rows", "--depth",  "--luld-ws-url",
    "--remote", "--api-key", "--log-level", "--log-file",  "--record", "--replay",
    "--speed"};

constexpr std::string_view kFlags[] = {"--luld-enabled", "--chart", "--direct"};

bool is_one_of(std::string_view arg, std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), arg) != names.end();
}

// Edit distance of two short texts, an adjacent swap counting as one edit ("--depht").
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The one known option `name` is most likely a misspelling of (at most two edits away), if any.
std::optional<std::string_view> likely_meant(std::string_view name) {
    constexpr std::size_t kMaxEdits = 2;
    std::optional<std::string_view> best;
    std::size_t best_distance = kMaxEdits + 1;
    bool tie = false;
    const auto consider = [&](std::string_view known) {
        const std::size_t distance = edit_distance(name, known);
        if (distance < best_distance) {
            best = known;
            best_distance = distance;
            tie = false;
        } else if (distance == best_distance) {
            tie = true;
        }
    };
    for (std::string_view known : kValueOptions) consider(known);
    for (std::string_view known : kFlags) consider(known);
    for (std::string_view known : {std::string_view("--help"), std::string_view("--version")}) consider(known);
    if (tie) return std::nullopt;
    return best;
}

// The problem of an argument that is not an option of this program.
std::string unknown_option(std::string_view name) {
    std::string problem = "unknown option " + std::string(name);
    if (const auto meant = likely_meant(name)) problem += " (did you mean " + std::string(*meant) + "?)";
    return problem;
}

// Whether a separate argument can be an option's value rather than the next option: anything
// that does not start with a dash, a lone dash, or a negative number.
bool looks_like_value(std::string_view arg) {
    return arg.empty() || arg.front() != '-' || arg.size() == 1 ||
           (arg[1] >= '0' && arg[1] <= '9');
}

// Result of the first pass over the arguments.
struct Normalized {
    bool help = false;
    bool version = false;
    std::optional<std::string> problem;  // set when the line cannot be used
    std::vector<std::string> args;       // program name first, every value in its own argument
};

// How a problem names an argument: an option without any "=value" part (the value could be a
// secret given to a misspelt option), anything else as it is.
std::string argument_name(std::string_view arg) {
    if (arg.size() > 1 && arg.front() == '-') return std::string(arg.substr(0, arg.find('=')));
    return std::string(arg);
}

// Every non-empty value given to "--api-key" on the command line, in either form.
std::vector<std::string> api_key_values(int argc, const char* const* argv) {
    std::vector<std::string> keys;
    constexpr std::string_view kOption = "--api-key";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        if (arg == kOption && i + 1 < argc && argv[i + 1] != nullptr && *argv[i + 1] != '\0') {
            keys.emplace_back(argv[i + 1]);
        } else if (arg.size() > kOption.size() + 1 && arg.substr(0, kOption.size()) == kOption &&
                   arg[kOption.size()] == '=') {
            keys.emplace_back(arg.substr(kOption.size() + 1));
        }
    }
    return keys;
}

// `text` with every occurrence of each key replaced by "***".
std::string without_keys(std::string text, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 3)) {
            text.replace(at, key.size(), "***");
        }
    }
    return text;
}

// First pass, in argument order: finds a help request, and the problems the parser below
// would let through or resolve differently — a flag given a value or given twice, an option
// given twice, and an option whose "value" is the next option. "--name=value" is split into
// two arguments so that an empty value stays an empty value.
Normalized normalize(int argc, const char* const* argv) {
    Normalized out;
    out.args.emplace_back("depthdeck");
    std::vector<std::string_view> seen;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        if (options_ended || arg.size() < 2 || arg.front() != '-') {
            out.args.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            out.args.emplace_back(arg);
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            out.help = true;
            return out;
        }
        if (arg == "--version") {
            out.version = true;
            return out;
        }
        const std::size_t eq = arg.find('=');
        const std::string_view name = arg.substr(0, eq);
        const bool known = is_one_of(name, kValueOptions) || is_one_of(name, kFlags);
        if (known) {
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
                out.problem = "option " + std::string(name) + " given more than once";
                return out;
            }
            seen.push_back(name);
        }
        if (is_one_of(name, kFlags)) {
            if (eq != std::string_view::npos) {
                out.problem = "flag " + std::string(name) + " takes no value";
                return out;
            }
            out.args.emplace_back(arg);
        } else if (is_one_of(name, kValueOptions)) {
            out.args.emplace_back(name);
            if (eq != std::string_view::npos) {
                out.args.emplace_back(arg.substr(eq + 1));
            } else if (i + 1 < argc && argv[i + 1] != nullptr && looks_like_value(argv[i + 1])) {
                out.args.emplace_back(argv[++i]);
            } else {
                out.problem = "option " + std::string(name) + " needs a value";
                return out;
            }
        } else {
            out.args.emplace_back(arg);  // unknown: the parser rejects it
        }
    }
    return out;
}

struct Parser {
    CLI::App app{"Level II market depth viewer", "depthdeck"};
    Args args;
    std::string symbol;
    std::string port;
    std::string client_id;
    std::string ibkr_rows;
    std::string depth;
    std::string api_key;
    std::string record;
    std::string replay;
    std::string speed;
    CLI::Option* symbol_option = nullptr;
    CLI::Option* record_option = nullptr;
    CLI::Option* replay_option = nullptr;
    CLI::Option* speed_option = nullptr;
    CLI::Option* api_key_option = nullptr;
    CLI::Option* port_option = nullptr;
    CLI::Option* client_id_option = nullptr;
    CLI::Option* ibkr_rows_option = nullptr;
    CLI::Option* depth_option = nullptr;
    CLI::Option* remote_option = nullptr;
    CLI::Option* luld_ws_url_option = nullptr;

    Parser() {
        const Args defaults;
        // Every option takes exactly one value (or none for flags) and may appear once.
        app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        app.set_version_flag("--version", version_line(), "Print the version and exit");

        symbol_option =
            app.add_option("SYMBOL", symbol,
                           "Stock symbol (e.g. ABAT). Optional for GUI — prompts if omitted")
                ->type_name("");
        app.add_option("--host", args.host, std::string("IBKR host") + kNoEffect)
            ->type_name("HOST")
            ->default_str(defaults.host);
        port_option = app.add_option("--port", port, std::string("IBKR port") + kNoEffect)
                          ->type_name("PORT")
                          ->default_str(std::to_string(defaults.port))
                          ->check(decimal_validator<std::uint16_t>("PORT"));
        client_id_option = app.add_option("--client-id", client_id,
                                          std::string("IBKR client ID") + kNoEffect)
                               ->type_name("CLIENT_ID")
                               ->default_str(std::to_string(defaults.client_id))
                               ->check(decimal_validator<std::int32_t>("CLIENT_ID"));
        ibkr_rows_option =
            app.add_option("--ibkr-rows", ibkr_rows, "Number of depth rows to request from IBKR")
                ->type_name("IBKR_ROWS")
                ->default_str(std::to_string(defaults.ibkr_rows))
                ->check(decimal_validator<std::int32_t>("IBKR_ROWS"));
        depth_option = app.add_option("--depth", depth,
                                      "Initial display depth (runtime-adjustable with +/- keys)")
                           ->type_name("DEPTH")
                           ->default_str(std::to_string(defaults.depth))
                           ->check(decimal_validator<std::size_t>("DEPTH"));
        luld_ws_url_option = app.add_option("--luld-ws-url", args.luld_ws_url,
                       "Korvane API LULD WebSocket URL (ws://host:port/api/ws/luld)")
            ->type_name("LULD_WS_URL")
            ->default_str(defaults.luld_ws_url);
        app.add_flag("--luld-enabled", args.luld_enabled,
                     "Enable LULD price band display on startup");
        app.add_flag("--chart", args.chart, std::string("Enable price chart on startup") + kNoEffect);
        remote_option = app.add_option("--remote", args.remote, "Remote WebSocket URL for L2 relay")
            ->type_name("REMOTE")
            ->default_str(defaults.remote);
        api_key_option =
            app.add_option("--api-key", api_key,
                           "API key for korvane-api WebSocket endpoints (LULD and remote L2) Can "
                           "also embed in the URL as ?api_key=<key>")
                ->type_name("API_KEY");
        app.add_flag("--direct", args.direct,
                     std::string("Connect directly to IBKR TWS/Gateway instead of via the korvane-api "
                                 "relay. Use this when the relay is unavailable") +
                         kNoEffect);
        app.add_option("--log-level", args.log_level,
                       std::string("Log level (trace, debug, info, warn, error)") + kNoEffect)
            ->type_name("LOG_LEVEL")
            ->default_str(defaults.log_level);
        // No log file is ever written (the log goes to standard output): its default is
        // shown as unused.
        app.add_option("--log-file", args.log_file, std::string("Log file path") + kNoEffect)
            ->type_name("LOG_FILE")
            ->default_str(defaults.log_file + " (unused)");
        record_option = app.add_option("--record", record,
                                       "Record every session of the run to PATH (JSON Lines; "
                                       "zstd-compressed when PATH ends in .zst)")
                            ->type_name("PATH");
        replay_option = app.add_option("--replay", replay,
                                       "Replay the recording at PATH instead of connecting to a relay")
                            ->type_name("PATH");
        speed_option =
            app.add_option("--speed", speed, "Replay speed: 0.25 to 100 times the recorded pace, or max")
                ->type_name("S")
                ->default_str("1")
                ->check(CLI::Validator(
                    [](std::string& value) -> std::string {
                        return parse_replay_speed(value) ? std::string() : "not a replay speed: " + value;
                    },
                    "", "S"));
    }

    // What cannot be combined; nothing when the options fit together.
    std::optional<std::string> conflict() const {
        if (record_option->count() > 0 && replay_option->count() > 0) {
            return std::string("--record and --replay cannot be combined");
        }
        if (speed_option->count() > 0 && replay_option->count() == 0) {
            return std::string("--speed needs --replay");
        }
        return std::nullopt;
    }

    // Moves the text-read options into their typed fields; all of them passed their validators.
    void finish() {
        if (symbol_option->count() > 0) {
            args.symbol = symbol;
        }
        if (api_key_option->count() > 0) {
            args.api_key = api_key;
        }
        if (port_option->count() > 0) {
            parse_decimal(port, args.port);
        }
        if (client_id_option->count() > 0) {
            parse_decimal(client_id, args.client_id);
        }
        if (ibkr_rows_option->count() > 0) {
            parse_decimal(ibkr_rows, args.ibkr_rows);
        }
        if (depth_option->count() > 0) {
            parse_decimal(depth, args.depth);
        }
        if (record_option->count() > 0) args.record = record;
        if (replay_option->count() > 0) args.replay = replay;
        if (speed_option->count() > 0) args.speed = *parse_replay_speed(speed);
    }
};

}  // namespace

std::optional<double> parse_replay_speed(std::string_view text) {
    if (text == "max") return kReplaySpeedMax;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (!(value >= kMinReplaySpeed && value <= kMaxReplaySpeed)) return std::nullopt;
    return value;
}

std::string version_line() { return std::string("depthdeck ") + DEPTHDECK_VERSION; }

ParseOutcome parse_args(int argc, const char* const* argv) {
    ParseOutcome outcome;
    // The fallback when the line cannot be used: every default, and why.
    const auto rejected = [&](const std::string& problem) {
        outcome = ParseOutcome{};
        outcome.problem = without_keys(problem, api_key_values(argc, argv));
        return outcome;
    };
    try {
        Parser parser;
        const Normalized normalized = normalize(argc, argv);
        if (normalized.help) {
            outcome.help_requested = true;
            outcome.help_text = parser.app.help();
            return outcome;
        }
        if (normalized.version) {
            outcome.version_requested = true;
            return outcome;
        }
        if (normalized.problem) {
            return rejected(*normalized.problem);
        }
        std::vector<const char*> args;
        args.reserve(normalized.args.size());
        for (const std::string& arg : normalized.args) {
            args.push_back(arg.c_str());
        }
        try {
            parser.app.parse(static_cast<int>(args.size()), args.data());
        } catch (const CLI::CallForHelp&) {
            outcome.help_requested = true;
            outcome.help_text = parser.app.help();
            return outcome;
        } catch (const CLI::CallForAllHelp&) {
            outcome.help_requested = true;
            outcome.help_text = parser.app.help("", CLI::AppFormatMode::All);
            return outcome;
        } catch (const CLI::ExtrasError&) {
            // What the parser could not place, in command-line order. An unknown option comes
            // first even when a surplus argument stands before it: an argument after an unknown
            // option is most likely that option's value ("--depht 20").
            const std::vector<std::string> surplus = parser.app.remaining();
            const auto option = std::find_if(surplus.begin(), surplus.end(), [](const std::string& arg) {
                return arg.size() > 1 && arg.front() == '-';
            });
            if (option != surplus.end()) return rejected(unknown_option(argument_name(*option)));
            return rejected("unexpected argument " + (surplus.empty() ? std::string() : surplus.front()));
        } catch (const CLI::ParseError& e) {
            return rejected(e.what());
        }
        if (const auto conflict = parser.conflict()) return rejected(*conflict);
        parser.finish();
        outcome.args = std::move(parser.args);
        outcome.depth_given = parser.depth_option->count() > 0;
        outcome.remote_given = parser.remote_option->count() > 0;
        outcome.luld_ws_url_given = parser.luld_ws_url_option->count() > 0;
    } catch (const std::exception& e) {
        return rejected(std::string("cannot read the command line: ") + e.what());
    } catch (...) {
        return rejected("cannot read the command line");
    }
    return outcome;
}

}  // namespace depthdeck::config
