// Tests of the JSON text of the page payloads: key order, nulls for absent values, integer and
// number forms.
#include "backend/payloads.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "backend/event_queue.hpp"
#include "backend/page_text.hpp"

namespace depthdeck {
namespace {

namespace json = boost::json;

// Keys of a JSON object text in the order written.
std::vector<std::string> keys_of(const std::string& text) {
    std::vector<std::string> keys;
    const json::value v = json::parse(text);
    // Boost.JSON objects iterate in insertion order, so the keys come back in the order in which
    // the parser met them in the text.
    for (const auto& kv : v.as_object()) keys.emplace_back(kv.key());
    return keys;
}

TEST(Payloads, CompanyInfo) {
    // Comparing the raw text fixes the key order and the absence of spaces, which a comparison of
    // parsed values would let slip.
    EXPECT_EQ(to_json(CompanyInfoPayload{"Apple Inc.", "Technology", "Computers"}),
              R"({"long_name":"Apple Inc.","industry":"Technology","category":"Computers"})");
}

TEST(Payloads, ConnectionStatus) {
    EXPECT_EQ(to_json(ConnectionStatusPayload{true, "AAPL", 5}),
              R"({"connected":true,"symbol":"AAPL","ibkr_rows":5})");
    // An absent symbol keeps its key with the value null, and the negative row count is passed on
    // unchanged.
    EXPECT_EQ(to_json(ConnectionStatusPayload{false, std::nullopt, -1}),
              R"({"connected":false,"symbol":null,"ibkr_rows":-1})");
}

// A fully filled payload that other tests copy and then alter. Its fractions, such as 100.25 and
// 100.125, are exact in binary, so their text form has no rounding tail. One exchange name is
// empty to show that such a pair is kept.
DepthUpdatePayload sample_depth() {
    DepthUpdatePayload p;
    p.bids = {AggregatedLevel{100.25, 300, {{"NSDQ", 200}, {"ARCA", 100}}},
              AggregatedLevel{100.0, 50, {{"", 50}}}};
    p.asks = {AggregatedLevel{100.5, 7, {{"EDGX", 7}}}};
    p.spread = 0.25;
    p.best_bid = 100.25;
    p.best_ask = 100.5;
    p.update_count = 42;
    p.pressure = 1.5;
    p.pressure_z = -0.5;
    p.cumulative_delta = 2.0;
    p.upticks = 3;
    p.downticks = 4;
    p.total_volume = 1000000.0;
    p.vwap = 100.125;
    p.bid_vap = {1200, 0};
    p.ask_vap = {300};
    return p;
}

TEST(Payloads, DepthUpdateFull) {
    // Doubles are written in Boost.JSON's exponent form, 100.25 as 1.0025E2 and 100.0 as 1E2,
    // while sizes and counts stay plain integers. Each exchange is a two-element array of name and
    // size, not an object.
    EXPECT_EQ(to_json(sample_depth()),
              R"({"bids":[{"price":1.0025E2,"total_size":300,"exchanges":[["NSDQ",200],["ARCA",100]]},)"
              R"({"price":1E2,"total_size":50,"exchanges":[["",50]]}],)"
              R"("asks":[{"price":1.005E2,"total_size":7,"exchanges":[["EDGX",7]]}],)"
              R"("spread":2.5E-1,"best_bid":1.0025E2,"best_ask":1.005E2,"update_count":42,)"
              R"("pressure":1.5E0,"pressure_z":-5E-1,"cumulative_delta":2E0,"upticks":3,)"
              R"("downticks":4,"total_volume":1E6,"vwap":1.00125E2,"bid_vap":[1200,0],"ask_vap":[300]})");
}

TEST(Payloads, DepthUpdateEmptyBookWritesNulls) {
    // Fixes the defaults of the struct too: the pressure starts at 1, the neutral value, and the
    // other statistics at 0. The optional fields are the ones that turn into null.
    EXPECT_EQ(to_json(DepthUpdatePayload{}),
              R"({"bids":[],"asks":[],"spread":null,"best_bid":null,"best_ask":null,)"
              R"("update_count":0,"pressure":1E0,"pressure_z":null,"cumulative_delta":0E0,)"
              R"("upticks":0,"downticks":0,"total_volume":0E0,"vwap":0E0,"bid_vap":[],"ask_vap":[]})");
}

TEST(Payloads, DepthUpdateNumberKinds) {
    DepthUpdatePayload p = sample_depth();
    // This value does not fit in an int64, so the parser returns it as uint64. The largest uint32,
    // 4294967295, does fit and is therefore read back as int64 below.
    p.update_count = std::numeric_limits<std::uint64_t>::max();
    p.upticks = std::numeric_limits<std::uint32_t>::max();
    const json::value v = json::parse(to_json(p));
    const json::object& o = v.as_object();
    // Counts and sizes are integers, also at their limits.
    EXPECT_EQ(o.at("update_count").as_uint64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(o.at("upticks").as_int64(), std::numeric_limits<std::uint32_t>::max());
    EXPECT_TRUE(o.at("downticks").is_int64());
    EXPECT_TRUE(o.at("bids").as_array()[0].as_object().at("total_size").is_int64());
    // Whole-number statistics stay numbers that read back exactly.
    EXPECT_EQ(o.at("total_volume").to_number<double>(), 1000000.0);
    EXPECT_EQ(o.at("cumulative_delta").to_number<double>(), 2.0);
    EXPECT_EQ(o.at("vwap").to_number<double>(), 100.125);
    // The order has to hold for extreme values as well as for the sample written out above.
    EXPECT_EQ(keys_of(to_json(p)),
              (std::vector<std::string>{"bids", "asks", "spread", "best_bid", "best_ask",
                                        "update_count", "pressure", "pressure_z",
                                        "cumulative_delta", "upticks", "downticks",
                                        "total_volume", "vwap", "bid_vap", "ask_vap"}));
}

// JSON has no spelling for infinity or NaN, so writing one as a number would make the page reject
// the whole event. Each such value becomes null on its own, and the rest of the payload stays
// readable.
TEST(Payloads, NonFiniteNumbersBecomeNull) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    DepthUpdatePayload p = sample_depth();
    // Prices inside the levels are covered as well as the top-level statistics, since they are
    // nested two steps down.
    p.bids[0].price = nan;
    p.asks[0].price = -inf;
    p.spread = inf;
    p.pressure = nan;
    p.pressure_z = nan;
    p.vwap = inf;
    const std::string text = to_json(p);
    json::error_code ec;
    // The overload with an error code does not throw, so a failure can be reported together with
    // the offending text.
    const json::value v = json::parse(text, ec);
    ASSERT_FALSE(ec) << text;
    const auto& o = v.as_object();
    EXPECT_TRUE(o.at("bids").as_array()[0].as_object().at("price").is_null());
    EXPECT_TRUE(o.at("asks").as_array()[0].as_object().at("price").is_null());
    EXPECT_TRUE(o.at("spread").is_null());
    EXPECT_TRUE(o.at("pressure").is_null());
    EXPECT_TRUE(o.at("pressure_z").is_null());
    EXPECT_TRUE(o.at("vwap").is_null());
    // A finite field next to the replaced ones keeps its value.
    EXPECT_EQ(o.at("total_volume").to_number<double>(), 1000000.0);

    // The side is left out of the initialiser, which makes it an empty optional and gives the null
    // at the end.
    EXPECT_EQ(to_json(TradeUpdatePayload{"t", nan, 1, "X"}),
              R"({"time":"t","price":null,"size":1,"exchange":"X","side":null})");
    EXPECT_EQ(to_json(LuldUpdatePayload{"S", inf, -inf, std::nullopt}),
              R"({"symbol":"S","limit_up":null,"limit_down":null,"indicator":null})");
}

// Fifty levels a side must arrive in full: only the exchange pairs within a level are cut, as the
// bounds tests further down show.
TEST(Payloads, DepthUpdateFiftyLevelsPerSide) {
    DepthUpdatePayload p;
    for (int i = 0; i < 50; ++i) {
        // Price, total and exchange size all depend on i, so a level that is lost, repeated or out
        // of place shows up in the last one.
        p.bids.push_back(AggregatedLevel{100.0 - i * 0.01, 100 + i, {{"NSDQ", 100 + i}}});
        p.asks.push_back(AggregatedLevel{100.01 + i * 0.01, 200 + i, {{"ARCA", 200 + i}}});
    }
    const json::value v = json::parse(to_json(p));
    const json::object& o = v.as_object();
    ASSERT_EQ(o.at("bids").as_array().size(), 50u);
    ASSERT_EQ(o.at("asks").as_array().size(), 50u);
    const auto& last_ask = o.at("asks").as_array()[49].as_object();
    // Level 49 of the asks has the price 100.01 + 0.49 = 100.5 and the size 200 + 49 = 249.
    EXPECT_DOUBLE_EQ(last_ask.at("price").to_number<double>(), 100.01 + 49 * 0.01);
    EXPECT_EQ(last_ask.at("total_size").as_int64(), 249);
    EXPECT_EQ(json::serialize(last_ask.at("exchanges")), R"([["ARCA",249]])");
}

TEST(Payloads, TradeUpdate) {
    EXPECT_EQ(to_json(TradeUpdatePayload{"09:30:00.123", 123.45, 100, "NSDQ", "ask"}),
              R"({"time":"09:30:00.123","price":1.2345E2,"size":100,"exchange":"NSDQ","side":"ask"})");
    // The size is beyond the 32-bit range and negative, so it must be carried as a 64-bit signed
    // integer and not be clamped. Empty texts stay empty strings, while the missing side is null.
    EXPECT_EQ(to_json(TradeUpdatePayload{"", 1.0, -9000000000LL, "", std::nullopt}),
              R"({"time":"","price":1E0,"size":-9000000000,"exchange":"","side":null})");
}

TEST(Payloads, LuldUpdate) {
    EXPECT_EQ(to_json(LuldUpdatePayload{"AAPL", 110.5, 90.25, "B"}),
              R"({"symbol":"AAPL","limit_up":1.105E2,"limit_down":9.025E1,"indicator":"B"})");
    // Limits of zero are written as numbers. Rejecting such a band is the decoder's task, not that
    // of the serialiser.
    EXPECT_EQ(to_json(LuldUpdatePayload{"", 0.0, 0.0, std::nullopt}),
              R"({"symbol":"","limit_up":0E0,"limit_down":0E0,"indicator":null})");
}

TEST(Payloads, LuldConnectionStatus) {
    EXPECT_EQ(to_json(LuldConnectionStatusPayload{true}), R"({"connected":true})");
    EXPECT_EQ(to_json(LuldConnectionStatusPayload{false}), R"({"connected":false})");
}

TEST(Payloads, State) {
    EXPECT_EQ(
        to_json(StatePayload{}),
        R"({"symbol":null,"connected":false,"depth":0,"ibkr_rows":0,)"
        R"("company_info":null,"stats_visible":true,"always_on_top":false,"luld_enabled":false,)"
        R"("startup_warning":null})");
    StatePayload p;
    p.symbol = "MSFT";
    p.connected = true;
    p.depth = 25;
    p.ibkr_rows = 50;
    // Once set, the company is written as a nested object with the same keys as the separate
    // company payload.
    p.company_info = CompanyInfoPayload{"Microsoft", "Tech", "Software"};
    p.stats_visible = false;
    p.always_on_top = true;
    p.luld_enabled = true;
    p.startup_warning = "command line not used (unknown option --x); starting with the defaults";
    EXPECT_EQ(
        to_json(p),
        R"({"symbol":"MSFT","connected":true,"depth":25,"ibkr_rows":50,)"
        R"("company_info":{"long_name":"Microsoft","industry":"Tech","category":"Software"},)"
        R"("stats_visible":false,"always_on_top":true,"luld_enabled":true,)"
        R"("startup_warning":"command line not used (unknown option --x); starting with the defaults"})");
}

TEST(Payloads, FeedStatus) {
    // The error key is present in every state and is null when there is no error, so the page can
    // read it without testing for it.
    EXPECT_EQ(to_json(FeedStatusPayload{"l2", "live", std::nullopt}),
              R"({"feed":"l2","state":"live","error":null})");
    EXPECT_EQ(to_json(FeedStatusPayload{"luld", "down", "Connection refused"}),
              R"({"feed":"luld","state":"down","error":"Connection refused"})");
}

TEST(Payloads, RecordingStatus) {
    EXPECT_EQ(to_json(RecordingStatusPayload{true, std::nullopt}), R"({"recording":true,"error":null})");
    // A stopped recording can carry its reason in the same message.
    EXPECT_EQ(to_json(RecordingStatusPayload{false, "Recording stopped: disk full"}),
              R"({"recording":false,"error":"Recording stopped: disk full"})");
}

TEST(Payloads, ReplayStatus) {
    // The initialiser ends before progress and note, which default to empty and come out as null.
    // The speed is a double and so reads 2E0, while position and span are integers.
    EXPECT_EQ(to_json(ReplayStatusPayload{"playing", 2.0, 1500, 600000, "2026-03-02T14:30:01.500000Z",
                                          "2026-03-02T14:30:00.000000Z", "2026-03-02T14:40:00.000000Z",
                                          std::nullopt}),
              R"({"state":"playing","speed":2E0,"position_ms":1500,"span_ms":600000,)"
              R"("position_wall":"2026-03-02T14:30:01.500000Z","start_wall":"2026-03-02T14:30:00.000000Z",)"
              R"("end_wall":"2026-03-02T14:40:00.000000Z","error":null,"progress":null,"note":null})");
    // The missing speed becomes null, but the wall times are plain strings and stay empty strings.
    const std::string failed = to_json(ReplayStatusPayload{"failed", std::nullopt, 0, 0, "", "", "", "x is not a recording"});
    EXPECT_EQ(failed, R"({"state":"failed","speed":null,"position_ms":0,"span_ms":0,"position_wall":"",)"
                      R"("start_wall":"","end_wall":"","error":"x is not a recording","progress":null,"note":null})");
    // Designated initialisers set just the fields of interest, and the searches below check those
    // parts of the text instead of all of it.
    const std::string reading = to_json(ReplayStatusPayload{.state = "reading", .progress = 0.25});
    EXPECT_NE(reading.find(R"("state":"reading")"), std::string::npos) << reading;
    // The closing brace in the pattern also fixes progress and note as the last two keys.
    EXPECT_NE(reading.find(R"("progress":2.5E-1,"note":null})"), std::string::npos) << reading;
    const std::string gap = to_json(ReplayStatusPayload{.state = "playing", .note = "Gap of 10 y shortened"});
    EXPECT_NE(gap.find(R"("progress":null,"note":"Gap of 10 y shortened"})"), std::string::npos) << gap;
}

TEST(Payloads, Settings) {
    // The five members are all given as texts, so swapping two of them would still compile. The
    // exact text is what reveals such a swap.
    EXPECT_EQ(
        to_json(SettingsPayload{"ws://relay:30083/api/ws/l2", "", "ws://relay/luld",
                                "settings file", "command line"}),
        R"({"remote":"ws://relay:30083/api/ws/l2","api_key":"","luld_ws_url":"ws://relay/luld",)"
        R"("remote_source":"settings file","luld_ws_url_source":"command line"})");
}

TEST(Payloads, TextsAreEscapedAndKeepUnicode) {
    const std::string name = "A \"Q\" \\ \n\x01 \xC3\xA9\xE2\x82\xAC";
    const std::string text = to_json(CompanyInfoPayload{name, "i", "c"});
    const json::value v = json::parse(text);
    // Control characters never reach the page; quotes, backslashes and Unicode do, escaped.
    EXPECT_EQ(v.at("long_name").as_string(), "A \"Q\" \\  \xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Bounds: whatever the relay sends, what reaches the page is bounded.

struct CutCase {
    const char* name;
    std::string text;
    // Counts characters and not bytes: two accented letters of two bytes each fit in a limit of 2.
    std::size_t max_chars;
    std::string expected;
};

class CutText : public testing::TestWithParam<CutCase> {};

TEST_P(CutText, CutsOnCharacterBoundaries) {
    EXPECT_EQ(page_text(GetParam().text, GetParam().max_chars), GetParam().expected);
}

// The cut must not fall inside a character: with a limit of 2, an "a" and a four-byte character
// both stay, five bytes in total. Bytes that are not valid UTF-8 are dropped, including a sequence
// broken off at the end. Filtering comes before counting, so two control characters ahead of
// "abcd" do not use up any of the limit of 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutText,
    testing::Values(CutCase{"Shorter", "NSDQ", 32, "NSDQ"},
                    CutCase{"Exact", "abcd", 4, "abcd"},
                    CutCase{"Ascii", "abcdef", 4, "abcd"},
                    CutCase{"Zero", "abc", 0, ""},
                    CutCase{"TwoByte", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
                    CutCase{"ThreeByte", "\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
                    CutCase{"FourByte", "a\xF0\x9F\x98\x80" "b", 2, "a\xF0\x9F\x98\x80"},
                    CutCase{"InvalidBytesAreDropped", "\xFF\xFE" "abc", 3, "abc"},
                    CutCase{"TruncatedSequenceIsDropped", "a\xE2\x82", 2, "a"},
                    CutCase{"DroppedCharactersDoNotCount", "\x01\x02" "abcd", 3, "abc"}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts from the relay or a recording reach the page without control characters (C0, DEL, C1)
// and bidirectional formatting characters, whatever else they hold.
struct ShownCase {
    const char* name;
    // A std::string and not a char pointer, because one case contains a NUL, at which a
    // pointer-based text would end.
    std::string text;
    std::string expected;
};

class PageText : public testing::TestWithParam<ShownCase> {};

TEST_P(PageText, DropsControlAndBidiCharacters) {
    // Calls page_text without a limit, so what differs between input and output here is due to the
    // filter.
    EXPECT_EQ(page_text(GetParam().text), GetParam().expected);
}

// The cases sit on the edges of the dropped ranges. C1 is U+0080 to U+009F, so U+00A0 stays.
// Dropped formatting characters are U+202A to U+202E, U+2066 to U+2069, U+200E, U+200F and U+061C,
// while U+200D, U+2029, U+2060 and U+206A next to them stay. Of an escape sequence only the ESC
// byte goes, which leaves "[31m". NotUtf8 holds an overlong form, a surrogate and a value above
// U+10FFFF.
INSTANTIATE_TEST_SUITE_P(
    Table, PageText,
    testing::Values(
        ShownCase{"PlainAscii", "NSDQ 09:30:00.123", "NSDQ 09:30:00.123"},
        ShownCase{"Empty", "", ""},
        ShownCase{"Nul", std::string("AR\0CA", 5), "ARCA"},
        ShownCase{"C0", "a\tb\nc\rd\x1B[31me\x1F", "abcd[31me"},
        ShownCase{"Del", "a\x7F" "b", "ab"},
        ShownCase{"C1", "a\xC2\x80" "b\xC2\x9B" "c\xC2\x9F", "abc"},
        ShownCase{"JustAboveC1", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},
        ShownCase{"Overrides", "\xE2\x80\xAE" "evil\xE2\x80\xAC" "gnp.exe\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD",
                  "evilgnp.exe"},
        ShownCase{"Isolates", "\xE2\x81\xA6" "a\xE2\x81\xA7" "b\xE2\x81\xA8" "c\xE2\x81\xA9", "abc"},
        ShownCase{"Marks", "\xE2\x80\x8E" "a\xE2\x80\x8F" "b\xD8\x9C" "c", "abc"},
        ShownCase{"NeighboursKept", "\xE2\x80\x8D\xE2\x80\xA9\xE2\x81\xA0\xE2\x81\xAA",
                  "\xE2\x80\x8D\xE2\x80\xA9\xE2\x81\xA0\xE2\x81\xAA"},
        ShownCase{"Unicode", "Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
                  "Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        ShownCase{"NotUtf8", "a\xC0\xAF" "b\xED\xA0\x80" "c\xF5\x80\x80\x80", "abc"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every payload that carries an outside text passes it through the filter.
TEST(PageText, EveryOutsideTextOfEveryPayloadIsFiltered) {
    // The length is given because the text contains a NUL: X, NUL, three bytes of U+202E and Y
    // make 6. Without it the string would end after the X.
    const std::string bad = std::string("X\0\xE2\x80\xAEY", 6);
    DepthUpdatePayload depth;
    depth.bids = {AggregatedLevel{1.0, 1, {{bad, 1}}}};
    ReplayStatusPayload replay{"failed", std::nullopt, 0, 0, bad, bad, bad, bad};
    // One entry for each payload with outside text. A new payload type, or a new text field in one
    // of these, has to be added here by hand to be covered.
    const std::string texts[] = {
        to_json(CompanyInfoPayload{bad, bad, bad}),
        to_json(ConnectionStatusPayload{true, bad, 1}),
        to_json(depth),
        to_json(TradeUpdatePayload{bad, 1.0, 1, bad, std::nullopt}),
        to_json(LuldUpdatePayload{bad, 2.0, 1.0, bad}),
        to_json(FeedStatusPayload{"l2", "down", bad}),
        to_json(RecordingStatusPayload{false, bad}),
        to_json(replay),
        to_json(StatePayload{bad, true, 10, 10, CompanyInfoPayload{bad, bad, bad}, true, false}),
    };
    for (const std::string& text : texts) {
        // The serialiser would write a surviving NUL as this escape, so the escape is searched for
        // and not the raw byte.
        EXPECT_EQ(text.find("\\u0000"), std::string::npos) << text;
        EXPECT_EQ(text.find("\xE2\x80\xAE"), std::string::npos) << text;
        // Shows that the text itself arrived with just the two characters removed. A payload that
        // dropped the whole text would pass the two checks above.
        EXPECT_NE(text.find("XY"), std::string::npos) << text;
    }
}

// A level of 50,000 rows, one with a 4 MB exchange name: ten pairs (the largest, as aggregated)
// with codes cut to 32 characters; the total still counts every row.
TEST(PayloadBounds, DepthLevelsCarryTenPairsWithShortCodes) {
    AggregatedLevel level{10.0, 0, {}};
    // Placed first and given the largest size, so it must be among the pairs kept and its name
    // must be shortened.
    level.exchanges.emplace_back(std::string(4 * 1024 * 1024, 'N'), 60000);
    for (int i = 0; i < 50000; ++i) {
        // Sizes fall from 50000 to 1, so the list is already in descending order, as the bound
        // expects: it keeps the leading pairs.
        level.exchanges.emplace_back("EX" + std::to_string(i), 50000 - i);
        level.total_size += 50000 - i;
    }
    // The total is now 1,250,025,000 + 60,000 = 1,250,085,000, far more than the ten pairs sent
    // add up to.
    level.total_size += 60000;
    DepthUpdatePayload p;
    p.bids = {level};
    p.asks = {AggregatedLevel{10.5, 7, {{"\xC3\xA9" + std::string(40, 'A'), 7}}}};
    const std::string text = to_json(p);
    EXPECT_LT(text.size(), 2000u);
    const json::value v = json::parse(text);
    const auto& bid = v.at("bids").as_array().at(0).as_object();
    EXPECT_EQ(bid.at("total_size").as_int64(), level.total_size);
    const auto& pairs = bid.at("exchanges").as_array();
    // ASSERT, because the checks below index up to the tenth pair.
    ASSERT_EQ(pairs.size(), kMaxExchangePairsPerLevel);
    EXPECT_EQ(pairs[0].as_array()[0].as_string(), std::string(32, 'N'));
    EXPECT_EQ(pairs[0].as_array()[1].as_int64(), 60000);
    // Index 0 is the long name, so EX0 to EX8 fill the indexes 1 to 9.
    EXPECT_EQ(pairs[9].as_array()[0].as_string(), "EX8");
    const auto& ask_code = v.at("asks").as_array().at(0).at("exchanges").as_array()[0].as_array()[0];
    // The accented letter takes two bytes but counts as one character, which leaves room for 31
    // letters and makes 33 bytes.
    EXPECT_EQ(ask_code.as_string(), "\xC3\xA9" + std::string(31, 'A'));
}

struct TextBoundCase {
    const char* name;
    std::string json;      // the payload's JSON text
    // A JSON pointer, so that a nested text such as /company_info/long_name is reached the same
    // way as a top-level one.
    const char* pointer;   // where the bounded text is
    std::string expected;  // the text as sent
};

class TextBounds : public testing::TestWithParam<TextBoundCase> {};

TEST_P(TextBounds, RelayTextsAreCut) {
    const json::value v = json::parse(GetParam().json);
    // A wrong pointer or a value that is not a string also fails the test, so a bounded field
    // cannot silently turn into null.
    EXPECT_EQ(v.at_pointer(GetParam().pointer).as_string(), GetParam().expected);
}

// Well above both limits in the table, 32 and 256 characters.
const std::string kLong(5000, 'x');

// Times, exchange codes, symbols and indicators are cut to 32 characters and company texts to 256.
// The company inside the state payload is checked separately, because it must be cut there as
// well. In TradeTimeUtf8 the three-byte euro sign takes one of the 32 places.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextBounds,
    testing::Values(
        TextBoundCase{"TradeTime", to_json(TradeUpdatePayload{kLong, 1.0, 1, "X"}), "/time",
                      std::string(32, 'x')},
        TextBoundCase{"TradeExchange", to_json(TradeUpdatePayload{"t", 1.0, 1, kLong}),
                      "/exchange", std::string(32, 'x')},
        TextBoundCase{"TradeTimeUtf8", to_json(TradeUpdatePayload{"\xE2\x82\xAC" + kLong, 1.0, 1, ""}),
                      "/time", "\xE2\x82\xAC" + std::string(31, 'x')},
        TextBoundCase{"CompanyName", to_json(CompanyInfoPayload{kLong, "i", "c"}), "/long_name",
                      std::string(256, 'x')},
        TextBoundCase{"CompanyIndustry", to_json(CompanyInfoPayload{"n", kLong, "c"}), "/industry",
                      std::string(256, 'x')},
        TextBoundCase{"CompanyCategory", to_json(CompanyInfoPayload{"n", "i", kLong}), "/category",
                      std::string(256, 'x')},
        TextBoundCase{"StateCompanyName",
                      to_json(StatePayload{std::nullopt, false, 10, 10,
                                           CompanyInfoPayload{kLong, "i", "c"}, true, false,
                                           false, std::nullopt}),
                      "/company_info/long_name", std::string(256, 'x')},
        TextBoundCase{"LuldSymbol", to_json(LuldUpdatePayload{kLong, 2.0, 1.0, std::nullopt}),
                      "/symbol", std::string(32, 'x')},
        TextBoundCase{"LuldIndicator", to_json(LuldUpdatePayload{"S", 2.0, 1.0, kLong}),
                      "/indicator", std::string(32, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest depth update the bounds allow (50 levels a side, ten pairs each, every code 32
// characters of the most bytes one takes once control characters are dropped: four) stays under
// the byte cap of one event.
TEST(PayloadBounds, LargestBoundedDepthUpdateFitsOneEvent) {
    DepthUpdatePayload p;
    std::string code;
    // 100 characters of four bytes each. The cut to 32 leaves 128 bytes per code.
    for (int i = 0; i < 100; ++i) code += "\xF0\x9F\x98\x80";
    for (int i = 0; i < 50; ++i) {
        // The price has many digits, and the smallest int64 is the longest one in text form, with
        // 20 characters including the sign.
        AggregatedLevel level{-123456.789012345 + i, std::numeric_limits<std::int64_t>::min(), {}};
        // Twice as many pairs as are sent, so the limit of ten decides the size and not the input.
        for (int k = 0; k < 20; ++k) level.exchanges.emplace_back(code, std::numeric_limits<std::int64_t>::min());
        p.bids.push_back(level);
        p.asks.push_back(level);
    }
    const std::string text = to_json(p);
    // Makes sure that the worst case was really built. 2 sides * 50 levels * 10 pairs give 1000
    // pairs, each with 128 bytes of code and 20 of size, or 148,000 bytes before punctuation and
    // prices.
    EXPECT_GT(text.size(), 150u * 1024u);
    // Raising the level, pair or character limits enlarges this text, so the cap of the queue has
    // to be considered together with them.
    EXPECT_LE(text.size(), EventQueue::kMaxEventBytes);
}

}  // namespace
}  // namespace depthdeck
