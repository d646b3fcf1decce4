// The meeting point of the runtime threads and the GTK main thread: a queue of page events that
// the main thread hands to the page in one script per loop turn, with at most one script in
// flight and at most one every fourth display frame (while the page is busy, events gather into
// the next batch; trade prints that could not stay on the tape are coalesced away, see
// EventQueue), and the main thread's pointer to the live window. Events wait while the page is
// loading (at start-up the session may already report before the page's listeners exist), and go
// out once it has loaded.
// Thread-safety: queue_event and closed may be called from any thread; attach, detach, shell,
// page_loading and page_loaded only on the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/app_handle.hpp"
#include "backend/event_queue.hpp"
#include "backend/page_bridge.hpp"

namespace depthdeck::shell {

class Shell;

class ShellLink : public std::enable_shared_from_this<ShellLink> {
public:
    // At most one batch every fourth display frame (15 a second): each batch costs a script run,
    // its reply, a rendering update of the page and a dozen wake-ups of the window's threads, and
    // the tape moves as smoothly at 15 draws a second; an event waits at most this long for its
    // batch. A page kept busy by a flood still gets time between batches to draw, take clicks
    // and run command replies.
    static constexpr std::chrono::milliseconds kBatchPeriod{66};

    // Main thread: the window is built and takes events and window operations.
    void attach(Shell* shell);
    // Main thread: the window is gone; later operations report that.
    void detach();
    // Main thread: the live window, or null before attach and after detach.
    Shell* shell() const { return shell_; }
    // Main thread: the page (re)starts loading; events wait until it has loaded.
    void page_loading();
    // Main thread: the page has loaded and listens; what waited is delivered.
    void page_loaded();

    // True once the window is gone.
    bool closed() const;
    // Queues one event for the page; the main thread delivers everything queued in one script.
    ErrorText queue_event(std::string_view name, std::string payload);

private:
    void schedule_flush_locked();
    void flush_events();
    void delivered();

    mutable std::mutex mutex_;
    bool closed_ = false;
    bool flush_scheduled_ = false;
    EventQueue events_;
    Shell* shell_ = nullptr;   // main thread only
    bool in_flight_ = false;   // main thread only: a batch script has not finished yet
    bool page_ready_ = false;  // main thread only: the page has loaded
    std::chrono::steady_clock::time_point next_flush_at_{};  // main thread only
};

}  // namespace depthdeck::shell
