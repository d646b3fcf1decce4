#include "backend/settings_file.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <string>
#include <utility>

#include "backend/private_file.hpp"

namespace depthdeck {

namespace {

namespace json = boost::json;

constexpr const char* kFileName = "depthdeck-gui.json";

// ---------------------------------------------------------------------------------------------
// Writing

// Appends `s` as a quoted JSON string with Boost.JSON's escaping ('"' and '\', control
// characters as their short escapes or \u00XX, everything else as is). Bytes that are not
// well-formed UTF-8 become U+FFFD first, so that the file always reads back: the serializer
// would copy them unchanged.
void append_json_string(std::string& out, std::string_view s) {
    std::string clean;
    clean.reserve(s.size());
    while (!s.empty()) {
        const std::size_t n =
            static_cast<unsigned char>(s[0]) < 0x80 ? 1 : utf8_sequence_length(s);
        if (n == 0) {
            clean.append("\xEF\xBF\xBD");
            s.remove_prefix(1);
        } else {
            clean.append(s.substr(0, n));
            s.remove_prefix(n);
        }
    }
    out += json::serialize(json::string_view(clean));
}

// ---------------------------------------------------------------------------------------------
// Reading

// Deepest nesting of arrays and objects accepted anywhere in the file.
constexpr std::size_t kMaxDepth = 128;

enum class Field : int { Remote = 0, ApiKey = 1, LuldWsUrl = 2, None = 3 };

Field field_of_key(std::string_view key) {
    if (key == "remote") return Field::Remote;
    if (key == "api_key") return Field::ApiKey;
    if (key == "luld_ws_url") return Field::LuldWsUrl;
    return Field::None;
}

// SAX handler for the settings text. It picks the three values out of a top-level object or a
// top-level array and refuses, by failing the parse, everything the reading rules reject except
// trailing text (checked by the caller) and a wrong array length (checked at the end).
class SettingsHandler {
public:
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    std::optional<std::string> values[3];
    bool top_is_array = false;
    std::size_t array_elements = 0;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_array_begin(json::error_code& ec) { return begin_container(true, ec); }
    bool on_array_end(std::size_t, json::error_code&) {
        --depth_;
        return true;
    }
    bool on_object_begin(json::error_code& ec) { return begin_container(false, ec); }
    bool on_object_end(std::size_t, json::error_code&) {
        --depth_;
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code& ec) {
        if (!value_slot_ready(ec)) return false;
        if (target_ != Field::None) string_.append(s.data(), s.size());
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
        if (!value_slot_ready(ec)) return false;
        if (target_ != Field::None) {
            string_.append(s.data(), s.size());
            values[static_cast<int>(target_)] = std::move(string_);
            string_.clear();
        }
        finish_value();
        return true;
    }

    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (depth_ == 1) append_key(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
        if (depth_ != 1) return true;
        append_key(s);
        const Field field = key_too_long_ ? Field::None : field_of_key(key_);
        key_.clear();
        key_too_long_ = false;
        if (field != Field::None) {
            const auto bit = 1u << static_cast<int>(field);
            if (seen_ & bit) return fail(ec);  // one of the three keys given twice
            seen_ |= bit;
        }
        target_ = field;
        return true;
    }

    bool on_number_part(json::string_view, json::error_code& ec) { return scalar(ec); }
    bool on_int64(std::int64_t, json::string_view, json::error_code& ec) { return scalar(ec); }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code& ec) { return scalar(ec); }
    bool on_double(double, json::string_view, json::error_code& ec) { return scalar(ec); }
    bool on_bool(bool, json::error_code& ec) { return scalar(ec); }
    bool on_null(json::error_code& ec) {
        // null is the same as a missing value, also inside the top-level array.
        if (depth_ == 0) return fail(ec);
        finish_value();
        return true;
    }

    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    static bool fail(json::error_code& ec) {
        ec = json::make_error_code(json::error::syntax);
        return false;
    }

