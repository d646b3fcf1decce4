// The relay simulator against a Beast client: the command-line options and the control interface
// that the other integration and end-to-end tests rely on, and the consistency of its market.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "depthdeck/book.hpp"
#include "depthdeck/relay_protocol.hpp"
#include "relay_sim_process.hpp"
#include "test_certificate.hpp"
#include "test_ws_client.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using depthdeck::testing::RelaySim;
using depthdeck::testing::TempDir;
using depthdeck::testing::wait_until;

// The exact text matters beyond the subscription: the recording tests compare what the simulator
// logged with these bytes, prefixed by the feed name.
constexpr auto kSubscribeAbat = R"({"action":"subscribe","symbol":"ABAT"})";

using PlainClient = depthdeck::testing::TestWsClient;

// Gives an empty string for a value that is no object, has no type, or has a type that is not a
// string, so callers can compare the result without checking the shape first.
std::string type_of(const json::value& v) {
    if (!v.is_object()) return {};
    const auto* t = v.as_object().if_contains("type");
    return t && t->is_string() ? std::string(t->as_string()) : std::string{};
}

// A price is on the cent grid when it is an exact hundredth.
bool on_cent_grid(double price) { return std::fabs(price * 100.0 - std::round(price * 100.0)) < 1e-6; }

// The empty code is accepted because depth rows are judged with this function; trades get their
// own check for a non-empty exchange in the stream test.
bool known_exchange(std::string_view code) {
    static const std::set<std::string_view> codes = {"NSDQ", "ARCA", "EDGX", "BATS", "IEX",
                                                     "MEMX", "NYSE", "CSFB", "GSCO", ""};
    return codes.contains(code);
}

// The next frame, read as the viewer reads it; a frame that is missing or that the decoder
// drops fails the test.
template <typename Record>
Record next_record(PlainClient& client, std::string& text) {
    // The raw text goes back to the caller through the reference, for failure messages and for
    // fields checked in the JSON itself. A failed read becomes an empty string, which then takes
    // the same failure path as a frame of the wrong kind.
    text = client.read().value_or("");
    const auto decoded = depthdeck::decode_relay_frame(text);
    const auto* record = std::get_if<Record>(&decoded);
    if (record == nullptr) {
        // Fatal assertions work only in functions returning void, so this records a plain failure
        // and hands back a default record; the calling test runs on with empty data.
        ADD_FAILURE() << "not the expected record: " << text;
        return Record{};
    }
    return *record;
}

// Used both as the exact number of snapshot rows on a side and as the bound for positions, which
// run from 0 to 119.
constexpr int kRowsPerSide = 120;
// Applies to the levels that aggregate returns, not to raw rows, and is checked on the snapshot
// and again on the lowest count seen during the stream.
constexpr std::size_t kMinLevelsPerSide = 30;
// A trade of this size or more counts as a block in addition to its place against the spread, so
// one trade can raise two counters.
constexpr std::int64_t kBlockSize = 10000;

// The test for a positive size is needed next to the remainder test, since 0 % 100 is also 0 and
// an empty row would otherwise pass.
bool row_is_plausible(const depthdeck::DepthUpdate& row) {
    return row.position >= 0 && row.position < kRowsPerSide && on_cent_grid(row.price) && row.size > 0 &&
           row.size % 100 == 0 && known_exchange(row.exchange);
}

// ---------------------------------------------------------------------------------------------

