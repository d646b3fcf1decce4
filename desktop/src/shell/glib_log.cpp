/*
 * Acts as GLib's log writer: it reads the message and domain out of a structured record,
 * translates the severity and passes the text to the logger for that domain.
 */
#include "shell/glib_log.hpp"

#include <string_view>

#include <glib.h>

#include "depthdeck/log.hpp"

namespace depthdeck::shell {
namespace {

// The flags are a bit set, so the tests run from most to least severe and the first match wins: a
// GLib CRITICAL becomes err, not critical.
spdlog::level::level_enum level_of(GLogLevelFlags flags) {
    if ((flags & G_LOG_LEVEL_ERROR) != 0) return spdlog::level::critical;
    if ((flags & G_LOG_LEVEL_CRITICAL) != 0) return spdlog::level::err;
    if ((flags & G_LOG_LEVEL_WARNING) != 0) return spdlog::level::warn;
    if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) return spdlog::level::info;
    return spdlog::level::debug;
}

std::string_view field_text(const GLogField& field) {
    if (field.value == nullptr) return {};
    const auto* text = static_cast<const char*>(field.value);
    // A negative length marks a NUL-terminated string; otherwise the length counts the bytes and
    // no terminator is needed.
    return field.length < 0 ? std::string_view(text)
                            : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count,
                              gpointer) {
    const auto level = level_of(flags);
    std::string_view message;
    std::string domain = "glib";
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key(fields[i].key);
        if (key == "MESSAGE") {
            message = field_text(fields[i]);
        } else if (key == "GLIB_DOMAIN") {
            // An empty domain leaves the default target in place.
            if (const auto text = field_text(fields[i]); !text.empty()) domain = text;
        }
    }
    const auto logger = logging::target(domain.c_str());
    if (logger->should_log(level)) logger->log(level, "{}", message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void forward_glib_logs() { g_log_set_writer_func(&write_record, nullptr, nullptr); }

}  // namespace depthdeck::shell
