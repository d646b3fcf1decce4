// Forwards GLib, GTK and WebKit log records into the process log: the GLib log domain becomes
// the target, GLib levels map onto the log's levels, and the log's INFO threshold applies.
// Thread-safety: install once on the main thread before GTK starts; forwarding is thread-safe.
#pragma once

namespace depthdeck::shell {

// Installs the GLib structured-log writer that forwards into the log targets.
void forward_glib_logs();

}  // namespace depthdeck::shell
