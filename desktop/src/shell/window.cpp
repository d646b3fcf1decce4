/*
 * Puts the application's page in a GTK window with a WebKit view and carries messages between that
 * page and the command code. A command arrives as a script message, runs as a coroutine on the
 * executor, and its reply hops back to the main thread, where it is evaluated in the page as a
 * script. Commands that arrive before the shared state is set wait in a queue. A page generation,
 * raised on each load, keeps replies for an earlier page from reaching the current one. Work that
 * may outlive the window reaches it through a shared link, which yields no shell once detached.
 */
#include "shell/window.hpp"

#include <array>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json/parse.hpp>

#include "depthdeck/log.hpp"
#include "backend/window_title.hpp"
#include "shell/gtk_app_handle.hpp"
#include "shell/main_thread.hpp"
#include "backend/page_files.hpp"
#include "backend/view_file.hpp"
#include "shell/page_scheme.hpp"
#include "shell/window_view.hpp"

namespace depthdeck::shell {
namespace {

// Each size names one bundled image: 64 is looked up as kResourcePrefix plus "/icons/64.png". A
// size added here needs a matching resource, otherwise start-up logs a warning and goes on without
// it.
constexpr std::array<int, 6> kIconSizes{16, 32, 48, 64, 128, 256};
// A web process that keeps dying is not restarted forever.
constexpr int kMaxPageRestarts = 3;

auto gui_log() { return logging::target(logging::kGui); }

// substr clamps the length, so a text shorter than the prefix compares unequal and an empty text
// is no special case.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The page may navigate only within its own origin (and to the blank page WebDriver uses).
bool navigation_allowed(std::string_view uri) {
    // The closing slash ends the host name. Without it, a longer host that merely begins with
    // kPageHost would match too.
    return starts_with(uri, std::string(kPageScheme) + "://" + kPageHost + "/") ||
           uri == "about:blank";
}

}  // namespace

// The steps depend on their order: the view needs the context, and the window needs the view. The
// link is attached only after all three builds, so it never hands out a half-built shell, and a
// build that throws leaves nothing attached. Loading comes last because it starts the signals that
// use all of this.
Shell::Shell(std::shared_ptr<ShellLink> link, Executor executor, ShellOptions options)
    : link_(std::move(link)),
      executor_(std::move(executor)),
      options_(options),
      app_(std::make_shared<GtkAppHandle>(link_)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
    build_context();
    build_view();
    build_window();
    link_->attach(this);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_.get()), kPageUri);
}

Shell::~Shell() {
    // Cancelling makes pending script evaluations finish with G_IO_ERROR_CANCELLED. Their
    // callbacks test for that and return before they touch this object, which may be gone by then.
    g_cancellable_cancel(cancellable_.get());
    link_->detach();
    // These handlers carry a raw pointer to this object. They go before the window is destroyed
    // below, so that destruction does not call back into a shell that is being torn down.
    for (GObject* object : {G_OBJECT(context_.get()), G_OBJECT(content_.get()),
                            G_OBJECT(view_.get()), G_OBJECT(window_.get())}) {
        if (object != nullptr) g_signal_handlers_disconnect_by_data(object, this);
    }
    // False once the user has closed the window, as GTK has then destroyed the widget already.
    if (window_alive_) gtk_widget_destroy(window_.get());
}

void Shell::build_context() {
    // Ephemeral: no cache, cookies or storage on disk; the page comes from the executable.
    context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    if (!context_) throw ShellError("cannot create the web context");
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_page_scheme(context_.get());
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        // Connected while the context is being set up, before the main loop can report a session.
        g_signal_connect(context_.get(), "automation-started", G_CALLBACK(automation_started_cb),
                         this);
    }
}

