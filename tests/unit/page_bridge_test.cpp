// Tests of what the page's origin serves and of the event-delivery script.
#include "backend/page_bridge.hpp"
#include "backend/page_files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace depthdeck {
namespace {

struct UriCase {
    const char* name;
    const char* uri;
    // The resource path and content type to serve, or nullopt when the address must not map to a
    // file.
    std::optional<PageFile> expected;
};

// Expected results shared by several rows. The comparison covers the content type as well as the
// path, so a changed charset fails too.
const PageFile kIndex{"/com/korvane/depthdeck/page/index.html", "text/html; charset=utf-8"};
const PageFile kScript{"/com/korvane/depthdeck/page/main.js", "text/javascript; charset=utf-8"};
const PageFile kStyles{"/com/korvane/depthdeck/page/styles.css", "text/css; charset=utf-8"};
const PageFile kModule{"/com/korvane/depthdeck/page/view_options.js",
                       "text/javascript; charset=utf-8"};
// A name with a hyphen and a digit, so that the accepted characters are not narrowed to letters
// and underscores.
const PageFile kPanelStyles{"/com/korvane/depthdeck/page/ladder-2.css", "text/css; charset=utf-8"};

class PageFiles : public ::testing::TestWithParam<UriCase> {};

TEST_P(PageFiles, MapsOnlyPageFilesOfTheOwnOriginByTheirExtension) {
    EXPECT_EQ(page_file_for_uri(GetParam().uri), GetParam().expected);
}

// The query and fragment are cut off before the name is judged, and an empty path or a lone slash
// means index.html. The host must be exactly "app", followed by a slash or the end, which rules
// out "appmain.js", "application" and "app:80". What remains has to be a single name: further
// slashes, backslashes, percent escapes and a leading dot give nullopt. The extension is compared
// with its case and at the end of the name, so main.JS and main.js.map are refused.
INSTANTIATE_TEST_SUITE_P(
    Uris, PageFiles,
    ::testing::Values(UriCase{"Index", "depthdeck://app/index.html", kIndex},
                      UriCase{"RootSlash", "depthdeck://app/", kIndex},
                      UriCase{"RootBare", "depthdeck://app", kIndex},
                      UriCase{"ScriptWithQuery", "depthdeck://app/main.js?v=2", kScript},
                      UriCase{"StylesWithFragment", "depthdeck://app/styles.css#top", kStyles},
                      UriCase{"Module", "depthdeck://app/view_options.js", kModule},
                      UriCase{"PanelStyles", "depthdeck://app/ladder-2.css?x#y", kPanelStyles},
                      UriCase{"UnknownFile", "depthdeck://app/secret.txt", std::nullopt},
                      UriCase{"NoExtension", "depthdeck://app/main", std::nullopt},
                      UriCase{"ExtensionOnly", "depthdeck://app/.js", std::nullopt},
                      UriCase{"HiddenFile", "depthdeck://app/.env.js", std::nullopt},
                      UriCase{"ExtensionInside", "depthdeck://app/main.js.map", std::nullopt},
                      UriCase{"UpperCaseExtension", "depthdeck://app/main.JS", std::nullopt},
                      UriCase{"EncodedSlash", "depthdeck://app/..%2Findex.html", std::nullopt},
                      UriCase{"Backslash", "depthdeck://app/..\\index.html", std::nullopt},
                      UriCase{"NoSlashAfterHost", "depthdeck://appmain.js", std::nullopt},
                      UriCase{"Icon", "depthdeck://app/icons/32.png", std::nullopt},
                      UriCase{"DotDot", "depthdeck://app/../index.html", std::nullopt},
                      UriCase{"NestedPath", "depthdeck://app/page/index.html", std::nullopt},
                      UriCase{"OtherHost", "depthdeck://other/index.html", std::nullopt},
                      UriCase{"LongerHost", "depthdeck://application/index.html", std::nullopt},
                      UriCase{"HostWithPort", "depthdeck://app:80/index.html", std::nullopt},
                      UriCase{"OtherScheme", "https://app/index.html", std::nullopt},
                      UriCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Ties the constant for the page's own address to the mapping, so that changing one without the
// other is noticed. The parameterised tests run under the prefix Uris/, so this plain test can
// share their suite name.
TEST(PageFiles, TheEntryAddressIsServed) {
    EXPECT_EQ(page_file_for_uri(kPageUri), kIndex);
}

// The array the script hands to the page's dispatcher, parsed back as JSON.
boost::json::value batch_of(const std::string& script) {
    // The && makes the script do nothing while the page has not yet defined its dispatcher. The
    // wrapper is compared character by character, so a change to the script's form has to be
    // repeated here.
    const std::string head = "window.__depthdeckDispatch&&window.__depthdeckDispatch(";
    // Ending in void 0 makes undefined the script's result, whatever the dispatcher returns.
    const std::string tail = ");void 0;";
    EXPECT_EQ(script.substr(0, head.size()), head);
    EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
    // Between head and tail there must be plain JSON. Otherwise parse throws, and the test that
    // called the helper fails.
    return boost::json::parse(script.substr(head.size(), script.size() - head.size() - tail.size()));
}

TEST(EventScript, DeliversEveryEventInOrderWithItsPayload) {
    // Two events of the same name, with another between them, show that the script neither merges
    // repeated names nor groups them.
    const std::string script = build_event_script({
        {"depth-update", R"({"bids":[],"spread":null,"update_count":3})"},
        {"trade-update", R"({"price":1.5,"exchange":"NSDQ"})"},
        {"depth-update", R"({"bids":[],"spread":0.01,"update_count":4})"},
    });
    // Parsed values are compared, so the spacing and the key order within a payload do not matter
    // here, while the order of the events in the array does.
    EXPECT_EQ(batch_of(script),
              boost::json::parse(R"([["depth-update",{"bids":[],"spread":null,"update_count":3}],
                                     ["trade-update",{"price":1.5,"exchange":"NSDQ"}],
                                     ["depth-update",{"bids":[],"spread":0.01,"update_count":4}]])"));
}

// An event without payload text must still fill its second slot, or the array would not be valid
// JSON. The name holds a quote, which would end the string early if it were pasted in unescaped.
TEST(EventScript, EmptyPayloadIsNullAndNamesAreQuoted) {
    const std::string script = build_event_script({{"odd\"name</script>", ""}});
    EXPECT_EQ(batch_of(script), boost::json::parse(R"([["odd\"name</script>",null]])"));
}

TEST(EventScript, LineSeparatorsAreEscaped) {
    // U+2028 and U+2029 inside a string, next to another three-byte character (U+2014).
    const std::string payload = "{\"long_name\":\"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xE2\x80\x94" "d\"}";
    // In the literal above, the pieces are split after each hex escape because a following b, c or
    // d would be read as more hex digits.
    const std::string script = build_event_script({{"company-info", payload}});
    // JavaScript engines before ES2019 treat these two characters as line ends inside string
    // literals, although JSON permits them there, so their raw bytes must not appear in the
    // script.
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);
    EXPECT_NE(script.find("\\u2028"), std::string::npos);
    const auto batch = batch_of(script);
    // Reading the text back gives the original bytes, so the escaping changes the spelling and not
    // the content, and the neighbouring U+2014 survives as well.
    EXPECT_EQ(batch.at(0).at(1).at("long_name").as_string(),
              "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xE2\x80\x94" "d");
}

// No events still gives a well-formed call with an empty array, not a call without an argument.
TEST(EventScript, EmptyBatchIsAValidCall) {
    EXPECT_EQ(batch_of(build_event_script({})), boost::json::parse("[]"));
}

// The three arguments the reply script hands to the page's settle function, parsed back as JSON.
boost::json::value settle_args_of(const std::string& script) {
    const std::string head = "window.__depthdeckSettle&&window.__depthdeckSettle(";
    const std::string tail = ");void 0;";
    EXPECT_EQ(script.substr(0, head.size()), head);
    EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
    // The arguments are a bare comma-separated list, which is not JSON by itself. The added
    // brackets turn it into an array, for example 7,true,null into [7,true,null].
    return boost::json::parse("[" + script.substr(head.size(), script.size() - head.size() - tail.size()) + "]");
}

struct ReplyCase {
    const char* name;
    std::uint64_t id;
    // Decides how text is used: when true it is already JSON and goes in as it is, when false it
    // is a plain message that has to be quoted and escaped.
    bool ok;
    std::string text;
    const char* expected;  // the settle call's arguments as a JSON array
};

class ReplyScript : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyScript, SettlesThePagesCommandWithTheReplyOrTheErrorText) {
    const auto& c = GetParam();
    EXPECT_EQ(settle_args_of(build_reply_script(c.id, c.ok, c.text)),
              boost::json::parse(c.expected));
}

