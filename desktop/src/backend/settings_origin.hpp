// Where each connection URL in use came from, for the log and the settings dialog. At start the
// settings file wins over the command line, which wins over the built-in default; a Save in the
// dialog replaces both URLs.
// Thread-safety: plain records and functions without shared state.
#pragma once

#include <string>
#include <string_view>

#include "backend/settings_file.hpp"

namespace depthdeck {

enum class SettingSource {
    Default,       // neither the settings file nor the command line named it
    CommandLine,
    SettingsFile,  // read at start, or written by a Save
    Dialog,        // saved in the dialog but not to the file (no location, or the write failed)
};

struct SettingsOrigin {
    SettingSource remote = SettingSource::Default;
    SettingSource luld_ws_url = SettingSource::Default;
    // The command line named the URL but the settings file's won; the log says so.
    bool remote_option_overruled = false;
    bool luld_ws_url_option_overruled = false;

    bool operator==(const SettingsOrigin&) const = default;
};

// How the dialog and the log name a source: "default", "command line", "settings file",
// "settings dialog".
std::string_view setting_source_name(SettingSource source);

// Where the start-up URLs came from, given whether the command line named each and what the
// settings file holds.
SettingsOrigin startup_settings_origin(bool remote_given, bool luld_ws_url_given,
                                       const SavedSettings& saved);

// Where the URLs come from after a Save in the dialog: the settings file when it was written.
SettingsOrigin saved_settings_origin(bool written);

// The one log line naming the URLs in use and where each came from, their secrets masked:
// "Relay URL ws://h/api/ws/l2 (settings file, over --remote); LULD URL ws://h/api/ws/luld (default)".
std::string settings_in_use_line(std::string_view remote, std::string_view luld_ws_url,
                                 const SettingsOrigin& origin);

}  // namespace depthdeck
