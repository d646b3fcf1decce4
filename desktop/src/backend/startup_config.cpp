/*
 * Settles the start-up values before use: saved settings against arguments, the depth range, and
 * the automation switch with its flag.
 */
#include "backend/startup_config.hpp"

#include <algorithm>
#include <cstring>

namespace depthdeck {

AppSettings merge_settings(const config::Args& args, const SavedSettings& saved) {
    AppSettings settings;
    settings.remote = saved.remote.value_or(args.remote);
    // The key may be missing from both sources, and then the result has none.
    settings.api_key = saved.api_key ? saved.api_key : args.api_key;
    settings.luld_ws_url = saved.luld_ws_url.value_or(args.luld_ws_url);
    return settings;
}

std::size_t startup_depth(std::size_t requested) {
    return std::clamp(requested, kMinDepth, kMaxDepth);
}

std::string command_line_warning(std::string_view problem) {
    return "command line not used (" + std::string(problem) + "); starting with the defaults";
}

bool automation_requested(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::vector<std::string> strip_automation_flag(std::vector<std::string> argv) {
    // begin() + 1 below needs at least one element.
    if (argv.empty()) return argv;
    // Only exact matches go; "--automation=1" would stay.
    argv.erase(std::remove(argv.begin() + 1, argv.end(), std::string("--automation")), argv.end());
    return argv;
}

}  // namespace depthdeck
