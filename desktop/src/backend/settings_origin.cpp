/*
 * Records for each of the two connection URLs which source supplied it, and turns that into one
 * log line. startup_settings_origin works from what was given at start and saved_settings_origin
 * from whether a Save reached the file; both return a SettingsOrigin, which settings_in_use_line
 * then renders beside the URLs themselves. Nothing here picks a URL, so the precedence has to stay
 * the same as in merge_settings, or the log would name the wrong source.
 */
#include "backend/settings_origin.hpp"

#include "depthdeck/url.hpp"

namespace depthdeck {
namespace {

SettingSource startup_source(bool in_file, bool given) {
    if (in_file) return SettingSource::SettingsFile;
    return given ? SettingSource::CommandLine : SettingSource::Default;
}

// "ws://h/p (command line)", or "(settings file, over --remote)" when the file overruled it.
std::string described(std::string_view url, SettingSource source, bool overruled,
                      std::string_view option) {
    std::string text = redact_url(url) + " (" + std::string(setting_source_name(source));
    if (overruled) text += ", over " + std::string(option);
    return text + ")";
}

}  // namespace

std::string_view setting_source_name(SettingSource source) {
    switch (source) {
        case SettingSource::Default:
            return "default";
        case SettingSource::CommandLine:
            return "command line";
        case SettingSource::SettingsFile:
            return "settings file";
        case SettingSource::Dialog:
            return "settings dialog";
    }
    // Reached only by a value outside the enumerators, since each of them returns inside the
    // switch.
    return "default";
}

SettingsOrigin startup_settings_origin(bool remote_given, bool luld_ws_url_given,
                                       const SavedSettings& saved) {
    SettingsOrigin origin;
    origin.remote = startup_source(saved.remote.has_value(), remote_given);
    origin.luld_ws_url = startup_source(saved.luld_ws_url.has_value(), luld_ws_url_given);
    // Set only when both sources named the URL: with --remote given and a remote in the file, the
    // source is SettingsFile and the log adds "over --remote".
    origin.remote_option_overruled = saved.remote.has_value() && remote_given;
    origin.luld_ws_url_option_overruled = saved.luld_ws_url.has_value() && luld_ws_url_given;
    return origin;
}

SettingsOrigin saved_settings_origin(bool written) {
    const SettingSource source = written ? SettingSource::SettingsFile : SettingSource::Dialog;
    // The overruled flags keep their false defaults, so after a Save the log no longer mentions an
    // option.
    return SettingsOrigin{source, source};
}

std::string settings_in_use_line(std::string_view remote, std::string_view luld_ws_url,
                                 const SettingsOrigin& origin) {
    return "Relay URL " +
           described(remote, origin.remote, origin.remote_option_overruled, "--remote") +
           "; LULD URL " +
           described(luld_ws_url, origin.luld_ws_url, origin.luld_ws_url_option_overruled,
                     "--luld-ws-url");
}

}  // namespace depthdeck