    bool begin_container(bool is_array, json::error_code& ec) {
        if (depth_ == 0) {
            top_is_array = is_array;
        } else if (depth_ == 1) {
            // A container as an element of the top-level array, or as one of the three values.
            if (top_is_array || target_ != Field::None) return fail(ec);
        }
        ++depth_;
        return true;
    }

    // Called before a string value; the top-level value must be a container.
    bool value_slot_ready(json::error_code& ec) {
        if (depth_ == 0) return fail(ec);
        if (depth_ == 1 && top_is_array && !in_array_element_) {
            in_array_element_ = true;
            target_ = array_elements < 3 ? static_cast<Field>(array_elements) : Field::None;
        }
        return true;
    }

    // A number or boolean: never allowed at the top, nor as one of the three values.
    bool scalar(json::error_code& ec) {
        if (depth_ == 0) return fail(ec);
        if (depth_ == 1) {
            if (top_is_array) return fail(ec);
            if (target_ != Field::None) return fail(ec);
        }
        return true;
    }

    // Ends a string or null value that sits directly in the top-level container.
    void finish_value() {
        if (depth_ != 1) return;
        if (top_is_array) {
            ++array_elements;
            in_array_element_ = false;
        }
        target_ = Field::None;
    }

    void append_key(json::string_view s) {
        // The three keys are short; a longer key is simply "other".
        if (key_too_long_ || key_.size() + s.size() > 16) {
            key_too_long_ = true;
            key_.clear();
            return;
        }
        key_.append(s.data(), s.size());
    }

    std::size_t depth_ = 0;
    Field target_ = Field::None;
    unsigned seen_ = 0;
    std::string key_;
    bool key_too_long_ = false;
    std::string string_;
    bool in_array_element_ = false;
};

}  // namespace

std::optional<std::filesystem::path> SavedSettings::config_path() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return std::nullopt;
    const std::string_view value(home);
    // An empty or relative HOME would put the file under the current directory, where another
    // user's planted file could override the settings and Save would leave the API key.
    if (value.empty() || value.front() != '/') return std::nullopt;
    if (!is_valid_utf8(value)) return std::nullopt;
    return std::filesystem::path(value) / ".config" / "korvane" / kFileName;
}

SavedSettings SavedSettings::load() {
    try {
        const auto path = config_path();
        if (!path) return {};
        const auto text = read_whole_file(*path);
        if (!text) return {};
        return parse(*text).value_or(SavedSettings{});
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::string> SavedSettings::save(const std::string& remote,
                                               const std::optional<std::string>& api_key,
                                               const std::string& luld_ws_url) {
    try {
        const auto path = config_path();
        if (!path) return std::nullopt;
        return replace_file_atomically(*path, render(remote, api_key, luld_ws_url));
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::string SavedSettings::render(const std::string& remote,
                                  const std::optional<std::string>& api_key,
                                  const std::string& luld_ws_url) {
    std::string out;
    out.reserve(64 + remote.size() + luld_ws_url.size() + (api_key ? api_key->size() : 0));
    out.append("{\n  \"remote\": ");
    append_json_string(out, remote);
    out.append(",\n  \"api_key\": ");
    if (api_key) {
        append_json_string(out, *api_key);
    } else {
        out.append("null");
    }
    out.append(",\n  \"luld_ws_url\": ");
    append_json_string(out, luld_ws_url);
    out.append("\n}");
    return out;
}

std::optional<SavedSettings> SavedSettings::parse(std::string_view text) {
    try {
        if (!is_valid_utf8(text)) return std::nullopt;
        json::parse_options options;
        options.max_depth = kMaxDepth;
        json::basic_parser<SettingsHandler> parser(options);
        json::error_code ec;
        const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
        // The parser stops after the value and the whitespace following it; anything left over
        // is trailing text.
        if (ec || !parser.done() || used != text.size()) return std::nullopt;

        auto& h = parser.handler();
        if (h.top_is_array && h.array_elements != 3) return std::nullopt;
        SavedSettings settings;
        settings.remote = std::move(h.values[0]);
        settings.api_key = std::move(h.values[1]);
        settings.luld_ws_url = std::move(h.values[2]);
        return settings;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace depthdeck
