// The backend's only way to reach the window: emit events to the page and act on the window
// labelled "main". The GTK shell implements it; tests use a recording fake.
// Thread-safety: every method may be called from any runtime thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace depthdeck {

// Nothing on success, else the failure's text.
using ErrorText = std::optional<std::string>;

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends event `name` with the JSON text `payload` to every listener of the page.
    virtual ErrorText emit(std::string_view name, std::string payload) = 0;
    // Sets the title of the window labelled "main".
    virtual ErrorText set_title(std::string title) = 0;
    // Keeps the window above other windows, or stops doing so.
    virtual ErrorText set_always_on_top(bool enabled) = 0;
    // Closes the window; closing it ends the application.
    virtual ErrorText close_window() = 0;
    // Sets the page's zoom level, `percent` of its normal size.
    virtual ErrorText set_zoom(int percent) = 0;
};

}  // namespace depthdeck
