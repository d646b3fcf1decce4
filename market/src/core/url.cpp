#include "depthdeck/url.hpp"

#include <algorithm>

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace depthdeck {
namespace {

constexpr std::string_view kParam = "api_key=";
constexpr std::string_view kMask = "***";

// Position of the next "api_key=" at or after `from`, any letter case. A name that merely
// ends in it ("my_api_key=") is masked too: over-masking a log line is harmless.
std::size_t find_param(std::string_view url, std::size_t from) {
    for (std::size_t i = from; i + kParam.size() <= url.size(); ++i) {
        bool match = true;
        for (std::size_t j = 0; j < kParam.size() && match; ++j) {
            char c = url[i + j];
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            match = c == kParam[j];
        }
        if (match) {
            return i;
        }
    }
    return std::string_view::npos;
}

// End of the key value that starts at `from`. A key may hold raw '#', '&' or '?' when a URL
// was written by hand, so the value runs to the end of the text unless an '&' is followed by
// something shaped like another parameter ("name=..."); what is ambiguous is hidden.
std::size_t value_end(std::string_view url, std::size_t from) {
    std::size_t amp = url.find('&', from);
    while (amp != std::string_view::npos) {
        const std::size_t next = amp + 1;
        std::size_t segment_end = url.find('&', next);
        if (segment_end == std::string_view::npos) {
            segment_end = url.size();
        }
        const std::string_view segment = url.substr(next, segment_end - next);
        const std::size_t eq = segment.find('=');
        if (eq != std::string_view::npos && eq > 0 &&
            segment.substr(0, eq).find_first_of("#?") == std::string_view::npos) {
            return amp;
        }
        amp = url.find('&', next);
    }
    return url.size();
}

// `text` with the userinfo of every "scheme://userinfo@host" masked: "user:***@" when it names
// a user and a password, "***@" when it is one word (often a token). A password may hold a raw
// '/' or '@' when a URL was written by hand, so when an '@' follows a '/' the last '@' before the
// query or fragment ends the userinfo: what is ambiguous is hidden.
std::string mask_userinfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t scheme_end = text.find("://", pos);
        if (scheme_end == std::string_view::npos) break;
        const std::size_t start = scheme_end + 3;
        out.append(text.substr(pos, start - pos));
        pos = start;
        // The authority ends before the query, the fragment or the next URL of the text.
        const std::size_t region_end =
            std::min({text.find_first_of("?#", start), text.find("://", start), text.size()});
        const std::string_view region = text.substr(start, region_end - start);
        std::size_t at = region.substr(0, region.find('/')).rfind('@');
        if (at == std::string_view::npos) at = region.rfind('@');
        if (at == std::string_view::npos) continue;
        const std::string_view userinfo = region.substr(0, at);
        const std::size_t colon = userinfo.find(':');
        if (colon != std::string_view::npos) out.append(userinfo.substr(0, colon + 1));
        out.append(kMask);
        pos = start + at;  // the '@' and the host follow unchanged
    }
    out.append(text.substr(pos));
    return out;
}

// `url` with the value of every `api_key` query parameter masked.
std::string mask_api_key(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    std::size_t pos = 0;
    while (pos < url.size()) {
        const std::size_t hit = find_param(url, pos);
        if (hit == std::string_view::npos) {
            out.append(url.substr(pos));
            break;
        }
        const std::size_t value_start = hit + kParam.size();
        out.append(url.substr(pos, value_start - pos));
        out.append(kMask);
        pos = value_end(url, value_start);
    }
    return out;
}

}  // namespace

WebSocketUrl parse_websocket_url(std::string_view url) {
    WebSocketUrl out;
    const auto fail = [&](WebSocketUrlFault fault, std::string error) {
        out = WebSocketUrl{};
        out.fault = fault;
        out.error = std::move(error);
        return out;
    };
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return fail(WebSocketUrlFault::Syntax, "invalid URL (" + parsed.error().message() + ")");
    const boost::urls::url_view& u = *parsed;
    if (u.scheme_id() == boost::urls::scheme::ws) {
        out.tls = false;
    } else if (u.scheme_id() == boost::urls::scheme::wss) {
        out.tls = true;
    } else {
        return fail(WebSocketUrlFault::Scheme,
                    "unsupported URL scheme \"" + std::string(u.scheme()) + "\" (expected ws or wss)");
    }
    out.host = u.host_address();
    if (out.host.empty()) return fail(WebSocketUrlFault::NoHost, "URL has no host");
    out.port = (u.has_port() && !u.port().empty()) ? std::string(u.port()) : (out.tls ? "443" : "80");
    out.host_header = u.encoded_host_and_port();
    out.target = u.encoded_path().empty() ? std::string("/") : std::string(u.encoded_path());
    if (u.has_query()) {
        out.target += '?';
        out.target += u.encoded_query();
    }
    return out;
}

std::string append_api_key(std::string_view url, const std::optional<std::string>& api_key) {
    std::string out(url);
    if (!api_key) {
        return out;
    }
    out.reserve(url.size() + 1 + kParam.size() + api_key->size() * 3);
    out += url.find('?') != std::string_view::npos ? '&' : '?';
    out += kParam;
    out += boost::urls::encode(*api_key, boost::urls::unreserved_chars);  // upper-case hex digits
    return out;
}

std::string redact_url(std::string_view url) { return mask_api_key(mask_userinfo(url)); }

}  // namespace depthdeck