void Shell::build_view() {
    content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    if (!content_) throw ShellError("cannot create the web view's content manager");
    // The scripts are injected at document start, so they must be registered before the page is
    // loaded, and the bridge is then in place when the page's own scripts run. Only the top frame
    // gets them.
    const std::string source(bridge_user_script());
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    // The content manager holds its own reference to the script, so the one from creation is
    // released here.
    webkit_user_script_unref(script);
    if (options_.timing) {
        // The page records its render timings into this hook; benchmarks read them.
        WebKitUserScript* timing = webkit_user_script_new(
            "window.__depthdeckPerf = {renderSamples: []};", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_.get(), timing);
        webkit_user_script_unref(timing);
    }
    // Commands arrive as plain script messages and are answered by evaluating a script in the
    // page: the viewer process never makes JavaScript values of its own. (Reply values built
    // in a private JavaScript context, handed to WebKit's own, corrupted its allocator.)
    const std::string signal = std::string("script-message-received::") + kBridgeHandlerName;
    // The handler is connected before the name is registered, so no message can arrive without a
    // listener. The signal's detail after "::" must equal the registered name.
    g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(script_message_cb), this);
    if (!webkit_user_content_manager_register_script_message_handler(content_.get(),
                                                                     kBridgeHandlerName)) {
        throw ShellError("cannot register the page bridge");
    }

    settings_ = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    // Developer tools are enabled only in automation mode; the context menu that would lead to
    // them is suppressed in the other mode.
    webkit_settings_set_enable_developer_extras(settings_.get(), options_.automation);
    webkit_settings_set_enable_page_cache(settings_.get(), FALSE);
    webkit_settings_set_enable_webgl(settings_.get(), FALSE);
    webkit_settings_set_enable_webaudio(settings_.get(), FALSE);
    webkit_settings_set_enable_media(settings_.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings_.get(), FALSE);
    // A small text page gains nothing from GPU compositing, and without a GPU (software GL,
    // virtual displays) compositing doubles the cost of every update.
    webkit_settings_set_hardware_acceleration_policy(settings_.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Only the exact value "1" sends the page's console to standard output; an unset variable or
    // any other text leaves it off.
    const char* page_console = std::getenv("DEPTHDECK_PAGE_CONSOLE");
    webkit_settings_set_enable_write_console_messages_to_stdout(
        settings_.get(), page_console != nullptr && std::string_view(page_console) == "1");

    // The context, content manager and automation flag can be given only at construction, hence
    // g_object_new with properties instead of later setters. The list must end with a null
    // pointer.
    GtkWidget* view = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
        content_.get(), "settings", settings_.get(), "is-controlled-by-automation",
        options_.automation ? TRUE : FALSE, nullptr));
    if (view == nullptr) throw ShellError("cannot create the web view");
    view_ = GObjectPtr<GtkWidget>::retain(view);
    // The minimum inner size: the window cannot shrink below its only child's request.
    gtk_widget_set_size_request(view, kMinWindowWidth, kMinWindowHeight);
    // The page background, so no white flashes before the first paint.
    const GdkRGBA background{14.0 / 255.0, 14.0 / 255.0, 14.0 / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);

    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), this);
    g_signal_connect(view, "close", G_CALLBACK(web_view_close_cb), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_terminated_cb), this);
    if (!options_.automation) {
        g_signal_connect(view, "context-menu", G_CALLBACK(context_menu_cb), this);
    }
}

void Shell::build_window() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) throw ShellError("cannot create the window");
    // GTK owns the reference behind a new toplevel, so this handle takes its own. The pointer
    // therefore stays valid after GTK destroys the window, and window_alive_ tells whether the
    // widget may still be used as a window.
    window_ = GObjectPtr<GtkWidget>::retain(window);
    window_alive_ = true;
    // The widget name serves as the window's label: find_window compares against it, so changing
    // one without the other makes every lookup fail.
    gtk_widget_set_name(window, kMainWindowLabel);
    gtk_window_set_title(GTK_WINDOW(window), window_title("").c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), kDefaultWindowWidth, kDefaultWindowHeight);
    // Applied before the window is shown and after the defaults, so a stored view can override
    // them.
    if (options_.view) {
        apply_view(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view_.get()), options_.view->get());
    }
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window), TRUE);

    // The list holds borrowed pointers, and this vector keeps the images alive until GTK has taken
    // its references. Freeing the list later releases only its nodes.
    std::vector<GObjectPtr<GdkPixbuf>> icons;
    GList* icon_list = nullptr;
    for (int size : kIconSizes) {
        const std::string path =
            std::string(kResourcePrefix) + "/icons/" + std::to_string(size) + ".png";
        GErrorPtr error;
        auto icon = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_resource(path.c_str(), error.out()));
        if (!icon) {
            gui_log()->warn("Window icon {} not loaded: {}", path, error.get()->message);
            continue;
        }
        icon_list = g_list_append(icon_list, icon.get());
        icons.push_back(std::move(icon));
    }
    if (icon_list != nullptr) {
        gtk_window_set_default_icon_list(icon_list);  // both take their own references
        gtk_window_set_icon_list(GTK_WINDOW(window), icon_list);
        g_list_free(icon_list);
    }

    gtk_container_add(GTK_CONTAINER(window), view_.get());
    // Both handlers are connected before the window is shown, so the first configure events
    // already reach the stored geometry.
    g_signal_connect(window, "destroy", G_CALLBACK(destroy_cb), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(configure_cb), this);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(view_.get());
}