// Empty text in a successful reply becomes null, so the call keeps its third argument. The
// 16-digit id has to come out complete and as an integer, since the page finds its pending command
// by it. In StringReply the backslash escape is part of the JSON text and passes through as it
// stands.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyScript,
    ::testing::Values(
        ReplyCase{"Object", 7, true, R"({"symbol":"ABAT","depth":15})",
                  R"([7,true,{"symbol":"ABAT","depth":15}])"},
        ReplyCase{"EmptyIsNull", 1, true, "", "[1,true,null]"},
        ReplyCase{"ErrorText", 9007199254740991, false, "symbol is required",
                  R"([9007199254740991,false,"symbol is required"])"},
        ReplyCase{"ErrorWithQuotesAndMarkup", 3, false, "bad \"x\" </script>",
                  R"([3,false,"bad \"x\" </script>"])"},
        ReplyCase{"StringReply", 4, true, R"("a\u2028b")", R"([4,true,"a\u2028b"])"}),
    [](const auto& info) { return std::string(info.param.name); });

// Error text takes a different path from a JSON reply, so the separator escaping is checked here
// separately. Index 2 is the third argument, the message.
TEST(ReplyScript, LineSeparatorsInAnErrorAreEscaped) {
    const std::string script = build_reply_script(2, false, "a\xE2\x80\xA8" "b");
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(settle_args_of(script).at(2).as_string(), "a\xE2\x80\xA8" "b");
}

TEST(BridgeScript, UsesTheRegisteredHandlerAndDefinesTheGlobals) {
    const std::string script(bridge_user_script());
    // Built from the constant rather than a literal, so the script and the name under which the
    // handler is registered cannot drift apart unnoticed.
    EXPECT_NE(script.find(std::string("messageHandlers.") + kBridgeHandlerName), std::string::npos);
    EXPECT_NE(script.find("'depthdeck'"), std::string::npos);
    // The script is searched as text and not run. These two names must match the ones called by
    // the scripts from build_event_script and build_reply_script.
    EXPECT_NE(script.find("'__depthdeckDispatch'"), std::string::npos);
    EXPECT_NE(script.find("'__depthdeckSettle'"), std::string::npos);
}

}  // namespace
}  // namespace depthdeck
