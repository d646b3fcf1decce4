// Relay message protocol: decoding of inbound frames (typing rules, defaults, drops, log lines)
// and the exact outbound messages.
#include "depthdeck/relay_protocol.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime, which replaces malloc (so mallinfo2 would not see its heap).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace depthdeck {
namespace {

// Bytes the process's heap has handed out and not taken back.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // AddressSanitizer and ThreadSanitizer put their own allocator in place of malloc, so glibc's
    // statistics would stay flat and the leak check in ManyLargeFramesInARow would pass without
    // measuring anything.
    return __sanitizer_get_current_allocated_bytes();
#else
    // uordblks is glibc's field for the bytes in allocated blocks, as opposed to the memory it has
    // taken from the system. Growth of the arena alone therefore does not count as growth here.
    return mallinfo2().uordblks;
#endif
}

}  // namespace

// Readable failure messages for the decoder's results.
void PrintTo(const DepthUpdate& u, std::ostream* os) {
    *os << "DepthUpdate{pos=" << u.position << " op=" << static_cast<int>(u.operation)
        << " side=" << static_cast<int>(u.side) << " price=" << u.price << " size=" << u.size
        << " exchange=\"" << u.exchange << "\"}";
}
void PrintTo(const RtVolumeUpdate& v, std::ostream* os) {
    *os << "RtVolumeUpdate{" << v.total_volume << ", " << v.vwap << "}";
}
void PrintTo(const CompanyInfo& c, std::ostream* os) {
    *os << "CompanyInfo{\"" << c.long_name << "\", \"" << c.industry << "\", \"" << c.category
        << "\"}";
}
// The record carries no data, so the name alone says which alternative of the variant the decoder
// returned.
void PrintTo(const HeartbeatReply&, std::ostream* os) { *os << "HeartbeatReply"; }
// Prints the rows in stored order, because SnapshotRows compares as a sequence and a failure may
// be nothing more than bids and asks in the wrong order.
void PrintTo(const SnapshotRows& s, std::ostream* os) {
    *os << "SnapshotRows[";
    for (const auto& r : s.rows) {
        // Picks the DepthUpdate overload above, so a row that differs shows all six of its fields
        // in the failure message.
        PrintTo(r, os);
        *os << " ";
    }
    *os << "]";
}
namespace ibkr {
// GoogleTest finds a PrintTo by argument-dependent lookup, so the overload has to sit in the
// namespace that declares the record. Put elsewhere it would still compile, but it would be passed
// over and failures would no longer use this text.
void PrintTo(const TradeUpdate& t, std::ostream* os) {
    *os << "TradeUpdate{\"" << t.time << "\", " << t.price << ", " << t.size << ", \""
        << t.exchange << "\"}";
}
}  // namespace ibkr