void Shell::set_state(std::shared_ptr<AppState> state) {
    state_ = std::move(state);
    // The queue is emptied before anything is dispatched, and the commands start in order of
    // arrival. Each keeps the generation it arrived with, so a command from a page that has since
    // reloaded still runs, but its reply is dropped.
    auto waiting = std::exchange(waiting_, {});
    for (auto& command : waiting) {
        dispatch(command.generation, command.id, std::move(command.name),
                 std::move(command.args));
    }
}

// Parses one page message and either starts the command or queues it. The id decides how errors
// are reported: without a usable one there is nobody to answer, so the message is only logged.
// With one, as in {"id":7,"cmd":5}, the page gets a failed reply for 7.
void Shell::on_script_message(JSCValue* message) {
    GChars json(jsc_value_to_json(message, 0));
    boost::system::error_code ec;
    const boost::json::value parsed =
        json ? boost::json::parse(json.get(), ec) : boost::json::value();
    const auto* object = parsed.if_object();
    const auto* id_value = object != nullptr ? object->if_contains("id") : nullptr;
    // Only JSON integers in the signed 64-bit range pass: 7 does, while "7", 7.0 and a missing id
    // give null. Negative ids are refused below, which makes the cast to unsigned lossless.
    const auto id = id_value != nullptr ? id_value->if_int64() : nullptr;
    if (ec || id == nullptr || *id < 0) {
        gui_log()->debug("Dropped a page message without a command id");
        return;
    }
    const auto page_id = static_cast<std::uint64_t>(*id);
    const auto* cmd = object->if_contains("cmd");
    if (cmd == nullptr || !cmd->is_string()) {
        send_reply(page_id, CommandReply{false, "malformed command message"});
        return;
    }
    // Missing or null arguments become an empty object. Any other value, even one that is not an
    // object, is handed on as it is.
    boost::json::value args = boost::json::object();
    if (const auto* given = object->if_contains("args"); given != nullptr && !given->is_null()) {
        args = *given;
    }
    std::string name(cmd->get_string());
    if (!state_) {
        // Start-up has not registered the state yet: the command runs once it has.
        waiting_.push_back(
            WaitingCommand{page_generation_, page_id, std::move(name), std::move(args)});
        return;
    }
    dispatch(page_generation_, page_id, std::move(name), std::move(args));
}

void Shell::dispatch(std::uint64_t generation, std::uint64_t id, std::string name,
                     boost::json::value args) {
    // Each command gets a strand of its own, so its steps never overlap, while separate commands
    // may run side by side if the executor has several threads.
    asio::co_spawn(
        asio::make_strand(executor_),
        dispatch_command(app_, state_, std::move(name), std::move(args)),
        [link = link_, generation, id](std::exception_ptr failure, CommandReply reply) {
            if (failure) {
                reply.ok = false;
                // Rethrowing is the way to get at the text inside an exception_ptr. An exception
                // thus becomes a failed reply, so the page still gets an answer.
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    reply.text = e.what();
                } catch (...) {
                    reply.text = "command failed";
                }
            }
            // WebKit and GTK may be used only on the main thread. The link is asked for the shell
            // there, not earlier, so a shell detached in the meantime gives null and the reply is
            // discarded.
            defer_on_main([link, generation, id, reply = std::move(reply)] {
                if (Shell* shell = link->shell()) shell->finish_command(generation, id, reply);
            });
        });
}

