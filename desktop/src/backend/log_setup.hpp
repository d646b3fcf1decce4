// The process log: one standard-output sink at INFO shared by every target, lines of the form
// "2026-12-16T21:30:00.123456Z  INFO depthdeck_gui: message" (UTC, level padded to five columns,
// target, message), with ANSI colours unless NO_COLOR holds a non-empty value.
// Thread-safety: the sinks are thread-safe; installation happens once at start-up, before any
// other thread logs.
#pragma once

#include <cstdio>
#include <memory>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

namespace depthdeck::logging {

// True unless `no_color` (the value of NO_COLOR, null when unset) is a non-empty text.
bool colours_wanted(const char* no_color);

// The line formatter; with `colour` the timestamp and target are dimmed and the level is marked
// for the sink's level colour.
std::unique_ptr<spdlog::formatter> make_line_formatter(bool colour);

// A thread-safe sink writing formatted lines to `file`, colouring the level when `colour`.
spdlog::sink_ptr make_console_sink(std::FILE* file, bool colour);

// Points every target and spdlog's default logger at one standard-output sink with threshold
// INFO. Throws when the sink cannot be created.
void install_stdout_log(bool colour);

}  // namespace depthdeck::logging
