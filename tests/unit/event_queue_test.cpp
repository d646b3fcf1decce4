// The page event queue: order, the coalescing of trade prints that could never be seen on the
// tape, and the bounds on one event and on the queue.
#include "backend/event_queue.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "log_capture.hpp"

namespace depthdeck {
namespace {

namespace json = boost::json;

std::string trade(int n) {
    // Prices that go up and down so that the tape's colours depend on the previous print.
    const double price = 10.0 + ((n * 7919) % 13) * 0.01;
    return json::serialize(json::object{{"time", std::to_string(n)}, {"price", price},
                                        {"size", n}, {"exchange", "X"}});
}

// The page's tape: newest first, at most kTapeRows rows, each coloured against the print before
// it (the rule of renderTrade in page/main.js).
struct Tape {
    struct Row {
        std::string time;
        std::string cls;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows;
    std::optional<double> last_price;

    void apply(const std::vector<PageEvent>& batch) {
        for (const auto& event : batch) {
            if (event.name != "trade-update") continue;
            const json::value v = json::parse(event.payload);
            const double price = v.at("price").as_double();
            std::string cls = "flat";
            if (last_price && price != *last_price) cls = price > *last_price ? "up" : "down";
            last_price = price;
            rows.insert(rows.begin(), Row{std::string(v.at("time").as_string()), cls});
            if (rows.size() > EventQueue::kTapeRows) rows.pop_back();
        }
    }
};

TEST(EventQueue, KeepsEveryEventInOrderBelowTheTapeSize) {
    EventQueue queue;
    ASSERT_FALSE(queue.push("connection-status", "{}"));
    for (int i = 0; i < 150; ++i) ASSERT_FALSE(queue.push("trade-update", trade(i)));
    ASSERT_FALSE(queue.push("depth-update", "{\"d\":1}"));
    EXPECT_EQ(queue.waiting(), 152u);
    const auto batch = queue.take();
    ASSERT_EQ(batch.size(), 152u);
    EXPECT_EQ(batch.front().name, "connection-status");
    EXPECT_EQ(batch[1].payload, trade(0));
    EXPECT_EQ(batch[150].payload, trade(149));
    EXPECT_EQ(batch.back().name, "depth-update");
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(queue.take().empty());
}

// A flood of prints between other events: every other event stays, in order; of the prints only
// the newest kKeptTrades wait, still in order among the others.
TEST(EventQueue, CoalescesPrintsThatCouldNotStayOnTheTape) {
    EventQueue queue;
    std::vector<std::string> others;
    for (int i = 0; i < 100000; ++i) {
        ASSERT_FALSE(queue.push("trade-update", trade(i)));
        if (i % 1000 == 0) {
            others.push_back("{\"n\":" + std::to_string(i) + "}");
            ASSERT_FALSE(queue.push("depth-update", others.back()));
        }
    }
    EXPECT_EQ(queue.waiting(), EventQueue::kKeptTrades + others.size());
    const auto batch = queue.take();
    std::vector<std::string> seen_others;
    std::vector<std::string> seen_trades;
    for (const auto& e : batch) {
        (e.name == "trade-update" ? seen_trades : seen_others).push_back(e.payload);
    }
    EXPECT_EQ(seen_others, others);
    ASSERT_EQ(seen_trades.size(), EventQueue::kKeptTrades);
    for (std::size_t k = 0; k < seen_trades.size(); ++k) {
        EXPECT_EQ(seen_trades[k], trade(100000 - static_cast<int>(EventQueue::kKeptTrades) +
                                        static_cast<int>(k)));
    }
    // The last "depth-update" came after print 99000, so it sits after the kept prints before it.
    EXPECT_EQ(batch.back().name, "trade-update");
}

// Whatever the batching, the page's tape ends exactly as if it had received every print.
TEST(EventQueue, TapeEndsAsWithEveryPrint) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        Tape full;
        Tape coalesced;
        EventQueue queue;
        std::vector<PageEvent> all;
        const int prints = std::uniform_int_distribution<int>(1, 3000)(rng);
        for (int i = 0; i < prints; ++i) {
            all.push_back(PageEvent{"trade-update", trade(round * 10000 + i)});
            ASSERT_FALSE(queue.push("trade-update", all.back().payload));
            // Deliveries at random moments, as the page finishes each batch.
            if (std::uniform_int_distribution<int>(0, 400)(rng) == 0) {
                coalesced.apply(queue.take());
                full.apply(all);
                all.clear();
                ASSERT_EQ(coalesced.rows, full.rows) << "round " << round << " print " << i;
            }
        }
        coalesced.apply(queue.take());
        full.apply(all);
        ASSERT_EQ(coalesced.rows, full.rows) << "round " << round;
        EXPECT_EQ(coalesced.last_price, full.last_price);
    }
}

TEST(EventQueue, RefusesAnOversizedEventWithOneWarning) {
    testing::LogCapture logs;
    EventQueue queue;
    ASSERT_FALSE(queue.push("depth-update", std::string(EventQueue::kMaxEventBytes, 'x')));
    const auto refused = queue.push("depth-update", std::string(EventQueue::kMaxEventBytes + 1, 'x'));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, "event too large");
    EXPECT_EQ(logs.count(spdlog::level::warn, "depthdeck_gui",
                         "Event depth-update dropped: 524289 bytes, more than the 524288 allowed"),
              1u);
    EXPECT_EQ(logs.lines().size(), 1u);
    ASSERT_FALSE(queue.push("trade-update", trade(1)));
    const auto batch = queue.take();
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1].name, "trade-update");
}

TEST(EventQueue, RefusesBeyondTheQueueBoundButPrintsStillRoll) {
    EventQueue queue;
    for (std::size_t i = 0; i < EventQueue::kMaxEvents; ++i) {
        ASSERT_FALSE(queue.push("depth-update", "1"));
    }
    EXPECT_EQ(queue.push("depth-update", "1"), ErrorText("event queue full"));
    queue.clear();
    EXPECT_TRUE(queue.empty());
    ASSERT_FALSE(queue.push("depth-update", "2"));
    EXPECT_EQ(queue.take().size(), 1u);
}

}  // namespace
}  // namespace depthdeck