void Shell::finish_command(std::uint64_t generation, std::uint64_t id, const CommandReply& reply) {
    // Suppose a command starts at generation 3 and the page reloads, making it 4. The new page
    // never sent that command and may use the same id for another, so the late reply is dropped.
    if (generation != page_generation_) return;
    send_reply(id, reply);
}

// The text of a successful reply must be JSON, so it is parsed first, and a bad one turns into a
// failed reply. Empty successes and error texts skip that check. ec stays clear for them, and they
// reach the script builder unchanged.
void Shell::send_reply(std::uint64_t id, const CommandReply& reply) {
    boost::system::error_code ec;
    if (reply.ok && !reply.text.empty()) boost::json::parse(reply.text, ec);
    const std::string script = ec ? build_reply_script(id, false, "invalid command reply")
                                  : build_reply_script(id, reply.ok, reply.text);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_.get()), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        cancellable_.get(), nullptr, nullptr);
}

// Sends a batch of events as one script and calls done once the page has evaluated it, or failed
// to. After a cancellation done is freed without being called, so it must not be the only thing
// that releases a resource. It must hold a callable.
void Shell::deliver_events(const std::vector<PageEvent>& events, std::function<void()> done) {
    const std::string script = build_event_script(events);
    // GIO calls the callback exactly once (also on failure or cancellation), which frees `done`.
    auto owned = std::make_unique<std::function<void()>>(std::move(done));
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_.get()), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        cancellable_.get(), &events_delivered_cb, owned.release());
}

// Returns the main window if it is alive, is among GTK's toplevels and has this label; any other
// label gives null. The list's nodes belong to the caller, the widgets in it do not, so only the
// list is freed.
GtkWindow* Shell::find_window(std::string_view label) const {
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        if (window_alive_ && widget == window_.get() && label == gtk_widget_get_name(widget)) {
            found = GTK_WINDOW(widget);
            break;
        }
    }
    g_list_free(toplevels);
    return found;
}

ErrorText Shell::set_title(std::string_view label, const std::string& title) {
    GtkWindow* window = find_window(label);
    if (window == nullptr) return ErrorText(kWindowNotFound);
    gtk_window_set_title(window, title.c_str());
    return std::nullopt;
}

// This is a request to the window manager, which may ignore it. An empty result means the request
// was made, not that the window is now on top.
ErrorText Shell::set_keep_above(bool enabled) {
    GtkWindow* window = find_window(kMainWindowLabel);
    if (window == nullptr) return ErrorText(kWindowNotFound);
    if (gtk_widget_get_display(GTK_WIDGET(window)) == nullptr) return ErrorText("no display");
    gtk_window_set_keep_above(window, enabled ? TRUE : FALSE);
    return std::nullopt;
}

void Shell::set_zoom(int percent) {
    // Turns a percentage into WebKit's factor: 125 becomes 1.25, and 100 is the normal size.
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view_.get()), percent / 100.0);
}

ErrorText Shell::close() {
    GtkWindow* window = find_window(kMainWindowLabel);
    if (window == nullptr) return ErrorText(kWindowNotFound);
    // Acts like the title bar's close button. The window is destroyed afterwards through the usual
    // GTK path, which leads to on_destroyed, so it may still exist when this returns.
    gtk_window_close(window);
    return std::nullopt;
}

void Shell::on_load_changed(WebKitLoadEvent event) {
    // The generation rises at the start of a load, before the new page can send commands, so these
    // carry the new number and replies to the old page no longer match.
    if (event == WEBKIT_LOAD_STARTED) {
        ++page_generation_;
        link_->page_loading();
    }
    if (event == WEBKIT_LOAD_FINISHED) link_->page_loaded();
    // The rest is a one-time measurement for timing mode. first_load_logged_ keeps later reloads
    // from being reported as start-up times, and since_start is checked here because
    // first_frame_cb calls it without a test.
    if (event != WEBKIT_LOAD_FINISHED || !options_.timing || first_load_logged_ ||
        options_.since_start == nullptr) {
        return;
    }
    first_load_logged_ = true;
    gui_log()->info("Page loaded {} ms after process start", options_.since_start().count());
    // Two animation frames after the load the first frame with content has been drawn.
    constexpr const char* kAfterFirstFrame =
        "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));";
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view_.get()), kAfterFirstFrame,
                                                   -1, nullptr, nullptr, nullptr,
                                                   cancellable_.get(), first_frame_cb, this);
}