namespace {

// Short names that keep the tables below narrow. On the wire a depth message's operation is a
// number: 0 decodes to Insert, 2 to Delete, and the other values tried below (1, 7 and -1) to
// Update.
constexpr auto kInsert = DepthOperation::Insert;
constexpr auto kUpdate = DepthOperation::Update;
constexpr auto kDelete = DepthOperation::Delete;
constexpr auto kBid = BookSide::Bid;
constexpr auto kAsk = BookSide::Ask;

// The captured lines as "target|level|text", the form the expectations below are written in.
std::vector<std::string> formatted(testing::LogCapture& capture) {
    // Lines keep the order in which they were captured, so comparing the result with an expected
    // vector checks count, order, target, level and text in one step.
    std::vector<std::string> out;
    for (const auto& l : capture.lines()) {
        // Built from the iterators because spdlog's string view is not std::string_view in every
        // build configuration, while begin() and end() work for either type.
        const auto level = spdlog::level::to_string_view(l.level);
        out.push_back(l.target + "|" + std::string(level.begin(), level.end()) + "|" + l.text);
    }
    return out;
}

// The line the decoder writes for valid JSON whose type it does not know. It repeats the frame
// text unchanged, so the expected line can be built from the case's own input.
std::string unknown_line(const std::string& frame) {
    return "depthdeck::ws_client|debug|L2 WS unknown message type: " + frame;
}
// Status messages give no record either, but they have a log text of their own, which keeps them
// apart from unknown kinds at the same debug level.
std::string status_line(const std::string& frame) {
    return "depthdeck::ws_client|debug|L2 WS status message: " + frame;
}

// Arguments follow the field order of DepthUpdate, since the aggregate is filled by position. The
// exchange is spelled out as "" where a message has none, because that is what the decoder stores
// for it.
DepthUpdate depth(std::int32_t position, DepthOperation op, BookSide side, double price,
                  std::int64_t size, std::string exchange) {
    return DepthUpdate{position, op, side, price, size, std::move(exchange)};
}

// One inbound frame with everything that decoding it may leave behind: the record and the log
// lines. The flags come last and default to false, so a case that should be silent simply omits
// them.
struct DecodeCase {
    const char* name;
    // A std::string rather than a literal pointer, because some frames are put together at run
    // time (200000 brackets in DeepNestingSilent).
    std::string frame;
    // std::monostate stands for a frame that gives no record. Whether it was dropped silently or
    // with a log line is told only by the two flags.
    DecodedFrame expected;
    // The cases are filled by position: a single trailing "true" sets this flag, and "false, true"
    // sets logs_status instead.
    bool logs_unknown = false;
    bool logs_status = false;
};

// Holds no state of its own; it gives the Depth, OtherKinds and Snapshot tables below one shared
// test body.
class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Checks the record and the complete log output together. A case without flags expects an empty
// list, so an additional line from the decoder fails the test just as a wrong record does.
TEST_P(DecodeTest, RecordAndLogLines) {
    const DecodeCase& c = GetParam();
    // Has to exist before the decode call, as only lines written during its lifetime can be
    // compared below.
    testing::LogCapture capture;
    const DecodedFrame result = decode_relay_frame(c.frame);
    EXPECT_EQ(result, c.expected);
    // No case sets both flags, so this list holds at most one line and the order of the two blocks
    // below does not matter.
    std::vector<std::string> expected_lines;
    if (c.logs_unknown) {
        expected_lines.push_back(unknown_line(c.frame));
    }
    if (c.logs_status) {
        expected_lines.push_back(status_line(c.frame));
    }
    EXPECT_EQ(formatted(capture), expected_lines);
}

// Holds members without the enclosing braces and leaves out operation and size, so a case can
// append just the members it is about. depth_case adds the braces.
const std::string kDepthBase = R"("type":"depth","position":3,"side":"bid","price":10.25)";

// The argument is the inside of the object, not a whole frame. Cases for frames that are not
// well-formed objects therefore build a DecodeCase directly.
DecodeCase depth_case(const char* name, const std::string& members, DecodedFrame expected) {
    return DecodeCase{name, "{" + members + "}", std::move(expected)};
}

// Size must be written as an integer that fits int64, so 100.0, 1e2 and 2^63 drop the message.
// Operation and position keep their low 32 bits: 4294967296 is 2^32 and gives operation 0
// (Insert), -4294967294 is -2^32 + 2 and gives 2 (Delete), position 2^32 + 1 becomes 1 and 2^31
// becomes the int32 minimum. Only the exact text "bid" is a bid; other strings mean ask, and a
// side that is not a string drops the message. A price may be any JSON number that is finite as a
// double; 1e999 is not. Exchange is optional.
INSTANTIATE_TEST_SUITE_P(
    Depth, DecodeTest,
    ::testing::Values(
        depth_case("Full",
                   R"("type":"depth","position":3,"operation":0,"side":"bid","price":10.25,)"
                   R"("size":100,"exchange":"ARCA")",
                   depth(3, kInsert, kBid, 10.25, 100, "ARCA")),
        depth_case("SizeWithFractionDropped", kDepthBase + R"(,"operation":1,"size":100.0)",
                   std::monostate{}),
        depth_case("SizeWithExponentDropped", kDepthBase + R"(,"operation":1,"size":1e2)",
                   std::monostate{}),
        depth_case("SizeAboveInt64Dropped",
                   kDepthBase + R"(,"operation":1,"size":9223372036854775808)",
                   std::monostate{}),
        depth_case("SizeInt64Min", kDepthBase + R"(,"operation":1,"size":-9223372036854775808)",
                   depth(3, kUpdate, kBid, 10.25, std::numeric_limits<std::int64_t>::min(), "")),
        depth_case("OperationSevenIsUpdate", kDepthBase + R"(,"operation":7,"size":5)",
                   depth(3, kUpdate, kBid, 10.25, 5, "")),
        depth_case("OperationTwoIsDelete", kDepthBase + R"(,"operation":2,"size":5)",
                   depth(3, kDelete, kBid, 10.25, 5, "")),
        depth_case("OperationTwoTo32IsInsert",
                   kDepthBase + R"(,"operation":4294967296,"size":5)",
                   depth(3, kInsert, kBid, 10.25, 5, "")),
        depth_case("OperationLow32BitsTwoIsDelete",
                   kDepthBase + R"(,"operation":-4294967294,"size":5)",
                   depth(3, kDelete, kBid, 10.25, 5, "")),
        depth_case("OperationMinusOneIsUpdate", kDepthBase + R"(,"operation":-1,"size":5)",
                   depth(3, kUpdate, kBid, 10.25, 5, "")),
        depth_case("OperationFractionDropped", kDepthBase + R"(,"operation":0.0,"size":5)",
                   std::monostate{}),
        depth_case("PositionTruncatedTo32Bits",
                   R"("type":"depth","position":4294967297,"operation":0,"side":"ask",)"
                   R"("price":1,"size":1)",
                   depth(1, kInsert, kAsk, 1.0, 1, "")),
        depth_case("PositionWrapsNegative",
                   R"("type":"depth","position":2147483648,"operation":0,"side":"ask",)"
                   R"("price":1,"size":1)",
                   depth(std::numeric_limits<std::int32_t>::min(), kInsert, kAsk, 1.0, 1, "")),
        depth_case("CapitalBidIsAsk",
                   R"("type":"depth","position":0,"operation":0,"side":"Bid","price":1,"size":1)",
                   depth(0, kInsert, kAsk, 1.0, 1, "")),
        depth_case("EmptySideIsAsk",
                   R"("type":"depth","position":0,"operation":0,"side":"","price":1,"size":1)",
                   depth(0, kInsert, kAsk, 1.0, 1, "")),
        depth_case("NumericSideDropped",
                   R"("type":"depth","position":0,"operation":0,"side":0,"price":1,"size":1)",
                   std::monostate{}),
        depth_case("NonStringExchangeIsEmpty",
                   kDepthBase + R"(,"operation":0,"size":1,"exchange":42)",
                   depth(3, kInsert, kBid, 10.25, 1, "")),
        depth_case("MissingPriceDropped",
                   R"("type":"depth","position":0,"operation":0,"side":"bid","size":1)",
                   std::monostate{}),
        depth_case("StringPriceDropped",
                   R"("type":"depth","position":0,"operation":0,"side":"bid","price":"1",)"
                   R"("size":1)",
                   std::monostate{}),
        depth_case("OverflowingPriceDropped",
                   R"("type":"depth","position":0,"operation":0,"side":"bid","price":1e999,)"
                   R"("size":1)",
                   std::monostate{}),
        depth_case("NegativeOverflowingPriceDropped",
                   R"("type":"depth","position":0,"operation":0,"side":"bid","price":-1e999,)"
                   R"("size":1)",
                   std::monostate{}),
        depth_case("UnsignedPriceIsNumber",
                   R"("type":"depth","position":0,"operation":0,"side":"bid",)"
                   R"("price":18446744073709551615,"size":1)",
                   depth(0, kInsert, kBid, 18446744073709551615.0, 1, "")),
        depth_case("MissingPositionDropped",
                   R"("type":"depth","operation":0,"side":"bid","price":1,"size":1)",
                   std::monostate{}),
        depth_case("ExtraMembersIgnored",
                   kDepthBase + R"(,"operation":0,"size":1,"note":{"a":[1,2]},"exchange":"X")",
                   depth(3, kInsert, kBid, 10.25, 1, "X"))),
    [](const auto& info) { return std::string(info.param.name); });

// Only a trade's exchange may be missing; a contract_info text may be empty but not absent. Types
// are matched with case, so "Ping" is answered while "ping" is logged as unknown. Text that does
// not parse gives neither record nor line, whereas valid JSON that is no object, such as 42, is
// logged. HugeExponentSilent shows that a bad number refuses the whole frame: its type is Ping,
// yet no HeartbeatReply comes back.
INSTANTIATE_TEST_SUITE_P(
    OtherKinds, DecodeTest,
    ::testing::Values(
        DecodeCase{"Trade", R"({"type":"trade","time":"09:30:01.5","price":4.5,"size":200,)"
                            R"("exchange":"NSDQ"})",
                   TradeUpdate{"09:30:01.5", 4.5, 200, "NSDQ"}},
        DecodeCase{"TradeWithoutExchange", R"({"type":"trade","time":"t","price":4,"size":1})",
                   TradeUpdate{"t", 4.0, 1, ""}},
        DecodeCase{"TradeNumericTimeDropped",
                   R"({"type":"trade","time":93001,"price":4.5,"size":200})", std::monostate{}},
        DecodeCase{"TradeFractionalSizeDropped",
                   R"({"type":"trade","time":"t","price":4.5,"size":2.5})", std::monostate{}},
        DecodeCase{"TradeOverflowingPriceDropped",
                   R"({"type":"trade","time":"t","price":1e999,"size":2})", std::monostate{}},
        DecodeCase{"RtVolume", R"({"type":"rt_volume","total_volume":123456,"vwap":4.321})",
                   RtVolumeUpdate{123456.0, 4.321}},
        DecodeCase{"RtVolumeMissingVwapDropped", R"({"type":"rt_volume","total_volume":1})",
                   std::monostate{}},
        DecodeCase{"RtVolumeStringDropped",
                   R"({"type":"rt_volume","total_volume":"1","vwap":2})", std::monostate{}},
        DecodeCase{"RtVolumeOverflowDropped",
                   R"({"type":"rt_volume","total_volume":1,"vwap":1e400})", std::monostate{}},
        DecodeCase{"ContractInfo",
                   R"({"type":"contract_info","long_name":"American Battery","industry":)"
                   R"("Industrial","category":"Metals"})",
                   CompanyInfo{"American Battery", "Industrial", "Metals"}},
        DecodeCase{"ContractInfoEmptyStrings",
                   R"({"type":"contract_info","long_name":"","industry":"","category":""})",
                   CompanyInfo{"", "", ""}},
        DecodeCase{"ContractInfoMissingCategoryDropped",
                   R"({"type":"contract_info","long_name":"A","industry":"B"})",
                   std::monostate{}},
        DecodeCase{"DepthStatusSilent", R"({"type":"depth_status"})", std::monostate{}},
        DecodeCase{"DepthStatusWithMessageSilent",
                   R"({"type":"depth_status","message":"depth unavailable"})", std::monostate{}},
        DecodeCase{"PingAnswered", R"({"type":"Ping"})", HeartbeatReply{}},
        DecodeCase{"LowerCasePingIsUnknown", R"({"type":"ping"})", std::monostate{}, true},
        DecodeCase{"StatusLogged", R"({"type":"Status","state":"ok"})", std::monostate{}, false,
                   true},
        DecodeCase{"UnknownKindLogged", R"({"type":"DEPTH","position":0})", std::monostate{},
                   true},
        DecodeCase{"MissingTypeLogged", R"({"position":0})", std::monostate{}, true},
        DecodeCase{"NumericTypeLogged", R"({"type":3})", std::monostate{}, true},
        DecodeCase{"ArrayFrameLogged", R"([{"type":"Ping"}])", std::monostate{}, true},
        DecodeCase{"ScalarFrameLogged", "42", std::monostate{}, true},
        DecodeCase{"LoneBraceSilent", "{", std::monostate{}},
        DecodeCase{"EmptyFrameSilent", "", std::monostate{}},
        DecodeCase{"TrailingGarbageSilent", R"({"type":"Ping"} x)", std::monostate{}},
        DecodeCase{"InvalidUtf8Silent", "{\"type\":\"Ping\",\"x\":\"\xff\xfe\"}",
                   std::monostate{}},
        DecodeCase{"HugeExponentSilent", R"({"type":"Ping","x":1e99999999999999999999})",
                   std::monostate{}},
        DecodeCase{"DeepNestingSilent", std::string(100000, '[') + std::string(100000, ']'),
                   std::monostate{}}),
    [](const auto& info) { return std::string(info.param.name); });

// Snapshot rows are lenient where depth messages are strict: a missing, mistyped or infinite
// member becomes 0 or "" and the row stays. Bids come before asks whatever the member order, and
// rows keep their array order instead of being sorted by position. The list sets the side unless
// the row has a string side, which then follows the depth rule, so "Bid" in the bids list gives an
// ask. Operation is ignored: a row with operation 2 is still an Insert. Position still wraps, so
// 4294967297 gives 1.
INSTANTIATE_TEST_SUITE_P(
    Snapshot, DecodeTest,
    ::testing::Values(
        DecodeCase{"BidsThenAsksInArrayOrder",
                   R"({"type":"snapshot","asks":[{"position":0,"price":10.2,"size":5,)"
                   R"("exchange":"A"}],"bids":[{"position":1,"price":10.1,"size":7},)"
                   R"({"position":0,"price":10.15,"size":3,"exchange":"B"}]})",
                   SnapshotRows{{depth(1, kInsert, kBid, 10.1, 7, ""),
                                 depth(0, kInsert, kBid, 10.15, 3, "B"),
                                 depth(0, kInsert, kAsk, 10.2, 5, "A")}}},
        DecodeCase{"OnlyAsks", R"({"type":"snapshot","asks":[{"position":2,"price":1,"size":1}]})",
                   SnapshotRows{{depth(2, kInsert, kAsk, 1.0, 1, "")}}},
        DecodeCase{"ExplicitSideWins",
                   R"({"type":"snapshot","asks":[{"side":"bid","price":1,"size":1}],)"
                   R"("bids":[{"side":"Bid","price":2,"size":2}]})",
                   SnapshotRows{{depth(0, kInsert, kAsk, 2.0, 2, ""),
                                 depth(0, kInsert, kBid, 1.0, 1, "")}}},
        DecodeCase{"EmptyRowGetsDefaults", R"({"type":"snapshot","bids":[{}],"asks":[{}]})",
                   SnapshotRows{{depth(0, kInsert, kBid, 0.0, 0, ""),
                                 depth(0, kInsert, kAsk, 0.0, 0, "")}}},
        DecodeCase{"NonObjectRowGetsDefaults", R"({"type":"snapshot","asks":[7,null,"x"]})",
                   SnapshotRows{{depth(0, kInsert, kAsk, 0.0, 0, ""),
                                 depth(0, kInsert, kAsk, 0.0, 0, ""),
                                 depth(0, kInsert, kAsk, 0.0, 0, "")}}},
        DecodeCase{"WrongKindsBecomeDefaults",
                   R"({"type":"snapshot","bids":[{"position":1.0,"side":5,"price":"9",)"
                   R"("size":2.0,"exchange":false,"operation":2}]})",
                   SnapshotRows{{depth(0, kInsert, kBid, 0.0, 0, "")}}},
        DecodeCase{"OverflowingPriceBecomesZero",
                   R"({"type":"snapshot","bids":[{"position":4294967297,"price":1e999,"size":4}]})",
                   SnapshotRows{{depth(1, kInsert, kBid, 0.0, 4, "")}}},
        DecodeCase{"NonArrayListsSkipped", R"({"type":"snapshot","bids":{"0":{}},"asks":null})",
                   SnapshotRows{}},
        DecodeCase{"NoListsNoRows", R"({"type":"snapshot"})", SnapshotRows{}}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds a snapshot of 3000 rows, about 180 kB of text, so that parsing needs more memory than the
// fixed arena offers.
TEST(DecoderTest, LargeFrameBeyondTheArena) {
    std::string rows;
    for (int i = 0; i < 3000; ++i) {
        // The comma goes before every row except the first, since JSON allows none after the last.
        // The explicit std::string turns the chain into string concatenation; two literals cannot
        // be added. Row 2999 gets price 2999.5 and exchange MM2999.
        rows += (i ? "," : "") + std::string(R"({"position":)") + std::to_string(i) +
                R"(,"price":)" + std::to_string(i) + R"(.5,"size":1,"exchange":"MM)" +
                std::to_string(i) + R"("})";
    }
    const std::string frame = R"({"type":"snapshot","bids":[)" + rows + "]}";
    const auto result = decode_relay_frame(frame);
    // An ASSERT, because std::get below would throw on any other alternative. The size check is
    // one for the same reason: element 2999 is read right after it.
    ASSERT_TRUE(std::holds_alternative<SnapshotRows>(result));
    const auto& decoded = std::get<SnapshotRows>(result).rows;
    ASSERT_EQ(decoded.size(), 3000u);
    // The last row is the one to look at, as it is parsed after the arena has run out and is the
    // first to go missing if a frame is cut short.
    EXPECT_EQ(decoded[2999], depth(2999, kInsert, kBid, 2999.5, 1, "MM2999"));
    // The arena is reusable afterwards.
    EXPECT_EQ(decode_relay_frame(R"({"type":"Ping"})"), DecodedFrame{HeartbeatReply{}});
}

