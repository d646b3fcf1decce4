/*
 * Builds the process log's console output. install_stdout_log creates one sink and gives it to the
 * targets and to spdlog's default logger; the sink's formatter is a spdlog pattern in which three
 * custom flags print the level, the target and the message. The target and message flags go
 * through append_escaped, so the only raw escape sequences in a line come from the pattern and the
 * sink's colours.
 */
#include "backend/log_setup.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include "depthdeck/log.hpp"

namespace depthdeck::logging {
namespace {

constexpr const char* kDim = "\x1b[2m";
constexpr const char* kReset = "\x1b[0m";

// The level in upper case, right-aligned in five columns (" INFO", "ERROR").
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        // Levels without a case below keep this text, and critical shares ERROR, so the column is
        // five characters wide for every level.
        std::string_view text = " INFO";
        switch (msg.level) {
            case spdlog::level::trace: text = "TRACE"; break;
            case spdlog::level::debug: text = "DEBUG"; break;
            case spdlog::level::info: text = " INFO"; break;
            case spdlog::level::warn: text = " WARN"; break;
            case spdlog::level::err:
            case spdlog::level::critical: text = "ERROR"; break;
            default: break;
        }
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        // spdlog clones a registered flag when it compiles the pattern and when it copies the
        // formatter; the flag has no state, so a new one is equivalent.
        return std::make_unique<LevelFlag>();
    }
};

// Appends `text` with every control character written as an escape: "\n", "\r", "\t", other
// C0 controls and DEL as "\xHH", C1 controls and the Unicode line and paragraph separators as
// "\uHHHH". A logged field (a symbol, a URL, a relay text) can then neither split a line nor
// drive the terminal. Other bytes, invalid UTF-8 included, pass unchanged.
void append_escaped(std::string_view text, spdlog::memory_buf_t& dest) {
    // Copies unescaped stretches whole: clean_from marks where the pending stretch starts. For
    // "a", newline, "b" the loop stops at i = 1, flushes "a", appends the two characters \n, sets
    // clean_from to 2, and the last flush adds "b".
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t clean_from = 0;
    const auto flush_clean = [&](std::size_t to) {
        dest.append(text.data() + clean_from, text.data() + to);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed; without the cast a byte such as 0xE2 would be negative and
        // pass the test for values below 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        std::string_view escape;
        char code[8] = {};
        std::size_t length = 1;
        if (c < 0x20 || c == 0x7F) {
            if (c == '\n') escape = "\\n";
            else if (c == '\r') escape = "\\r";
            else if (c == '\t') escape = "\\t";
            else {
                // The two nibbles index kHex, so byte 0x1B becomes the four characters \x1b.
                code[0] = '\\'; code[1] = 'x'; code[2] = kHex[c >> 4]; code[3] = kHex[c & 0x0F];
                escape = std::string_view(code, 4);
            }
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {  // U+0080-009F
            const auto low = static_cast<unsigned char>(text[i + 1]);
            const char u[] = {'\\', 'u', '0', '0', kHex[low >> 4], kHex[low & 0x0F]};
            std::copy(std::begin(u), std::end(u), code);
            escape = std::string_view(code, sizeof u);
            length = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {  // U+2028, U+2029
            escape = text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            length = 3;
        } else {
            continue;
        }
        flush_clean(i);
        dest.append(escape.data(), escape.data() + escape.size());
        // Skips the rest of a multi-byte sequence; the loop's own increment covers its first byte.
        i += length - 1;
        clean_from = i + 1;
    }
    flush_clean(text.size());
}

// The message, escaped.
class MessageFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        append_escaped(std::string_view(msg.payload.data(), msg.payload.size()), dest);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<MessageFlag>();
    }
};

// The target's name (a GLib log domain, too), escaped.
class TargetFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        append_escaped(std::string_view(msg.logger_name.data(), msg.logger_name.size()), dest);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<TargetFlag>();
    }
};

}  // namespace

// A variable that is set but empty counts as unset, so colours stay on.
bool colours_wanted(const char* no_color) { return no_color == nullptr || no_color[0] == '\0'; }

std::unique_ptr<spdlog::formatter> make_line_formatter(bool colour) {
    std::string pattern;
    if (colour) {
        pattern.append(kDim).append("%Y-%m-%dT%H:%M:%S.%fZ").append(kReset);
        // The sink colours what lies between %^ and %$, here the level alone; the dim codes around
        // the other fields are literal text in the pattern.
        pattern.append(" %^%*%$ ");
        pattern.append(kDim).append("%~:").append(kReset).append(" %&");
    } else {
        pattern = "%Y-%m-%dT%H:%M:%S.%fZ %* %~: %&";
    }
    // Times are formatted in UTC, which the literal Z in both patterns relies on.
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flags are registered before set_pattern because that call compiles the pattern and looks
    // up the custom flags then.
    formatter->add_flag<LevelFlag>('*')
        .add_flag<TargetFlag>('~')
        .add_flag<MessageFlag>('&')
        .set_pattern(std::move(pattern));
    return formatter;
}

spdlog::sink_ptr make_console_sink(std::FILE* file, bool colour) {
    using Sink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
    // The mode is fixed instead of automatic, so the caller's choice holds even when the file is a
    // pipe and not a terminal.
    auto sink = std::make_shared<Sink>(file, colour ? spdlog::color_mode::always
                                                    : spdlog::color_mode::never);
    // The usual terminal colours per level: trace purple, debug blue, info green, warn yellow,
    // error red.
    sink->set_color(spdlog::level::trace, "\x1b[35m");
    sink->set_color(spdlog::level::debug, "\x1b[34m");
    sink->set_color(spdlog::level::info, "\x1b[32m");
    sink->set_color(spdlog::level::warn, "\x1b[33m");
    sink->set_color(spdlog::level::err, "\x1b[31m");
    sink->set_color(spdlog::level::critical, "\x1b[31m");
    sink->set_formatter(make_line_formatter(colour));
    return sink;
}

void install_stdout_log(bool colour) {
    auto sink = make_console_sink(stdout, colour);
    set_sinks({sink}, spdlog::level::info);
    // Calls that use spdlog directly, without a target, reach this logger; sharing the sink gives
    // them the same line format and the same lock.
    auto fallback = std::make_shared<spdlog::logger>(kGui, sink);
    fallback->set_level(spdlog::level::info);
    spdlog::set_default_logger(std::move(fallback));
}

}  // namespace depthdeck::logging
