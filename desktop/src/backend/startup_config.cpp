#include "backend/startup_config.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace depthdeck {

AppSettings merge_settings(const config::Args& args, const SavedSettings& saved) {
    AppSettings settings;
    settings.remote = saved.remote.value_or(args.remote);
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

std::string normalize_symbol(std::string_view symbol) {
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!symbol.empty() && is_space(symbol.front())) symbol.remove_prefix(1);
    while (!symbol.empty() && is_space(symbol.back())) symbol.remove_suffix(1);
    std::string out(symbol);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return out;
}

bool automation_requested(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::vector<std::string> strip_automation_flag(std::vector<std::string> argv) {
    if (argv.empty()) return argv;
    argv.erase(std::remove(argv.begin() + 1, argv.end(), std::string("--automation")), argv.end());
    return argv;
}

}  // namespace depthdeck
