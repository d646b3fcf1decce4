// The pure decisions of start-up: which connection settings win and which command-line
// arguments reach the parser when automation is on (the symbol's clean-up is backend/symbol.hpp).
// Thread-safety: plain functions without shared state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/app_state.hpp"
#include "depthdeck/config.hpp"
#include "backend/settings_file.hpp"

namespace depthdeck {

// The connection settings: each value from the settings file when it has one, else from the
// command line.
AppSettings merge_settings(const config::Args& args, const SavedSettings& saved);

// The command line's depth held to kMinDepth..kMaxDepth, the range the page can show.
std::size_t startup_depth(std::size_t requested);

// The line written to standard error (after "depthdeck: ") and logged as a warning when the
// command line cannot be used; `problem` names the offending argument.
std::string command_line_warning(std::string_view problem);

// True when `value` (DEPTHDECK_AUTOMATION, null when unset) switches WebDriver automation on.
bool automation_requested(const char* value);

// The arguments with every "--automation" removed (a WebDriver client may pass it along with the
// program's own options). The program name at index 0 is always kept.
std::vector<std::string> strip_automation_flag(std::vector<std::string> argv);

}  // namespace depthdeck
