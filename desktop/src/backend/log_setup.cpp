#include "backend/log_setup.hpp"

#include <string>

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
        return std::make_unique<LevelFlag>();
    }
};

}  // namespace

bool colours_wanted(const char* no_color) { return no_color == nullptr || no_color[0] == '\0'; }

std::unique_ptr<spdlog::formatter> make_line_formatter(bool colour) {
    std::string pattern;
    if (colour) {
        pattern.append(kDim).append("%Y-%m-%dT%H:%M:%S.%fZ").append(kReset);
        pattern.append(" %^%*%$ ");
        pattern.append(kDim).append("%n:").append(kReset).append(" %v");
    } else {
        pattern = "%Y-%m-%dT%H:%M:%S.%fZ %* %n: %v";
    }
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    formatter->add_flag<LevelFlag>('*').set_pattern(std::move(pattern));
    return formatter;
}

spdlog::sink_ptr make_console_sink(std::FILE* file, bool colour) {
    using Sink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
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
    auto fallback = std::make_shared<spdlog::logger>(kGui, sink);
    fallback->set_level(spdlog::level::info);
    spdlog::set_default_logger(std::move(fallback));
}

}  // namespace depthdeck::logging
