// Log targets. Every target writes through the same sinks at the same threshold; the desktop
// start-up installs the standard-output sink, tests may install a capturing one.
#pragma once

#include <memory>
#include <vector>

#include <spdlog/logger.h>

namespace depthdeck::logging {

inline constexpr const char* kWsClient = "depthdeck::ws_client";
inline constexpr const char* kGui = "depthdeck_gui";
inline constexpr const char* kRecording = "depthdeck::recording";

// The logger of `target`, created on first use with the current sinks and threshold.
std::shared_ptr<spdlog::logger> target(const char* name);

// Points every existing and future target at `sinks` with threshold `level`. Call it before
// tasks log (start-up, test set-up): it is not synchronised with concurrent logging.
void set_sinks(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level);

}  // namespace depthdeck::logging