void Shell::on_destroyed() {
    // Cleared first, so find_window and the destructor treat the widget as gone. The view settings
    // are flushed before the main loop is told to quit, and after detaching, replies still under
    // way find no shell.
    window_alive_ = false;
    if (options_.view) options_.view->flush();
    link_->detach();
    gtk_main_quit();
}

// --- signal trampolines ---------------------------------------------------------------------

void Shell::script_message_cb(WebKitUserContentManager*, WebKitJavascriptResult* message,
                              gpointer self) {
    static_cast<Shell*>(self)->on_script_message(webkit_javascript_result_get_js_value(message));
}

void Shell::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    static_cast<Shell*>(self)->on_load_changed(event);
}

// Returning TRUE tells WebKit the decision has been made here; FALSE leaves it to the default
// handling. Requests for new windows are always refused, navigations are checked by address, and
// other decision types, such as responses, take the default.
gboolean Shell::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && navigation_allowed(uri)) return FALSE;
    gui_log()->warn("Blocked a navigation away from the page");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean Shell::context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                WebKitHitTestResult*, gpointer) {
    return TRUE;  // no context menu, so no "Inspect Element" either
}

void Shell::web_view_close_cb(WebKitWebView*, gpointer self) {
    static_cast<Shell*>(self)->close();
}

// Reloads the page after its web process has ended, up to the limit. With a limit of 3, the first
// three endings each reload and the fourth only logs. The new load raises the generation, so
// replies meant for the lost page are dropped.
void Shell::web_process_terminated_cb(WebKitWebView* view,
                                      WebKitWebProcessTerminationReason reason, gpointer self) {
    int& restarts = static_cast<Shell*>(self)->page_restarts_;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED              ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was terminated";
    if (restarts >= kMaxPageRestarts) {
        gui_log()->error("The page's web process {}; not reloading again", why);
        return;
    }
    ++restarts;
    gui_log()->error("The page's web process {}; reloading the page", why);
    webkit_web_view_load_uri(view, kPageUri);
}

void Shell::destroy_cb(GtkWidget*, gpointer self) { static_cast<Shell*>(self)->on_destroyed(); }

gboolean Shell::configure_cb(GtkWidget* window, GdkEvent*, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    if (shell->options_.view) remember_geometry(GTK_WINDOW(window), *shell->options_.view);
    return FALSE;  // the window handles the event as usual
}


void Shell::automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer self) {
    // The session takes its own reference to the info, so the local one is released after it is
    // set.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(kProductName).c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view_cb), self);
    gui_log()->info("WebDriver automation session started");
}

// Gives the WebDriver session the view that already exists instead of opening another. WebKit
// accepts only a view built as controlled by automation, which build_view arranges in this mode.
WebKitWebView* Shell::create_web_view_cb(WebKitAutomationSession*, gpointer self) {
    return WEBKIT_WEB_VIEW(static_cast<Shell*>(self)->view_.get());
}

void Shell::events_delivered_cb(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the ownership released in deliver_events, so the callback is freed on each path
    // out of here.
    std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
    GErrorPtr error;
    auto value = GObjectPtr<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    // Cancellation means the shell is going away, so done is not run. After any other error it is,
    // so that a script failure does not leave the sender waiting.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    (*done)();
}

void Shell::first_frame_cb(GObject* source, GAsyncResult* result, gpointer self) {
    GErrorPtr error;
    auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), result, error.out()));
    // This test must come before self is used: a cancelled call can finish after the shell has
    // been destroyed.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* shell = static_cast<Shell*>(self);
    if (error) {
        gui_log()->warn("First frame not observed: {}", error.get()->message);
        return;
    }
    gui_log()->info("First frame drawn {} ms after process start",
                    shell->options_.since_start().count());
}

}  // namespace depthdeck::shell
