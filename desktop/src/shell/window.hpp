// The one application window: a GTK window labelled "main" holding a WebKit web view that shows
// the embedded page, the page bridge (commands in, events out) and, when asked for, WebDriver
// automation of that view.
// Thread-safety: main thread only. Runtime threads reach it through ShellLink and GtkAppHandle.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "backend/app_handle.hpp"
#include "backend/app_state.hpp"
#include "backend/commands.hpp"
#include "depthdeck/runtime.hpp"
#include "shell/gobject_ptr.hpp"
#include "backend/page_bridge.hpp"
#include "backend/view_store.hpp"
#include "shell/shell_link.hpp"

namespace depthdeck::shell {

struct ShellOptions {
    bool automation = false;  // allow WebDriver to drive the view (DEPTHDECK_AUTOMATION=1)
    bool timing = false;      // log start-up milestones, page render timings (DEPTHDECK_TIMING=1)
    // Milliseconds since the process started, for the timing lines.
    std::chrono::milliseconds (*since_start)() = nullptr;
    // What the window remembers between runs; written once more when the window closes.
    std::shared_ptr<ViewStore> view;
};

// Failure to build the window or the web view; the message names the cause.
struct ShellError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Shell {
public:
    // Builds and shows the window, registers the page scheme and the bridge and starts loading
    // the page. Commands that arrive before set_state wait for it. Throws ShellError.
    Shell(std::shared_ptr<ShellLink> link, Executor executor, ShellOptions options);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    Shell(Shell&&) = delete;
    Shell& operator=(Shell&&) = delete;

    // The handle every command and task receives.
    std::shared_ptr<AppHandle> app() const { return app_; }
    // Registers the state every command receives and runs the commands that waited for it.
    void set_state(std::shared_ptr<AppState> state);
    // The registered state; null before set_state.
    std::shared_ptr<AppState> state() const { return state_; }

    // Window operations (main thread); an error text when the window is gone.
    ErrorText set_title(std::string_view label, const std::string& title);
    ErrorText set_keep_above(bool enabled);
    ErrorText close();
    void set_zoom(int percent);
    // Hands events to the page in one script; `done` runs on the main thread once the page has
    // run it (or failed to).
    void deliver_events(const std::vector<PageEvent>& events, std::function<void()> done);

private:
    struct WaitingCommand {
        std::uint64_t generation;  // the page load that sent it
        std::uint64_t id;          // the page's id of the command
        std::string name;
        boost::json::value args;
    };

    void build_context();
    void build_view();
    void build_window();

    void on_script_message(JSCValue* message);
    void dispatch(std::uint64_t generation, std::uint64_t id, std::string name,
                  boost::json::value args);
    void finish_command(std::uint64_t generation, std::uint64_t id, const CommandReply& reply);
    void send_reply(std::uint64_t id, const CommandReply& reply);
    void on_load_changed(WebKitLoadEvent event);
    void on_destroyed();
    GtkWindow* find_window(std::string_view label) const;

    // GObject signal trampolines.
    static void script_message_cb(WebKitUserContentManager*, WebKitJavascriptResult*,
                                  gpointer self);
    static void load_changed_cb(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static gboolean context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer self);
    static void web_view_close_cb(WebKitWebView*, gpointer self);
    static void web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer self);
    static void destroy_cb(GtkWidget*, gpointer self);
    static gboolean configure_cb(GtkWidget*, GdkEvent*, gpointer self);
    static void automation_started_cb(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
    static WebKitWebView* create_web_view_cb(WebKitAutomationSession*, gpointer self);
    static void first_frame_cb(GObject*, GAsyncResult*, gpointer self);
    static void events_delivered_cb(GObject*, GAsyncResult*, gpointer done);

    std::shared_ptr<ShellLink> link_;
    Executor executor_;
    ShellOptions options_;
    std::shared_ptr<AppHandle> app_;
    std::shared_ptr<AppState> state_;

    GObjectPtr<GCancellable> cancellable_;  // cancels callbacks that would outlive the shell
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitUserContentManager> content_;
    GObjectPtr<WebKitSettings> settings_;
    GObjectPtr<GtkWidget> view_;
    GObjectPtr<GtkWidget> window_;
    bool window_alive_ = false;
    bool first_load_logged_ = false;
    int page_restarts_ = 0;

    // Counts page loads: a reply to a command of an earlier load is dropped, since the page
    // that waited for it is gone (and a new page reuses its ids).
    std::uint64_t page_generation_ = 0;
    std::vector<WaitingCommand> waiting_;
};

}  // namespace depthdeck::shell
