// The product name and the window title built from it.
// Thread-safety: constants and pure functions.
#pragma once

#include <string>
#include <string_view>

#include "backend/page_text.hpp"

namespace depthdeck {

// The product name: the window title without a session, and the automation's application name.
inline constexpr std::string_view kProductName = "Vexo";

// "SYMBOL — Vexo" for a session's symbol (as page_text shows it: a recorded one comes from
// outside); the product name alone for an empty symbol.
inline std::string window_title(std::string_view symbol) {
    std::string title;
    if (!symbol.empty()) {
        title.append(page_text(symbol));
        title += " \u2014 ";
    }
    title.append(kProductName);
    return title;
}

// "REPLAY SYMBOL — Vexo" (or "REPLAY — Vexo" before the symbol is known) while a recording is
// replayed.
inline std::string replay_window_title(std::string_view symbol) {
    return symbol.empty() ? "REPLAY \u2014 " + std::string(kProductName) : "REPLAY " + window_title(symbol);
}

}  // namespace depthdeck