TEST(RelaySim, MarketStreamStartsWithSnapshotAndStaysConsistent) {
    using depthdeck::BookSide;
    RelaySim sim = RelaySim::start({"--rate", "0", "--seed", "7"});
    PlainClient client;
    // open returns an error code, so false means the handshake succeeded; the other tests use the
    // same form.
    ASSERT_FALSE(client.open(sim.port(), "/api/ws/l2"));
    client.send(kSubscribeAbat);

    std::string text;
    const auto snapshot = next_record<depthdeck::SnapshotRows>(client, text);
    EXPECT_EQ(json::parse(text).at("symbol").as_string(), "ABAT");
    auto book = depthdeck::L2Book::make("ABAT");
    std::map<BookSide, int> rows_per_side;
    for (const auto& row : snapshot.rows) {
        // Each side counts from its own zero, so the sides may come one after the other or
        // interleaved: bid, ask, bid must carry positions 0, 0, 1. A gap, a repeat or a wrong
        // order within a side fails here.
        EXPECT_EQ(row.position, rows_per_side[row.side]++);
        EXPECT_TRUE(row_is_plausible(row)) << text;
        book.apply(row);
    }
    EXPECT_EQ(rows_per_side[BookSide::Bid], kRowsPerSide);
    EXPECT_EQ(rows_per_side[BookSide::Ask], kRowsPerSide);
    // Has to be fatal, as the next line dereferences both optionals.
    ASSERT_TRUE(book.best_bid() && book.best_ask());
    EXPECT_LT(*book.best_bid(), *book.best_ask());
    // Deep enough to fill the ladder at its largest depth.
    const auto levels = [&](const depthdeck::BookTable& side, bool descending) {
        return depthdeck::L2Book::aggregate(side, 100, descending).size();
    };
    EXPECT_GE(levels(book.bids, true), kMinLevelsPerSide);
    EXPECT_GE(levels(book.asks, false), kMinLevelsPerSide);

    // The company record must be the very next frame after the snapshot, before any depth or
    // trade.
    const auto info = next_record<depthdeck::CompanyInfo>(client, text);
    EXPECT_FALSE(info.long_name.empty());
    EXPECT_FALSE(info.industry.empty());
    EXPECT_FALSE(info.category.empty());

    std::map<std::string, int> kinds;
    std::map<std::string, int> trades_at;  // "bid", "ask", "between", "block"
    // Starts far above the required minimum so that the first depth row replaces it. Without any
    // depth row it would stay at 1000 and pass its check, which the count of depth frames at the
    // end rules out.
    std::size_t fewest_levels = 1000;
    // The test keeps its own totals from the trades it reads, to check the volume figures against
    // them.
    std::int64_t volume = 0;
    double price_volume = 0.0;
    const std::regex time_form(R"(\d\d:\d\d:\d\d\.\d\d\d)");
    for (int i = 0; i < 5000; ++i) {
        // If nothing arrives, the empty string makes json::parse throw, which ends the test
        // instead of counting a missing frame.
        text = client.read().value_or("");
        const std::string type = type_of(json::parse(text));
        ++kinds[type];
        const auto decoded = depthdeck::decode_relay_frame(text);
        if (const auto* row = std::get_if<depthdeck::DepthUpdate>(&decoded)) {
            ASSERT_TRUE(row_is_plausible(*row)) << text;
            book.apply(*row);
            // Checked after each row because a replaced row could empty a side or cross the book
            // for a moment. It also keeps the dereferences valid, here and in the trade branch,
            // which reads the best prices without a check of its own.
            ASSERT_TRUE(book.best_bid() && book.best_ask()) << "a side emptied by " << text;
            ASSERT_LT(*book.best_bid(), *book.best_ask()) << "crossed after " << text;
            fewest_levels = std::min({fewest_levels, levels(book.bids, true), levels(book.asks, false)});
        } else if (const auto* trade = std::get_if<depthdeck::TradeUpdate>(&decoded)) {
            ASSERT_TRUE(std::regex_match(trade->time, time_form)) << text;
            ASSERT_TRUE(on_cent_grid(trade->price) && trade->size > 0 && trade->size % 100 == 0)
                << text;
            // The trade is held against the book as built from the frames before it, so the order
            // of the stream matters. The 1e-9 only absorbs rounding in doubles and is far below a
            // cent.
            ASSERT_GE(trade->price, *book.best_bid() - 1e-9) << text;
            ASSERT_LE(trade->price, *book.best_ask() + 1e-9) << text;
            ASSERT_FALSE(trade->exchange.empty());
            const double bid = *book.best_bid();
            const double ask = *book.best_ask();
            // With a bid of 12.33 and an ask of 12.35, a trade at 12.34 is between. At a spread of
            // one cent no price on the grid lies between, so that counter moves only while the
            // spread is two cents or wider.
            ++trades_at[trade->price <= bid + 1e-9 ? "bid" : trade->price >= ask - 1e-9 ? "ask" : "between"];
            if (trade->size >= kBlockSize) ++trades_at["block"];
            volume += trade->size;
            price_volume += trade->price * static_cast<double>(trade->size);
        } else if (const auto* figures = std::get_if<depthdeck::RtVolumeUpdate>(&decoded)) {
            // Must match the trades read so far, so a figures frame sent ahead of its trade fails.
            // Exact comparison works because whole numbers of this size have exact doubles.
            ASSERT_EQ(figures->total_volume, static_cast<double>(volume));
            // The average weighted by size: 100 at 12.34 and 300 at 12.36 give 4942 / 400 =
            // 12.355. Figures before the first trade would give 0 / 0, and the resulting NaN fails
            // the comparison.
            ASSERT_NEAR(figures->vwap, price_volume / static_cast<double>(volume), 1e-9);
        } else {
            // Also catches a depth, trade or volume frame that the decoder dropped, since its type
            // is neither of these two.
            ASSERT_TRUE(type == "Ping" || type == "Status") << text;
        }
    }
    EXPECT_GT(kinds["depth"], 3000);
    EXPECT_GT(kinds["trade"], 50);
    // One apart is allowed because reading stops after 5000 frames, which can fall between a trade
    // and its figures.
    EXPECT_NEAR(kinds["rt_volume"], kinds["trade"], 1);
    EXPECT_GE(fewest_levels, kMinLevelsPerSide) << "the book stays deep";
    EXPECT_GT(trades_at["bid"], 0);
    EXPECT_GT(trades_at["ask"], 0);
    EXPECT_GT(trades_at["between"], 0);
    EXPECT_GT(trades_at["block"], 0);
}

