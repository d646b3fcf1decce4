// The application handle backed by the GTK window: events go to the page through the shell's
// event queue; window operations run on the main thread.
// Thread-safety: every method may be called from any thread. Only set_always_on_top waits for
// the main thread (when called elsewhere); nothing here ever waits for the runtime.
#pragma once

#include <memory>

#include "backend/app_handle.hpp"
#include "shell/shell_link.hpp"

namespace depthdeck::shell {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kWindowNotFound = "window not found";

class GtkAppHandle final : public AppHandle {
public:
    explicit GtkAppHandle(std::shared_ptr<ShellLink> link) : link_(std::move(link)) {}

    ErrorText emit(std::string_view name, std::string payload) override;
    ErrorText set_title(std::string title) override;
    ErrorText set_always_on_top(bool enabled) override;
    ErrorText close_window() override;
    ErrorText set_zoom(int percent) override;

private:
    std::shared_ptr<ShellLink> link_;
};

}  // namespace depthdeck::shell
