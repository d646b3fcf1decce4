// API key in WebSocket URLs: appending it to the query; masking it and URL passwords for logs.
#include "depthdeck/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace depthdeck {
namespace {

// A missing key leaves the URL as it is, while an empty key still adds the parameter with no
// value.
struct AppendCase {
    const char* name;
    std::string url;
    std::optional<std::string> key;
    std::string expected;
};

class AppendApiKeyTest : public testing::TestWithParam<AppendCase> {};

TEST_P(AppendApiKeyTest, Joins) {
    EXPECT_EQ(append_api_key(GetParam().url, GetParam().key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendApiKeyTest,
    testing::Values(
        AppendCase{"NoKeyUnchanged", "ws://h:30083/api/ws/l2", std::nullopt,
                   "ws://h:30083/api/ws/l2"},
        AppendCase{"NoKeyWithQueryUnchanged", "ws://h/p?a=1", std::nullopt, "ws://h/p?a=1"},
        AppendCase{"NoQueryGetsQuestionMark", "ws://h:30083/api/ws/l2", "k3y-._~Z",
                   "ws://h:30083/api/ws/l2?api_key=k3y-._~Z"},
        AppendCase{"QueryGetsAmpersand", "wss://h/api/ws/l2?x=1", "abc",
                   "wss://h/api/ws/l2?x=1&api_key=abc"},
        AppendCase{"EmptyKeyBareParameter", "ws://h/p", "", "ws://h/p?api_key="},
        AppendCase{"EmptyKeyBareParameterAfterQuery", "ws://h/p?", "", "ws://h/p?&api_key="},
        AppendCase{"ReservedBytesEncoded", "ws://h/p", "a&b#c d/+=?%",
                   "ws://h/p?api_key=a%26b%23c%20d%2F%2B%3D%3F%25"},
        AppendCase{"NonAsciiBytesEncoded", "ws://h/p", "\xC3\xA9\x01",
                   "ws://h/p?api_key=%C3%A9%01"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a connection takes from a URL, and why a text is not a usable WebSocket URL.
struct WsUrlCase {
    const char* name;
    std::string url;
    // For any value but None, the parts below are expected to stay false or empty, so a failed
    // parse hands out no half-filled result.
    WebSocketUrlFault fault;
    bool tls;
    // host is the bare name or address, without the brackets of an IPv6 literal. host_header keeps
    // the brackets and the port written in the URL, and names no port when the URL has none.
    // target is the path with its query.
    std::string host, port, host_header, target;
};

class ParseWebSocketUrlTest : public testing::TestWithParam<WsUrlCase> {};

// An error text must be present exactly when there is a fault. The rows whose faulty URL carries
// "secret" give the leak check something to find.
TEST_P(ParseWebSocketUrlTest, SplitsOrSaysWhy) {
    const WsUrlCase& c = GetParam();
    const WebSocketUrl u = parse_websocket_url(c.url);
    EXPECT_EQ(u.fault, c.fault) << u.error;
    EXPECT_EQ(u.error.empty(), c.fault == WebSocketUrlFault::None) << u.error;
    EXPECT_EQ(u.error.find("secret"), std::string::npos) << "the URL is never repeated";
    EXPECT_EQ(u.tls, c.tls);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.host_header, c.host_header);
    EXPECT_EQ(u.target, c.target);
}

using F = WebSocketUrlFault;
// The fault depends on how far the text parses. "localhost:30083/..." reads as a scheme named
// "localhost", so it is a Scheme fault and not a Syntax one. "ws:/h/p" has a valid scheme but no
// "//" to introduce a host, hence NoHost. Without a port, 80 or 443 follows from the scheme, and
// an empty path becomes "/".
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseWebSocketUrlTest,
    testing::Values(
        WsUrlCase{"Plain", "ws://h:30083/api/ws/l2?api_key=secret", F::None, false, "h", "30083",
                  "h:30083", "/api/ws/l2?api_key=secret"},
        WsUrlCase{"TlsDefaultPort", "wss://relay.example/api", F::None, true, "relay.example",
                  "443", "relay.example", "/api"},
        WsUrlCase{"PlainDefaultPortAndPath", "ws://10.0.0.2", F::None, false, "10.0.0.2", "80",
                  "10.0.0.2", "/"},
        WsUrlCase{"UpperCaseScheme", "WSS://h/p", F::None, true, "h", "443", "h", "/p"},
        WsUrlCase{"Ipv6", "ws://[::1]:9/p", F::None, false, "::1", "9", "[::1]:9", "/p"},
        WsUrlCase{"Http", "http://h/p?api_key=secret", F::Scheme, false, "", "", "", ""},
        WsUrlCase{"HostAndPortOnly", "localhost:30083/api/ws/l2", F::Scheme, false, "", "", "", ""},
        WsUrlCase{"Empty", "", F::Syntax, false, "", "", "", ""},
        WsUrlCase{"Blank", "ws://h/a b?api_key=secret", F::Syntax, false, "", "", "", ""},
        WsUrlCase{"NoScheme", "//h/p", F::Syntax, false, "", "", "", ""},
        WsUrlCase{"NoHost", "ws:///api/ws/l2?api_key=secret", F::NoHost, false, "", "", "", ""},
        WsUrlCase{"OneSlash", "ws:/h/p", F::NoHost, false, "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct RedactCase {
    const char* name;
    std::string url;
    std::string expected;
};

class RedactApiKeyTest : public testing::TestWithParam<RedactCase> {};

TEST_P(RedactApiKeyTest, Masks) {
    const std::string redacted = redact_url(GetParam().url);
    EXPECT_EQ(redacted, GetParam().expected);
    // Whatever the shape, no key text survives (every key in these cases contains "secret").
    EXPECT_EQ(redacted.find("secret"), std::string::npos);
    // A key cut at a raw "#", as in "se#cret", could leave its tail behind without the whole word
    // ever appearing.
    EXPECT_EQ(redacted.find("cret"), std::string::npos);
}

// A raw "&" ends the key only when a new name and "=" follow: "&y=2" is kept, but "&ret" is masked
// as part of the key. A raw "#" does not end it, so "#x" vanishes too. For user data the mask runs
// to the last "@" before the host, which covers "sec@ret@host", and a single word without a colon
// is masked whole. An "@" in the query is left alone, and each URL within a longer text is handled
// separately.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedactApiKeyTest,
    testing::Values(
        RedactCase{"NoKey", "ws://h:30083/api/ws/l2?x=1", "ws://h:30083/api/ws/l2?x=1"},
        RedactCase{"OnlyParameter", "ws://h/p?api_key=secret", "ws://h/p?api_key=***"},
        RedactCase{"OtherParametersKept", "ws://h/p?x=1&api_key=secret&y=2",
                   "ws://h/p?x=1&api_key=***&y=2"},
        RedactCase{"RepeatedParameters", "ws://h/p?api_key=secret1&z=0&api_key=secret2",
                   "ws://h/p?api_key=***&z=0&api_key=***"},
        RedactCase{"EmptyKey", "ws://h/p?api_key=", "ws://h/p?api_key=***"},
        RedactCase{"MalformedWithFragment", "not a url?api_key=secret#x",
                   "not a url?api_key=***"},
        RedactCase{"RawAmpersandInKey", "ws://h/p?api_key=sec&ret", "ws://h/p?api_key=***"},
        RedactCase{"RawHashInKey", "ws://h/p?api_key=se#cret&x=1", "ws://h/p?api_key=***&x=1"},
        RedactCase{"UpperCaseName", "ws://h/p?API_KEY=secret", "ws://h/p?API_KEY=***"},
        RedactCase{"BareText", "api_key=secret", "api_key=***"},
        RedactCase{"EncodedKey", "ws://h/p?api_key=se%26cret", "ws://h/p?api_key=***"},
        RedactCase{"UserAndPassword", "ws://user:secret@host:30083/api/ws/l2",
                   "ws://user:***@host:30083/api/ws/l2"},
        RedactCase{"OneWordUserinfo", "wss://secret@host/p", "wss://***@host/p"},
        RedactCase{"EmptyPassword", "ws://user:@host/p", "ws://user:***@host/p"},
        RedactCase{"RawAtInPassword", "ws://user:sec@ret@host/p", "ws://user:***@host/p"},
        RedactCase{"RawSlashInPassword", "ws://user:sec/ret@host/p", "ws://user:***@host/p"},
        RedactCase{"BlankInPassword", "ws://user:sec ret@host/p", "ws://user:***@host/p"},
        RedactCase{"UserinfoAndKey", "ws://u:secret@h/p?x=1&api_key=secret2",
                   "ws://u:***@h/p?x=1&api_key=***"},
        RedactCase{"AtInQueryOnly", "ws://h/p?mail=a@b", "ws://h/p?mail=a@b"},
        RedactCase{"TwoUrlsInOneText", "a ws://u:secret1@h1/ b wss://secret2@h2/",
                   "a ws://u:***@h1/ b wss://***@h2/"},
        RedactCase{"NoUserinfo", "wss://host:443/api/ws/l2", "wss://host:443/api/ws/l2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Feeds the output of append_api_key to redact_url, so that the encoding of one and the masking of
// the other are tested together.
TEST(RedactRoundTripTest, HidesAnyKey) {
    for (const std::string key : {"secret", "sec&ret#x", "s=e?c r/e+t", "secret&api_key=x"}) {
        for (const std::string url : {"ws://h:30083/api/ws/l2", "ws://h/p?a=1", "garbage"}) {
            const std::string redacted = redact_url(append_api_key(url, key));
            // Halves are searched because encoding splits the word: "sec&ret#x" is appended as
            // "sec%26ret%23x", which does not contain "secret".
            EXPECT_EQ(redacted.find("sec"), std::string::npos) << redacted;
            EXPECT_EQ(redacted.find("ret"), std::string::npos) << redacted;
            // rfind from position 0 can match only at the start, so this checks that the original
            // URL survives as an unchanged prefix.
            EXPECT_EQ(redacted.rfind(url, 0), 0u) << redacted;
        }
    }
}

}  // namespace
}  // namespace depthdeck