TEST(RelaySim, CountSendsExactlyThatManyDepthFramesThenKeepsTheConnectionSilent) {
    RelaySim sim = RelaySim::start({"--rate", "0", "--count", "40"});
    PlainClient client;
    ASSERT_FALSE(client.open(sim.port(), "/api/ws/l2"));
    client.send(kSubscribeAbat);
    ASSERT_EQ(type_of(client.read_json()), "snapshot");
    int depth = 0;
    while (depth < 40) {
        const std::string type = type_of(client.read_json());
        // Other kinds of frame may come between the depth frames and are skipped, but a frame
        // without a type must not slip by as one of them.
        ASSERT_FALSE(type.empty());
        if (type == "depth") ++depth;
    }
    // Silent from here on, with the connection open: the next frame is the one pushed later.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sim.post("/control/l2", "marker").body, "1");
    // Frames arrive in order, so a 41st depth frame or any other late frame would be read here in
    // place of the marker.
    EXPECT_EQ(client.read(), "marker");
}

TEST(RelaySim, ScriptedModeSendsOnlyWhatTheControlInterfacePushes) {
    RelaySim sim = RelaySim::start({"--mode", "scripted"});
    PlainClient a;
    PlainClient b;
    ASSERT_FALSE(a.open(sim.port(), "/api/ws/l2"));
    // This client never subscribes, yet it must get the pushed frames below: pushes go by path,
    // not by subscription. The key in its URL is accepted although the simulator was started
    // without one.
    ASSERT_FALSE(b.open(sim.port(), "/api/ws/l2?api_key=unused"));
    a.send(kSubscribeAbat);
    ASSERT_TRUE(wait_until([&] { return sim.received_lines().size() == 1; }));
    EXPECT_EQ(sim.received_lines(), std::vector<std::string>{std::string("l2 ") + kSubscribeAbat});
    const auto counts = sim.connections();
    EXPECT_EQ(counts.l2, 2);
    EXPECT_EQ(counts.luld, 0);
    EXPECT_EQ(counts.l2_total, 2);
    EXPECT_EQ(counts.luld_total, 0);

    std::this_thread::sleep_for(100ms);  // room for anything the server might send by itself
    // The blank line must not become a frame, and the carriage return before the last newline must
    // not end up in the text.
    const auto reply = sim.post("/control/l2", "{\"type\":\"Ping\"}\n\n{\"type\":\"Status\"}\r\n");
    EXPECT_EQ(reply.status, 200);
    // Counts the connections reached, not the frames: here two lines go to two clients, while the
    // close-after test pushes three lines to one client and gets 1.
    EXPECT_EQ(reply.body, "2");
    for (PlainClient* c : {&a, &b}) {
        EXPECT_EQ(c->read(), R"({"type":"Ping"})");
        EXPECT_EQ(c->read(), R"({"type":"Status"})");
    }
    EXPECT_EQ(sim.post("/control/luld", "{}").body, "0");
}