TEST(DecoderTest, ManyLargeFramesInARow) {
    // Frames larger than the parse arena, over and over: each decodes, and the heap in use after
    // 200 of them is what it was after the first few (the spill memory of one frame is freed
    // before the next; a leak of even one frame's spill would show as 300 kB per frame).
    const std::string frame = R"({"type":"contract_info","long_name":")" +
                              std::string(300000, 'n') + R"(","industry":"i","category":"c"})";
    // Counts the successful decodes. Without it the heap check would also pass if the decoder
    // refused these frames and allocated nothing.
    int decoded = 0;
    auto decode_some = [&](int count) {
        for (int i = 0; i < count; ++i) {
            // The returned record is a temporary that is gone at the end of the statement, so its
            // 300000-character name is not part of either heap measurement.
            decoded += std::holds_alternative<CompanyInfo>(decode_relay_frame(frame)) ? 1 : 0;
        }
    };
    // The first few frames may allocate things that are meant to stay, such as the parse memory.
    // Measuring only after them keeps that one-time cost out of the comparison.
    decode_some(5);
    const std::size_t warmed = heap_in_use();
    decode_some(195);
    EXPECT_EQ(decoded, 200);
    // The allowance is one frame, about 300 kB, which leaves room for small allocator noise.
    // Keeping the spill of each of the 195 later frames would add more than 58 MB and exceed it
    // clearly.
    EXPECT_LT(heap_in_use(), warmed + frame.size());
}

