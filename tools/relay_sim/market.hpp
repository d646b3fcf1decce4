// The synthetic market of the relay simulator: a Level II book of one symbol on a $0.01 grid
// around a slowly random-walking quote, and the relay's JSON messages describing it.
//
// MarketFeed keeps its own copy of the book exactly as a client applying every message would see
// it (rows keyed by position, 120 per side spread over about 40 price levels; an insert or update
// stores the row at its position, a delete removes it). Every message keeps that book uncrossed:
// each bid row is at or below the bid bound, each ask row at or above the ask bound, and the bid
// bound stays below the ask bound. Size is added to and pulled from the inside often, as traders
// see it. Trades print at the best bid, the best ask or between them, now and then as a block of
// 10,000 shares or more; each trade is followed by an "rt_volume" whose total_volume is the
// running sum of the trade sizes sent and whose vwap is sum(price * size) / total_volume over
// those trades.
//
// LuldFeed makes the "Luld" band messages of one symbol: +/-5% around a reference price that
// now and then lies off the price, so that the price comes close to one of the limits.
//
// Not thread-safe: each feed belongs to one connection. Message texts are appended to a caller's
// buffer so the steady stream needs no allocation per frame.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <string_view>

#include "depthdeck/book.hpp"

namespace depthdeck::relay_sim {

enum class FrameKind { Snapshot, Depth, Trade, RtVolume, ContractInfo, Ping, Status, Luld };

// Exchange and market-maker codes used by the book; the last one, empty, is the L1 row.
inline constexpr std::array<std::string_view, 10> kExchangeCodes = {
    "NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "NYSE", "CSFB", "GSCO", ""};

// The opening mid price of every symbol, in cents.
inline constexpr std::int64_t kOpeningMidCents = 1234;

class MarketFeed {
public:
    static constexpr int kRowsPerSide = 120;

    MarketFeed(std::string_view symbol, std::uint64_t seed);

    // Appends the "snapshot" of the current book: every live position of each side.
    void snapshot(std::string& out) const;
    // Appends the one "contract_info" of the symbol.
    void contract_info(std::string& out) const;
    // Appends the next stream message ("depth", "trade" or "rt_volume") and says which it is.
    FrameKind next(std::string& out);
    // Appends a "Ping" heartbeat.
    static void ping(std::string& out);
    // Appends a "Status" message; `messages` is the number of stream messages sent so far.
    void status(std::string& out, std::uint64_t messages) const;

    // Midpoint between the bid and ask bounds, in dollars.
    double mid() const { return static_cast<double>(bid_bound_ + ask_bound_) / 200.0; }
    const std::string& symbol() const { return symbol_; }

private:
    struct Row {
        bool live = false;
        std::int64_t price = 0;  // cents
        std::int64_t size = 0;
        std::uint8_t exchange = 0;
    };
    struct Change {
        bool bid;
        int position;
        int operation;  // 0 insert, 1 update, 2 delete
        Row row;
    };

    Row& row(bool bid, int position) { return bid ? bids_[position] : asks_[position]; }
    int live_count(bool bid) const;
    int random_position(bool bid, bool live);
    std::int64_t random_price(bool bid);
    std::int64_t random_size();
    std::uint8_t random_exchange();
    bool coin(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }

    void queue(bool bid, int position, int operation, const Row& row);
    void step_size();
    void step_inside();
    void step_reprice();
    void step_churn();
    void step_quote();
    static DepthUpdate row_update(bool bid, int position, int operation, const Row& row);
    void append_depth(std::string& out, const Change& change) const;
    void append_trade(std::string& out);
    void append_rt_volume(std::string& out) const;

    std::string symbol_;
    std::mt19937_64 rng_;
    std::array<Row, kRowsPerSide> bids_{};
    std::array<Row, kRowsPerSide> asks_{};
    std::int64_t bid_bound_ = 0;  // no bid row above it
    std::int64_t ask_bound_ = 0;  // no ask row below it
    std::deque<Change> pending_;
    bool rt_volume_due_ = false;
    std::int64_t total_volume_ = 0;
    double price_volume_ = 0.0;  // sum of price * size over the trades sent
};

class LuldFeed {
public:
    LuldFeed(std::string_view symbol, std::uint64_t seed);

    // Appends a "Luld" band of +/-5% around `reference` dollars, or around the feed's own slowly
    // walking price when `reference` is not positive. About one band in three is drawn so that
    // the price sits within 0.1-1.5% of one of its limits.
    void band(std::string& out, double reference);

private:
    std::string symbol_;
    std::mt19937_64 rng_;
    std::uniform_real_distribution<double> coin_{0.0, 1.0};
    std::int64_t own_cents_ = kOpeningMidCents;
};

}  // namespace depthdeck::relay_sim