TEST(RelaySim, ScriptFileIsSentAfterEachSubscribe) {
    TempDir dir;
    // A line that is not JSON is sent as it stands, while the blank line is skipped.
    const std::string script = dir.write_file("script.txt", "{\"type\":\"depth_status\"}\n\nnot json\n{\"type\":\"Ping\"}\n");
    RelaySim sim = RelaySim::start({"--mode", "scripted", "--script", script});
    PlainClient client;
    ASSERT_FALSE(client.open(sim.port(), "/api/ws/l2"));
    // The second round, on the same connection, shows that the script starts again from its first
    // line.
    for (int round = 0; round < 2; ++round) {
        client.send(kSubscribeAbat);
        EXPECT_EQ(client.read(), R"({"type":"depth_status"})");
        EXPECT_EQ(client.read(), "not json");
        EXPECT_EQ(client.read(), R"({"type":"Ping"})");
    }
}

TEST(RelaySim, RecordFileHoldsEveryReceivedFrameWithItsPath) {
    TempDir dir;
    const std::string record = dir.file("record.txt");
    RelaySim sim = RelaySim::start({"--mode", "scripted", "--record", record});
    PlainClient l2;
    PlainClient luld;
    ASSERT_FALSE(l2.open(sim.port(), "/api/ws/l2"));
    ASSERT_FALSE(luld.open(sim.port(), "/api/ws/luld"));
    l2.send(kSubscribeAbat);
    // Each frame must be recorded before the next is sent. They travel on separate connections, so
    // without these waits the recorded order could differ from the expected one.
    ASSERT_TRUE(wait_until([&] { return sim.received_lines().size() == 1; }));
    luld.send(R"({"action":"subscribe","symbol":"XYZ"})");
    ASSERT_TRUE(wait_until([&] { return sim.received_lines().size() == 2; }));
    l2.send(R"({"action":"pong"})");
    const std::string expected = std::string("l2 ") + kSubscribeAbat + "\n" +
                                 "luld {\"action\":\"subscribe\",\"symbol\":\"XYZ\"}\n" +
                                 "l2 {\"action\":\"pong\"}\n";
    std::string content;
    // Nothing waits for the last frame, so the file is read afresh until it is complete. The
    // content lives outside the lambda so that a failure prints the last state seen.
    EXPECT_TRUE(wait_until([&] {
        std::ifstream in(record);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return content == expected;
    })) << content;
    EXPECT_EQ(sim.get("/control/received").body, expected);
}