TEST(DecoderTest, LongStringsAreCopiedOut) {
    // Long enough that the text cannot sit in the string object itself, so the record has to own a
    // separate heap copy of it.
    const std::string name(100000, 'n');
    DecodedFrame result = decode_relay_frame(R"({"type":"contract_info","long_name":")" + name +
                                             R"(","industry":"i","category":"c"})");
    // Decoding another frame reuses the parse memory; the record must not refer to it.
    decode_relay_frame(R"({"type":"contract_info","long_name":")" + std::string(100000, 'x') +
                       R"(","industry":"j","category":"d"})");
    // The second frame has the same layout and length but other letters, so a record still
    // pointing into the parse memory would now show x instead of n. The inner parentheses keep the
    // commas of the braced list from being read as separate macro arguments.
    EXPECT_EQ(result, DecodedFrame{(CompanyInfo{name, "i", "c"})});
}

// The decoder reuses its parse memory from call to call, so simultaneous calls must not share it
// without protection. Four threads decode the same frame 2000 times each and compare every result
// with the known record.
TEST(DecoderTest, ConcurrentDecodersAgree) {
    const std::string frame =
        R"({"type":"depth","position":1,"operation":1,"side":"ask","price":2.5,"size":9})";
    const DecodedFrame expected = depth(1, kUpdate, kAsk, 2.5, 9, "");
    // One slot per thread, so the counters need neither a lock nor an atomic. They are read only
    // after the threads have been joined.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value, because the loop variable changes, and then goes out of
        // scope, while the thread is still running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (decode_relay_frame(frame) != expected) {
                    ++mismatches[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// ---------------------------------------------------------------------------------------------
// Outbound messages

TEST(OutboundTest, SubscribeExactBytes) {
    // Compared as text rather than as parsed JSON, so member order and the absence of spaces are
    // part of what is checked.
    EXPECT_EQ(subscribe_message("ABAT"), R"({"action":"subscribe","symbol":"ABAT"})");
    // Neither trimmed nor upper-cased here.
    EXPECT_EQ(subscribe_message(" abat "), R"({"action":"subscribe","symbol":" abat "})");
    // An empty symbol still makes a complete message; a caller that does not want to send one has
    // to check beforehand.
    EXPECT_EQ(subscribe_message(""), R"({"action":"subscribe","symbol":""})");
}

TEST(OutboundTest, SubscribeEscapesSymbol) {
    // A quote, a backslash, a newline and a control character: four kinds of character that JSON
    // forbids in their raw form inside a string.
    const std::string symbol = "A\"B\\C\nD\x01";
    const std::string message = subscribe_message(symbol);
    EXPECT_EQ(message.find('\n'), std::string::npos);
    // Taken by value: parse() returns a temporary, and a reference to the object inside it would
    // dangle after this line. Boost's own parser serves as an independent check of the escaping.
    const auto parsed = boost::json::parse(message).as_object();
    ASSERT_EQ(parsed.size(), 2u);
    // The object keeps its members in the order they were parsed, so the first key shows that the
    // action is written first.
    EXPECT_EQ(parsed.begin()->key(), "action");
    EXPECT_EQ(parsed.at("action").as_string(), "subscribe");
    EXPECT_EQ(parsed.at("symbol").as_string(), symbol);
}

// The answer to an inbound "Ping" is a lower-case "pong" under the key "action", the same key that
// subscribe uses, and not under "type".
TEST(OutboundTest, HeartbeatReplyExactBytes) {
    EXPECT_EQ(heartbeat_reply_message(), R"({"action":"pong"})");
}

}  // namespace
}  // namespace depthdeck

