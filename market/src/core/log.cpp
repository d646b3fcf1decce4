#include "depthdeck/log.hpp"

#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace depthdeck::logging {
namespace {

// The sinks and threshold that targets created from now on get. The loggers themselves live in
// spdlog's registry under their target names.
struct Defaults {
    std::mutex mutex;
    std::vector<spdlog::sink_ptr> sinks;
    spdlog::level::level_enum level = spdlog::level::info;
};

Defaults& defaults() {
    static Defaults d;
    return d;
}

}  // namespace

std::shared_ptr<spdlog::logger> target(const char* name) {
    if (auto existing = spdlog::get(name)) return existing;
    auto& d = defaults();
    std::lock_guard lock(d.mutex);
    if (auto existing = spdlog::get(name)) return existing;  // made while this one waited
    if (d.sinks.empty()) {
        // No sink installed yet (a test or tool): plain standard output at INFO.
        d.sinks = {std::make_shared<spdlog::sinks::stdout_sink_mt>()};
    }
    auto logger = std::make_shared<spdlog::logger>(name, d.sinks.begin(), d.sinks.end());
    logger->set_level(d.level);
    spdlog::register_logger(logger);
    return logger;
}

void set_sinks(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level) {
    auto& d = defaults();
    std::lock_guard lock(d.mutex);
    d.sinks = std::move(sinks);
    d.level = level;
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
        logger->sinks() = d.sinks;
        logger->set_level(level);
    });
}

}  // namespace depthdeck::logging