TEST(RelaySim, ApiKeyIsRequiredOnBothWebSocketPaths) {
    RelaySim sim = RelaySim::start({"--mode", "scripted", "--api-key", "s3cret"});
    struct Case {
        const char* target;
        unsigned status;
    };
    // Covers a missing key, a wrong one, a proper prefix of the right one, which a comparison cut
    // to the shorter length would accept, and a key that is not the first query parameter.
    const Case cases[] = {
        {"/api/ws/l2", 401},
        {"/api/ws/l2?api_key=wrong", 401},
        {"/api/ws/l2?api_key=s3cre", 401},
        {"/api/ws/l2?api_key=s3cret", 101},
        {"/api/ws/l2?x=1&api_key=s3cret", 101},
        {"/api/ws/luld", 401},
        {"/api/ws/luld?api_key=s3cret", 101},
    };
    for (const auto& c : cases) {
        PlainClient client;
        unsigned status = 0;
        const auto ec = client.open(sim.port(), c.target, &status);
        EXPECT_EQ(status, c.status) << c.target;
        // The open must succeed exactly when the server answered 101, so a refusal that the client
        // took for success fails as well.
        EXPECT_EQ(!ec, c.status == 101) << c.target << ": " << ec.message();
    }
    // Only accepted handshakes count: two of the five L2 cases above end in 101, and the refused
    // ones leave the total alone.
    EXPECT_EQ(sim.connections().l2_total, 2);
}

TEST(RelaySim, OtherPathsAnswer404) {
    RelaySim sim = RelaySim::start({"--mode", "scripted"});
    EXPECT_EQ(sim.get("/").status, 404);
    EXPECT_EQ(sim.get("/api/ws/other").status, 404);
    EXPECT_EQ(sim.get("/control/unknown").status, 404);
    PlainClient client;
    unsigned status = 0;
    // A WebSocket handshake on an unknown path gets the same 404 as a plain request.
    EXPECT_TRUE(client.open(sim.port(), "/api/ws/l3", &status));
    EXPECT_EQ(status, 404u);
}

TEST(RelaySim, LuldSendsBandsAroundThePrice) {
    RelaySim sim = RelaySim::start({"--luld-interval", "20"});
    PlainClient client;
    ASSERT_FALSE(client.open(sim.port(), "/api/ws/luld"));
    client.send(R"({"action":"subscribe","symbol":"XYZ"})");
    for (int i = 0; i < 3; ++i) {
        const json::value v = client.read_json();
        ASSERT_EQ(type_of(v), "Luld");
        const auto& data = v.at("data").as_object();
        EXPECT_EQ(data.at("symbol").as_string(), "XYZ");
        // to_number also takes a JSON integer, so a band that falls on a whole number may be
        // written without a fraction.
        const double up = data.at("limit_up").to_number<double>();
        const double down = data.at("limit_down").to_number<double>();
        EXPECT_TRUE(on_cent_grid(up) && on_cent_grid(down));
        EXPECT_LT(down, 12.34);  // the opening price, while no L2 stream moves it
        EXPECT_GT(up, 12.34);
        // Bands of 5 percent either way, rounded to cents: 12.34 gives 12.96 and 11.72, a ratio of
        // 1.1058 against the exact 1.1053. The tolerance leaves room for that rounding.
        EXPECT_NEAR(up / down, 1.05 / 0.95, 0.01);
        EXPECT_TRUE(data.at("indicator").is_string());
    }
}

