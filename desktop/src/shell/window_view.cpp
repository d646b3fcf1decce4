/*
 * Carries window geometry between GTK and the stored view in both directions. On the way in, the
 * saved state and the monitors' work areas go through place_window, and the result sizes and moves
 * the window. On the way out, the current geometry is written into the ViewStore. Both directions
 * touch positions only on an X11 display.
 */
#include "shell/window_view.hpp"

#include <vector>

#include <gdk/gdkx.h>

namespace depthdeck::shell {
namespace {

bool is_x11(GtkWindow* window) {
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
}

ScreenRect work_area(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return ScreenRect{area.x, area.y, area.width, area.height};
}

// The work areas of every monitor, the primary one first.
std::vector<ScreenRect> monitor_work_areas(GdkDisplay* display) {
    std::vector<ScreenRect> areas;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary != nullptr) areas.push_back(work_area(primary));
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        // The primary is already at the front, so it is skipped here; when there is none, the list
        // is simply in index order.
        if (monitor != nullptr && monitor != primary) areas.push_back(work_area(monitor));
    }
    return areas;
}

}  // namespace

void apply_view(GtkWindow* window, WebKitWebView* web_view, const ViewState& view) {
    ViewState usable = view;
    const bool x11 = is_x11(window);
    if (!x11) {
        usable.x.reset();  // positions are the compositor's business elsewhere
        usable.y.reset();
    }
    const WindowPlacement placement =
        place_window(usable, monitor_work_areas(gtk_widget_get_display(GTK_WIDGET(window))));
    gtk_window_set_default_size(window, placement.width, placement.height);
    // Without both coordinates no move is requested, which leaves placement to the window manager.
    if (placement.x && placement.y) gtk_window_move(window, *placement.x, *placement.y);
    // WebKit takes a factor, so 150 percent becomes 1.5; the floating-point divisor keeps the
    // fraction.
    webkit_web_view_set_zoom_level(web_view, view.zoom_percent / 100.0);
    if (view.always_on_top) gtk_window_set_keep_above(window, TRUE);
}

void remember_geometry(GtkWindow* window, ViewStore& store) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    // An unrealized widget has no GdkWindow, hence no state to check, and the store stays as it
    // was.
    if (gdk_window == nullptr) return;
    const GdkWindowState state = gdk_window_get_state(gdk_window);
    if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                 GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_ICONIFIED)) {
        return;
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    std::optional<int> x;
    std::optional<int> y;
    if (is_x11(window)) {
        int px = 0;
        int py = 0;
        gtk_window_get_position(window, &px, &py);
        x = px;
        y = py;
    }
    // Outside X11 the stored x and y are left untouched, so a position saved earlier under X11
    // survives.
    store.update([&](ViewState& view) {
        view.width = width;
        view.height = height;
        if (x && y) {
            view.x = x;
            view.y = y;
        }
    });
}

}  // namespace depthdeck::shell
