// A log sink for tests: records every line (level, target, text) written through the
// depthdeck::logging targets while it is installed.
// Thread-safety: lines may be written from any thread; the queries lock.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "depthdeck/log.hpp"

namespace depthdeck::testing {

struct LogLine {
    spdlog::level::level_enum level;
    std::string target;
    std::string text;
};

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogLine> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back(LogLine{msg.level, std::string(msg.logger_name.begin(),
                                                        msg.logger_name.end()),
                                 std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}

private:
    std::vector<LogLine> lines_;
};

// Installs a capture sink at debug level for its lifetime; restores a plain stdout sink at INFO.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<CaptureSink>()) {
        logging::set_sinks({sink_}, spdlog::level::debug);
    }
    ~LogCapture() {
        logging::set_sinks({std::make_shared<spdlog::sinks::stdout_sink_mt>()},
                           spdlog::level::info);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() { return sink_->lines(); }
    void clear() { sink_->clear(); }

    // Number of lines with exactly this level, target and text.
    std::size_t count(spdlog::level::level_enum level, std::string_view target,
                      std::string_view text) {
        auto all = lines();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const LogLine& l) {
            return l.level == level && l.target == target && l.text == text;
        }));
    }
    // True when any line (of any target) contains `fragment`.
    bool any_contains(std::string_view fragment) {
        auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const LogLine& l) {
            return l.text.find(fragment) != std::string::npos ||
                   l.target.find(fragment) != std::string::npos;
        });
    }

private:
    std::shared_ptr<CaptureSink> sink_;
};

}  // namespace depthdeck::testing