TEST(RelaySim, SilentSendsNothingByItselfButRecordsAndDeliversPushes) {
    RelaySim sim = RelaySim::start({"--silent", "--rate", "0", "--ping-interval", "10"});
    PlainClient client;
    ASSERT_FALSE(client.open(sim.port(), "/api/ws/l2"));
    client.send(kSubscribeAbat);
    ASSERT_TRUE(wait_until([&] { return sim.received_lines().size() == 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sim.post("/control/l2", "marker").body, "1");
    EXPECT_EQ(client.read(), "marker");
    // Checked after the read on purpose: the client sees control frames only while a read is
    // pending, so before it the list would be empty in any case.
    EXPECT_TRUE(client.pings().empty());
}

TEST(RelaySim, CloseAfterClosesEachL2ConnectionWithACloseFrame) {
    RelaySim sim = RelaySim::start({"--mode", "scripted", "--close-after", "2"});
    PlainClient client;
    ASSERT_FALSE(client.open(sim.port(), "/api/ws/l2"));
    // Three frames are pushed but the limit is two, so the third must never reach the client; the
    // close comes in its place.
    EXPECT_EQ(sim.post("/control/l2", "1\n2\n3\n").body, "1");
    EXPECT_EQ(client.read(), "1");
    EXPECT_EQ(client.read(), "2");
    beast::error_code ec;
    EXPECT_EQ(client.read(3s, &ec), std::nullopt);
    EXPECT_EQ(ec, websocket::error::closed) << ec.message();
    // The code tells an orderly close with a close frame from a connection that was merely
    // dropped.
    EXPECT_EQ(client.close_code(), static_cast<std::uint16_t>(websocket::close_code::normal));
    // The client can see the close before the simulator has updated its count, hence the wait.
    EXPECT_TRUE(wait_until([&] { return sim.connections().l2 == 0; }));
}

TEST(RelaySim, ControlCloseClosesEveryConnection) {
    RelaySim sim = RelaySim::start({"--mode", "scripted"});
    PlainClient l2;
    PlainClient luld;
    ASSERT_FALSE(l2.open(sim.port(), "/api/ws/l2"));
    ASSERT_FALSE(luld.open(sim.port(), "/api/ws/luld"));
    EXPECT_EQ(sim.post("/control/close").body, "2");
    for (PlainClient* c : {&l2, &luld}) {
        beast::error_code ec;
        EXPECT_EQ(c->read(3s, &ec), std::nullopt);
        EXPECT_EQ(ec, websocket::error::closed) << ec.message();
    }
    EXPECT_TRUE(wait_until([&] {
        const auto n = sim.connections();
        // The open counts fall back to zero while the totals keep every connection accepted since
        // the start.
        return n.l2 == 0 && n.luld == 0 && n.l2_total == 1 && n.luld_total == 1;
    }));
}

TEST(RelaySim, PingIntervalSendsNumberedPingFrames) {
    RelaySim sim = RelaySim::start({"--mode", "scripted", "--ping-interval", "20"});
    PlainClient client;
    ASSERT_FALSE(client.open(sim.port(), "/api/ws/l2"));
    // Control frames are seen while a read is pending; a pushed frame ends the read.
    std::jthread pusher([&] {
        // Gives the pings time to arrive while the main thread is blocked in its read. The thread
        // object is declared after the simulator and the client, so it is joined before either is
        // destroyed.
        std::this_thread::sleep_for(150ms);
        sim.post("/control/l2", "done");
    });
    EXPECT_EQ(client.read(), "done");
    // Fatal, because the two lines below index the list.
    ASSERT_GE(client.pings().size(), 2u);
    EXPECT_EQ(client.pings()[0], "depthdeck-ping-1");
    EXPECT_EQ(client.pings()[1], "depthdeck-ping-2");
}

TEST(RelaySim, RefuseAndNoAnswerFailTheHandshake) {
    struct Case {
        const char* option;
        beast::error_code expected;
    };
    // A refused connection always reads as a plain end of stream, never as a reset (the
    // simulator drains what the client sent before it closes).
    for (const auto& c : {Case{"--refuse", beast::http::error::end_of_stream},
                          Case{"--no-answer", beast::error::timeout}}) {
        RelaySim sim = RelaySim::start({c.option});
        // Whether a close shows up as a reset depends on timing, so a single good attempt would
        // prove little.
        for (int attempt = 0; attempt < 5; ++attempt) {
            PlainClient client;
            const auto ec = client.open(sim.port(), "/api/ws/l2", nullptr, 300ms);
            EXPECT_EQ(ec, c.expected) << c.option << ": " << ec.message();
            if (c.expected == beast::error::timeout) break;  // one slow case is enough
        }
    }
}

TEST(RelaySim, SurvivesGarbageAndAbruptClients) {
    RelaySim sim = RelaySim::start({"--rate", "0"});
    // In turn: bytes that are not HTTP, a negative content length, an upgrade without key or
    // version, and a complete handshake with stray bytes sent in the same write.
    const std::string garbage[] = {"\x16\x03\x01 not http\r\n\r\n", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
                                   "GET /api/ws/l2 HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
                                   "GET /api/ws/l2 HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: SGVsbG8sIHdvcmxkIQ==\r\n\r\n"
                                   "\x81\xff garbage frame"};
    for (const auto& text : garbage) {
        asio::io_context io;
        tcp::socket s(io);
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), sim.port()));
        asio::write(s, asio::buffer(text));
        s.close();  // abrupt: no reply read
    }
    {
        // A subscribed client that reads nothing and then vanishes mid-stream.
        PlainClient slow;
        ASSERT_FALSE(slow.open(sim.port(), "/api/ws/l2"));
        // The stream is left unread until the block ends and destroys the client, so the simulator
        // has frames under way to a peer that is gone.
        slow.send(kSubscribeAbat);
        std::this_thread::sleep_for(100ms);
    }
    PlainClient client;
    ASSERT_FALSE(client.open(sim.port(), "/api/ws/l2"));
    client.send(kSubscribeAbat);
    EXPECT_EQ(type_of(client.read_json()), "snapshot");
    // A new client being served is not enough: the process itself must still run, and the control
    // interface must still answer.
    EXPECT_TRUE(sim.running());
    EXPECT_EQ(sim.get("/control/connections").status, 200);
}

