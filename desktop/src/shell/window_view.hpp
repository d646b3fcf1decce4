// The window's side of the remembered view: opening the window at its remembered size,
// position, zoom and always-on-top state, and following its size and position as they change.
// Thread-safety: main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "backend/view_store.hpp"

namespace depthdeck::shell {

// Sizes and places the window (before it is shown) and sets the view's zoom and the window's
// always-on-top state from `view`. The position is used only under X11.
void apply_view(GtkWindow* window, WebKitWebView* web_view, const ViewState& view);

// Records the window's current size and, under X11, its position; nothing while it is
// maximized, full-screen or tiled, so that the normal size is what comes back.
void remember_geometry(GtkWindow* window, ViewStore& store);

}  // namespace depthdeck::shell