namespace depthdeck {
namespace {

// Every relay message kind, encoded and decoded again, is the record it was made from.
struct RoundTripCase {
    const char* name;
    DecodedFrame record;
    // A plain function pointer that takes the whole variant, so that encoders for different record
    // types fit into one table.
    std::string (*encode)(const DecodedFrame&);
};

// Adapts a typed encoder to the signature in RoundTripCase. The encoder is a template argument, so
// each instantiation is an ordinary function whose address can be stored. A case whose record is
// not of type Record makes std::get throw std::bad_variant_access.
template <typename Record, std::string (*Encode)(std::string_view, const Record&)>
std::string encode_as(const DecodedFrame& frame) {
    // The symbol has a quote and a two-byte UTF-8 character. It is not part of the records, so the
    // round trip shows only that such a symbol leaves the frame readable.
    return Encode("AB\"C\xC3\xA9", std::get<Record>(frame));
}

// A heartbeat has neither symbol nor content; the unused parameter is there to match the table's
// function type.
std::string encode_ping(const DecodedFrame&) { return encode_heartbeat(); }

// Used by the TEST_P below only. The plain TESTs further down share its name as their suite name
// but do not derive from it.
class EncodeDecode : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(EncodeDecode, DecodingTheEncodingGivesTheRecordBack) {
    const auto& c = GetParam();
    const std::string text = c.encode(c.record);
    // The encoded text is added to the failure message, since it tells whether the encoder or the
    // decoder is at fault.
    EXPECT_EQ(decode_relay_frame(text), c.record) << text;
}

DepthUpdate row(std::int32_t position, DepthOperation op, BookSide side, double price,
                std::int64_t size, std::string exchange) {
    return DepthUpdate{position, op, side, price, size, std::move(exchange)};
}

// The values sit at the edges: 2147483647 is the largest int32 position, and the size next to it
// is the int64 maximum. The snapshot lists its bids first and uses Insert throughout because the
// decoder returns rows that way; asks listed first, or another operation, could not come back
// equal. The contract_info case puts a newline and quotes through the escaping.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EncodeDecode,
    ::testing::Values(
        RoundTripCase{"DepthInsert",
                      row(3, DepthOperation::Insert, BookSide::Bid, 12.34, 500, "NSDQ"),
                      encode_as<DepthUpdate, encode_depth>},
        RoundTripCase{"DepthUpdateAskNoExchange",
                      row(0, DepthOperation::Update, BookSide::Ask, 0.0001, 1, ""),
                      encode_as<DepthUpdate, encode_depth>},
        RoundTripCase{"DepthDeleteLargeValues",
                      row(2147483647, DepthOperation::Delete, BookSide::Ask, 123456.789,
                          std::numeric_limits<std::int64_t>::max(), "<b>X</b>"),
                      encode_as<DepthUpdate, encode_depth>},
        RoundTripCase{"Snapshot",
                      SnapshotRows{{row(0, DepthOperation::Insert, BookSide::Bid, 10.5, 300, "ARCA"),
                                    row(1, DepthOperation::Insert, BookSide::Bid, 10.49, 100, ""),
                                    row(0, DepthOperation::Insert, BookSide::Ask, 10.52, 250, "IEX")}},
                      encode_as<SnapshotRows, encode_snapshot>},
        RoundTripCase{"EmptySnapshot", SnapshotRows{}, encode_as<SnapshotRows, encode_snapshot>},
        RoundTripCase{"Trade", TradeUpdate{"09:30:00.123", 10.51, 2500000, "DARK-ATS"},
                      encode_as<TradeUpdate, encode_trade>},
        RoundTripCase{"RtVolumeWhole", RtVolumeUpdate{123400.0, 10.5012345},
                      encode_as<RtVolumeUpdate, encode_rt_volume>},
        RoundTripCase{"RtVolumeFraction", RtVolumeUpdate{0.5, 0.0},
                      encode_as<RtVolumeUpdate, encode_rt_volume>},
        RoundTripCase{"ContractInfo",
                      CompanyInfo{"Abat Materials Corp.", "Basic Materials", "Metal\n\"Diversified\""},
                      encode_as<CompanyInfo, encode_contract_info>},
        RoundTripCase{"Heartbeat", HeartbeatReply{}, encode_ping}),
    [](const auto& info) { return std::string(info.param.name); });

// The optional texts must keep "absent" and "empty" apart: the third band has an empty last text,
// the second and fourth have none. 5e-324 is the smallest positive double, so it passes the
// decoder's above-zero rule and comes back equal only if the number is written precisely enough.
TEST(EncodeDecode, LuldBandsComeBackAsEncoded) {
    for (const LuldBand& band :
         {LuldBand{"ABAT", 12.96, 11.72, "Price Band"}, LuldBand{std::nullopt, 1.0, 0.5, std::nullopt},
          LuldBand{"A\"B", 100000.25, 0.0001, ""}, LuldBand{std::nullopt, 1e-300, 5e-324, std::nullopt}}) {
        const std::string text = encode_luld_band(band);
        EXPECT_EQ(decode_luld_frame(text), DecodedLuldFrame{band}) << text;
    }
    // This decoder recognises the same heartbeat text as decode_relay_frame does, so one encoder
    // serves both.
    EXPECT_EQ(decode_luld_frame(encode_heartbeat()), DecodedLuldFrame{HeartbeatReply{}});
}

// Needs no expected value: the cases have in common that decode_luld_frame returns std::monostate
// for them.
struct LuldDropCase {
    const char* name;
    const char* text;
};

class LuldDrop : public ::testing::TestWithParam<LuldDropCase> {};

TEST_P(LuldDrop, GivesNothing) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(decode_luld_frame(GetParam().text)))
        << GetParam().text;
}