TEST(RelaySim, ServesWssWithTheGivenCertificate) {
    TempDir dir;
    const auto cert = depthdeck::testing::write_self_signed_certificate(dir);
    // The tls flag is for the test's own process wrapper, whose URLs then start with wss; the
    // simulator learns of TLS from the two file options.
    RelaySim sim = RelaySim::start({"--tls-cert", cert.cert_file, "--tls-key", cert.key_file}, {.tls = true});
    EXPECT_EQ(sim.ws_url("/api/ws/luld"), "wss://127.0.0.1:" + std::to_string(sim.port()) + "/api/ws/luld");
    asio::ssl::context tls(asio::ssl::context::tls_client);
    // The certificate is self-signed, so it serves as its own trust anchor. With verify_peer set,
    // a simulator presenting any other certificate would fail the handshake in open.
    tls.load_verify_file(cert.cert_file);
    tls.set_verify_mode(asio::ssl::verify_peer);
    depthdeck::testing::TestWsClient client(tls);
    ASSERT_FALSE(client.open(sim.port(), "/api/ws/l2"));
    client.send(kSubscribeAbat);
    EXPECT_EQ(type_of(client.read_json()), "snapshot");
    EXPECT_EQ(type_of(client.read_json()), "contract_info");
}

}  // namespace

