// Fuzzes the settings file reader: any input must be accepted or rejected without crashing, and
// an accepted file must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/settings_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using depthdeck::SavedSettings;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = SavedSettings::parse(text);
    if (!parsed) return 0;

    // The written form always has both URLs; an absent one is written as the empty string.
    const SavedSettings expected{parsed->remote.value_or(""), parsed->api_key,
                                 parsed->luld_ws_url.value_or("")};
    const std::string written =
        SavedSettings::render(*expected.remote, expected.api_key, *expected.luld_ws_url);
    const auto reread = SavedSettings::parse(written);
    if (!reread || *reread != expected) std::abort();
    // Writing the same values again gives the same bytes.
    if (SavedSettings::render(*reread->remote, reread->api_key, *reread->luld_ws_url) != written) {
        std::abort();
    }
    return 0;
}
