// Moving work onto the GTK main thread. The callable is owned by the GLib source that runs it
// and destroyed by that source's own deleter, whether it ran or not.
// Thread-safety: every function here may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include <glib.h>

namespace depthdeck::shell {

namespace detail {
template <class Fn>
gboolean run_once(gpointer data) {
    (*static_cast<Fn*>(data))();
    return G_SOURCE_REMOVE;
}
template <class Fn>
void destroy_callable(gpointer data) {
    std::unique_ptr<Fn> owned(static_cast<Fn*>(data));
}

// Gives `f` to `source`, which runs it once on the main context and then destroys it.
template <class F>
void attach_once(GSource* source, F&& f, int priority) {
    using Fn = std::decay_t<F>;
    auto owned = std::make_unique<Fn>(std::forward<F>(f));
    g_source_set_priority(source, priority);
    g_source_set_callback(source, &detail::run_once<Fn>, owned.release(),
                          &detail::destroy_callable<Fn>);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}
}  // namespace detail

// Runs `f` on the main thread at a later loop turn, never from inside this call.
template <class F>
void defer_on_main(F&& f, int priority = G_PRIORITY_DEFAULT) {
    detail::attach_once(g_idle_source_new(), std::forward<F>(f), priority);
}

// Runs `f` on the main thread once `delay` has passed.
template <class F>
void defer_on_main_after(std::chrono::milliseconds delay, F&& f,
                         int priority = G_PRIORITY_DEFAULT) {
    detail::attach_once(g_timeout_source_new(static_cast<guint>(delay.count())),
                        std::forward<F>(f), priority);
}

// The thread that owns GTK; recorded once by start-up before any other thread exists.
inline std::thread::id& main_thread_id() {
    static std::thread::id id;
    return id;
}
inline void mark_main_thread() { main_thread_id() = std::this_thread::get_id(); }
inline bool on_main_thread() { return std::this_thread::get_id() == main_thread_id(); }

// Runs `f` on the main thread: at once when called there, else at a later loop turn. (GLib's
// own g_main_context_invoke would run it on the calling thread whenever the loop is not
// running, which must never happen to GTK code.)
template <class F>
void invoke_on_main(F&& f, int priority = G_PRIORITY_DEFAULT) {
    if (on_main_thread()) {
        std::forward<F>(f)();
    } else {
        defer_on_main(std::forward<F>(f), priority);
    }
}

}  // namespace depthdeck::shell