namespace replay {

// A two-symbol recording: l2 frames of ABAT and XYZ and one LULD band of ABAT, with
// connection events that are not sent.
std::string recording(const TempDir& dir) {
    // Builds one line of the recording, with the newline that separates it from the next.
    const auto line = [](std::int64_t t_ms, const char* feed, const char* symbol, const char* event,
                         const std::string& text) {
        json::object o;
        // Times are given in milliseconds and stored in nanoseconds: 5 becomes 5,000,000.
        o["t"] = t_ms * 1'000'000;
        o["wall"] = "2026-03-02T14:30:00.000000Z";
        o["feed"] = feed;
        o["symbol"] = symbol;
        o["event"] = event;
        o["text"] = text;
        return json::serialize(o) + "\n";
    };
    // The open and close events carry text too, so a simulator that sent them would be caught by
    // the reads. The seventh and last line is cut off in the middle and must be skipped and
    // reported, not make the file unusable.
    return dir.write_file(
        "rec.jsonl", line(0, "l2", "ABAT", "open", kSubscribeAbat) + line(1, "l2", "ABAT", "frame", "a1") +
                         line(2, "l2", "XYZ", "frame", "x1") + line(3, "luld", "ABAT", "frame", "band1") +
                         line(4, "l2", "ABAT", "close", "connection closed") +
                         line(5, "l2", "ABAT", "frame", "a2") + "truncated li");
}

TEST(RelaySimReplay, EachClientGetsTheRecordedFramesOfItsSymbolAndPath) {
    TempDir dir;
    RelaySim sim = RelaySim::start({"--replay", recording(dir), "--speed", "max"});
    PlainClient abat;
    ASSERT_FALSE(abat.open(sim.port(), "/api/ws/l2"));
    abat.send(kSubscribeAbat);
    EXPECT_EQ(abat.read(), "a1");
    // x1, band1 and the close event lie between a1 and a2 in the file, so reading a2 next shows
    // that the other symbol, the other feed and the events are filtered out.
    EXPECT_EQ(abat.read(), "a2");
    boost::system::error_code error;
    EXPECT_FALSE(abat.read(200ms, &error)) << "nothing after the recording's end";

    PlainClient xyz;
    ASSERT_FALSE(xyz.open(sim.port(), "/api/ws/l2"));
    xyz.send(R"({"action":"subscribe","symbol":"XYZ"})");
    // This client subscribes after the first has reached the end, and still gets its frame: each
    // replay starts with its own subscription.
    EXPECT_EQ(xyz.read(), "x1");

    PlainClient band;
    ASSERT_FALSE(band.open(sim.port(), "/api/ws/luld"));
    band.send(kSubscribeAbat);
    EXPECT_EQ(band.read(), "band1");
    EXPECT_NE(sim.output().find("skipped 1 bad line (first at line 7)"), std::string::npos) << sim.output();
}

TEST(RelaySimReplay, LoopsAndServesAOneSymbolRecordingToAnySymbol) {
    TempDir dir;
    const std::string path = dir.write_file(
        "one.jsonl",
        R"({"t":0,"wall":"w","feed":"l2","symbol":"ONE","event":"frame","text":"f1"})" "\n"
        R"({"t":1000000,"wall":"w","feed":"l2","symbol":"ONE","event":"frame","text":"f2"})" "\n");
    RelaySim sim = RelaySim::start({"--replay", path, "--speed", "100", "--loop"});
    PlainClient client;
    ASSERT_FALSE(client.open(sim.port(), "/api/ws/l2"));
    // This symbol is not in the recording. With a single recorded symbol the frames go to it
    // anyway, unlike in the test above, where the symbol selects them.
    client.send(R"({"action":"subscribe","symbol":"OTHER"})");
    // Five reads cover two full passes and the start of a third.
    for (const char* expected : {"f1", "f2", "f1", "f2", "f1"}) EXPECT_EQ(client.read(), expected);
}

TEST(RelaySimReplay, AFileWithoutUsableEntriesIsRefusedAtStart) {
    TempDir dir;
    // One path does not exist; the other file exists but holds no line that can be replayed.
    for (const std::string& path : {dir.file("absent.jsonl"), dir.write_file("text.txt", "hello\n")}) {
        try {
            RelaySim sim = RelaySim::start({"--replay", path});
            // Reached only if start did not throw, which means that the simulator came up without
            // anything to replay.
            ADD_FAILURE() << "started with " << path;
        } catch (const std::runtime_error& e) {
            // The error must name the file, so that the user can tell which path was refused.
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

}  // namespace replay