// A band is accepted only as a whole: both limits must be present, be numbers, be finite and be
// above zero. One bad limit drops the frame even if the other is fine, as InfiniteUp shows with
// 1e999 next to 9.5. The type is matched exactly, so a correct data object under "depth" is
// ignored here.
INSTANTIATE_TEST_SUITE_P(
    Frames, LuldDrop,
    ::testing::Values(
        LuldDropCase{"InfiniteLimits", R"({"type":"Luld","data":{"limit_up":1e999,"limit_down":1e999}})"},
        LuldDropCase{"InfiniteUp", R"({"type":"Luld","data":{"limit_up":1e999,"limit_down":9.5}})"},
        LuldDropCase{"MinusInfiniteDown", R"({"type":"Luld","data":{"limit_up":11,"limit_down":-1e999}})"},
        LuldDropCase{"LowerCasePing", R"({"type":"ping"})"},
        LuldDropCase{"ZeroDown", R"({"type":"Luld","data":{"limit_up":10.5,"limit_down":0}})"},
        LuldDropCase{"NegativeUp", R"({"type":"Luld","data":{"limit_up":-1,"limit_down":9.5}})"},
        LuldDropCase{"MissingLimit", R"({"type":"Luld","data":{"limit_up":10.5}})"},
        LuldDropCase{"TextLimit", R"({"type":"Luld","data":{"limit_up":"10.5","limit_down":9.5}})"},
        LuldDropCase{"DataNotObject", R"({"type":"Luld","data":[1,2]})"},
        LuldDropCase{"NoData", R"({"type":"Luld"})"},
        LuldDropCase{"OtherType", R"({"type":"depth","data":{"limit_up":10.5,"limit_down":9.5}})"},
        LuldDropCase{"NotJson", "{\"type\":\"Luld\""},
        LuldDropCase{"NotObject", "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

// The text "streaming" comes from the encoder itself; the arguments supply the symbol, the source
// and the message count.
TEST(EncodeDecode, StatusIsReadAsNothingAndNamesItsFields) {
    const std::string text = encode_status("ABAT", "depthdeck-relay-sim", 42);
    EXPECT_EQ(text,
              R"({"type":"Status","symbol":"ABAT","status":"streaming","source":"depthdeck-relay-sim","messages":42})");
    // The decoder gives the same empty result as for a dropped frame, so a status message cannot
    // be told from one by its return value.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(decode_relay_frame(text)));
}

TEST(EncodeDecode, MembersAreWrittenInTheRelaysOrder) {
    // Doubles appear in exponent form (2.0 is written 2E0) while the integer size stays 100. That
    // matters because the decoder refuses a size written with an exponent.
    EXPECT_EQ(encode_trade("ABAT", TradeUpdate{"09:30:00.000", 2.0, 100, "NSDQ"}),
              R"({"type":"trade","symbol":"ABAT","time":"09:30:00.000","price":2E0,"size":100,"exchange":"NSDQ"})");
    // An absent text is left out of the object instead of being written as null: no member follows
    // limit_down here.
    EXPECT_EQ(encode_luld_band(LuldBand{"ABAT", 1.25, 1.0, std::nullopt}),
              R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":1.25E0,"limit_down":1E0}})");
}

}  // namespace
}  // namespace depthdeck
