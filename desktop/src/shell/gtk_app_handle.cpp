/*
 * Carries requests from callers to the window through the shared link. Events enter the link's
 * queue, title, close and zoom changes run on the main thread without reporting their outcome, and
 * the always-on-top request brings the window's own answer back to the caller.
 */
#include "shell/gtk_app_handle.hpp"

#include <chrono>
#include <future>

#include "shell/main_thread.hpp"
#include "shell/window.hpp"

namespace depthdeck::shell {

ErrorText GtkAppHandle::emit(std::string_view name, std::string payload) {
    return link_->queue_event(name, std::move(payload));
}

ErrorText GtkAppHandle::set_title(std::string title) {
    if (link_->closed()) return ErrorText(kWindowNotFound);
    // The closure holds the link and looks the window up again when it runs, because the window
    // may be gone by then.
    invoke_on_main([link = link_, title = std::move(title)] {
        if (Shell* shell = link->shell()) shell->set_title(kMainWindowLabel, title);
    });
    return std::nullopt;
}

ErrorText GtkAppHandle::set_always_on_top(bool enabled) {
    // Waiting here for deferred work would block the very loop that has to run it, so the main
    // thread calls the window directly.
    if (on_main_thread()) {
        Shell* shell = link_->shell();
        return shell != nullptr ? shell->set_keep_above(enabled) : ErrorText(kWindowNotFound);
    }
    if (link_->closed()) return ErrorText(kWindowNotFound);
    // Shared with the queued closure, which may still run after this call has given up waiting.
    auto result = std::make_shared<std::promise<ErrorText>>();
    auto answer = result->get_future();
    defer_on_main([link = link_, result, enabled] {
        Shell* shell = link->shell();
        result->set_value(shell != nullptr ? shell->set_keep_above(enabled)
                                           : ErrorText(kWindowNotFound));
    });
    // The main thread never waits for the runtime, so this wait ends unless the window goes
    // away first; then the loop stops running queued work and the answer is the window's loss.
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (link_->closed()) return ErrorText(kWindowNotFound);
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return ErrorText(kWindowNotFound);
    }
}

ErrorText GtkAppHandle::close_window() {
    if (link_->closed()) return ErrorText(kWindowNotFound);
    // From another thread, success means only that the close was queued.
    invoke_on_main([link = link_] {
        if (Shell* shell = link->shell()) shell->close();
    });
    return std::nullopt;
}

ErrorText GtkAppHandle::set_zoom(int percent) {
    if (link_->closed()) return ErrorText(kWindowNotFound);
    invoke_on_main([link = link_, percent] {
        if (Shell* shell = link->shell()) shell->set_zoom(percent);
    });
    return std::nullopt;
}

}  // namespace depthdeck::shell
