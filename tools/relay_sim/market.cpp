/*
 * Simulates one symbol's order book from a seeded random generator and encodes its changes, trades
 * and price bands as relay messages. The step functions edit the rows through queue(), which
 * changes the book at once and leaves the message in pending_. next() empties that queue first,
 * then sends a volume total owed after a trade, and only then draws another step. Because the book
 * can run ahead of the messages still queued, a client's snapshot belongs before the first next().
 * Row prices stay whole cents inside and become dollars on encoding.
 */
#include "market.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>


#include "depthdeck/relay_protocol.hpp"

namespace depthdeck::relay_sim {

namespace {

constexpr std::int64_t kMinBidCents = 100;  // the quote never walks below $1.00
// step_quote() widens only below this and tightens only above 1, so the gap between the bounds
// stays within 1 to 4 cents after opening at 2.
constexpr std::int64_t kMaxSpreadCents = 4;
constexpr int kMaxOffsetCents = 59;         // rows sit within 60 cents of their side's bound
// As the success chance of a geometric draw, this puts 3% of draws right at the bound, while about
// 17% reach the cap of 59.
constexpr double kOffsetFalloff = 0.03;     // how fast rows thin out away from the bound
constexpr int kMinRowsPerSide = 100;
constexpr double kBlockChance = 0.01;       // share of trades printed as a block
// Exchanges that print trades (market makers and the L1 row do not).
constexpr std::size_t kTradingExchanges = 7;

// Hashes the symbol together with the seed, so that two symbols run with the same seed still get
// different books and a repeated run gets the same draws. The multiplications wrap modulo 2^64,
// which unsigned arithmetic defines.
std::uint64_t mix_seed(std::string_view symbol, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (unsigned char c : symbol) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    std::uint64_t z = h ^ (seed + 0x9e3779b97f4a7c15ULL);  // splitmix64 finaliser
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

void append_two_digits(std::string& out, std::int64_t value) {
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

// "HH:MM:SS.mmm" of the current UTC time of day.
std::string time_of_day() {
    std::string out;
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() %
                    (24LL * 3600 * 1000);
    append_two_digits(out, ms / 3600000);
    out.push_back(':');
    append_two_digits(out, ms / 60000 % 60);
    out.push_back(':');
    append_two_digits(out, ms / 1000 % 60);
    out.push_back('.');
    out.push_back(static_cast<char>('0' + ms % 1000 / 100));
    append_two_digits(out, ms % 100);
    return out;
}

double dollars(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

constexpr std::string_view kSource = "depthdeck-relay-sim";

struct CompanyProfile {
    const char* name_suffix;
    const char* industry;
    const char* category;
};

constexpr std::array<CompanyProfile, 8> kProfiles = {{
    {"Technologies Inc.", "Technology", "Semiconductors"},
    {"Therapeutics Inc.", "Consumer, Non-cyclical", "Biotechnology"},
    {"Energy Corp.", "Energy", "Oil Comp-Explor&Prodtn"},
    {"Financial Holdings Inc.", "Financial", "Commercial Banks-Central US"},
    {"Industries Inc.", "Industrial", "Electrical Compo&Equip"},
    {"Brands Inc.", "Consumer, Cyclical", "Retail-Apparel/Shoe"},
    {"Networks Inc.", "Communications", "Internet Content-Info/Netw"},
    {"Materials Corp.", "Basic Materials", "Metal-Diversified"},
}};

}  // namespace

// ---------------------------------------------------------------------------------------------
// MarketFeed

MarketFeed::MarketFeed(std::string_view symbol, std::uint64_t seed)
    : symbol_(symbol), rng_(mix_seed(symbol, seed)) {
    bid_bound_ = kOpeningMidCents - 1;
    ask_bound_ = kOpeningMidCents + 1;
    // Opening book: best first, each next row at the same price or one cent worse.
    std::int64_t bid = bid_bound_;
    std::int64_t ask = ask_bound_;
    for (int i = 0; i < kRowsPerSide; ++i) {
        if (i > 0) {
            bid -= coin(0.55) ? 1 : 0;
            ask += coin(0.55) ? 1 : 0;
        }
        bids_[i] = Row{true, bid, random_size(), random_exchange()};
        asks_[i] = Row{true, ask, random_size(), random_exchange()};
    }
}

int MarketFeed::live_count(bool bid) const {
    const auto& side = bid ? bids_ : asks_;
    return static_cast<int>(std::count_if(side.begin(), side.end(), [](const Row& r) { return r.live; }));
}

// Lists the positions in the wanted state and draws one with equal chance. Asking for rows that
// are not live finds a free slot for an insert; -1 means nothing matched.
int MarketFeed::random_position(bool bid, bool live) {
    std::array<int, kRowsPerSide> candidates{};
    int n = 0;
    for (int i = 0; i < kRowsPerSide; ++i) {
        if (row(bid, i).live == live) candidates[n++] = i;
    }
    if (n == 0) return -1;
    return candidates[std::uniform_int_distribution<int>(0, n - 1)(rng_)];
}

std::int64_t MarketFeed::random_price(bool bid) {
    // Geometric offset from the bound: most rows crowd the top of the book.
    const int offset =
        std::min(std::geometric_distribution<int>(kOffsetFalloff)(rng_), kMaxOffsetCents);
    return bid ? std::max<std::int64_t>(bid_bound_ - offset, 1) : ask_bound_ + offset;
}

std::int64_t MarketFeed::random_size() {
    return 100 * (1 + std::min(std::geometric_distribution<int>(0.25)(rng_), 49));
}

std::uint8_t MarketFeed::random_exchange() {
    return static_cast<std::uint8_t>(
        std::uniform_int_distribution<int>(0, static_cast<int>(kExchangeCodes.size()) - 1)(rng_));
}

// The steps change rows only through here, which keeps the book and the messages in the same
// order. The edit is immediate while the message waits, so a later step already sees the new row.
void MarketFeed::queue(bool bid, int position, int operation, const Row& r) {
    Row& target = row(bid, position);
    Change change{bid, position, operation, r};
    if (operation == 2) {
        change.row = target;  // a delete names the row it removes
        // Only the flag is cleared; the old price and size stay in the slot, so readers must test
        // live first.
        target.live = false;
    } else {
        target = r;
        target.live = true;
    }
    pending_.push_back(change);
}

void MarketFeed::step_size() {
    const bool bid = coin(0.5);
    const int pos = random_position(bid, true);
    if (pos < 0) return;
    Row r = row(bid, pos);
    std::int64_t size = r.size + 100 * std::uniform_int_distribution<int>(-5, 5)(rng_);
    // A zero draw becomes +100 instead of no change. The clamp follows: 300 shares with a draw of
    // -5 reach -200 and end at 100, and a row that step_inside() grew well beyond 9,900 comes back
    // to it.
    if (size == r.size) size += 100;
    r.size = std::clamp<std::int64_t>(size, 100, 9900);
    queue(bid, pos, 1, r);
}

// Adds size to, or pulls size from, a row at the best price of one side.
void MarketFeed::step_inside() {
    const bool bid = coin(0.5);
    const auto& side = bid ? bids_ : asks_;
    int best = -1;
    for (int i = 0; i < kRowsPerSide; ++i) {
        if (!side[i].live) continue;
        // Positions are slots, not ranks, so the best price has to be searched for; on a tie the
        // lowest position wins.
        if (best < 0 || (bid ? side[i].price > side[best].price : side[i].price < side[best].price))
            best = i;
    }
    if (best < 0) return;
    Row r = side[best];
    const std::int64_t change = 100 * (1 + std::geometric_distribution<int>(0.3)(rng_));
    r.size = coin(0.5) ? std::min<std::int64_t>(r.size + change, 20000)
                       : std::max<std::int64_t>(r.size - change, 100);
    queue(bid, best, 1, r);
}

// Moves a row to a new price without changing its position, sent as an update. This is what breaks
// the best-first order of the opening book.
void MarketFeed::step_reprice() {
    const bool bid = coin(0.5);
    const int pos = random_position(bid, true);
    if (pos < 0) return;
    queue(bid, pos, 1, Row{true, random_price(bid), random_size(), random_exchange()});
}

void MarketFeed::step_churn() {
    const bool bid = coin(0.5);
    const int live = live_count(bid);
    // With 120 live rows a delete is certain, with 100 an insert is, and in between a coin
    // decides. Both calls to random_position() therefore find a match and need no -1 test.
    if (live > kMinRowsPerSide && (live == kRowsPerSide || coin(0.5))) {
        queue(bid, random_position(bid, true), 2, Row{});
    } else if (live < kRowsPerSide) {
        queue(bid, random_position(bid, false), 0,
              Row{true, random_price(bid), random_size(), random_exchange()});
    }
}

// Moves one of the two bounds by a cent. Tightening puts a row at the new bound (a better quote);
// widening first moves the rows that the new bound leaves outside, so no message crosses the book.
void MarketFeed::step_quote() {
    const std::int64_t spread = ask_bound_ - bid_bound_;
    switch (std::uniform_int_distribution<int>(0, 3)(rng_)) {
    case 0:  // bid up
        if (spread <= 1) return;
        ++bid_bound_;
        if (int pos = random_position(true, true); pos >= 0)
            queue(true, pos, 1, Row{true, bid_bound_, random_size(), random_exchange()});
        return;
    case 1:  // ask down
        if (spread <= 1) return;
        --ask_bound_;
        if (int pos = random_position(false, true); pos >= 0)
            queue(false, pos, 1, Row{true, ask_bound_, random_size(), random_exchange()});
        return;
    case 2:  // bid down
        if (spread >= kMaxSpreadCents || bid_bound_ <= kMinBidCents) return;
        // The bound moves first because random_price() measures from it; each replacement is then
        // at or below the new bound.
        --bid_bound_;
        for (int i = 0; i < kRowsPerSide; ++i) {
            const Row& r = bids_[i];
            // Only rows at the old bound can match, since none was above it. They keep their size
            // and exchange.
            if (r.live && r.price > bid_bound_)
                queue(true, i, 1, Row{true, random_price(true), r.size, r.exchange});
        }
        return;
    default:  // ask up
        if (spread >= kMaxSpreadCents) return;
        ++ask_bound_;
        for (int i = 0; i < kRowsPerSide; ++i) {
            const Row& r = asks_[i];
            if (r.live && r.price < ask_bound_)
                queue(false, i, 1, Row{true, random_price(false), r.size, r.exchange});
        }
        return;
    }
}

DepthUpdate MarketFeed::row_update(bool bid, int position, int operation, const Row& row) {
    return DepthUpdate{position, static_cast<DepthOperation>(operation),
                       bid ? BookSide::Bid : BookSide::Ask, dollars(row.price), row.size,
                       std::string(kExchangeCodes[row.exchange])};
}

void MarketFeed::append_depth(std::string& out, const Change& c) const {
    out += encode_depth(symbol_, row_update(c.bid, c.position, c.operation, c.row));
}

void MarketFeed::append_trade(std::string& out) {
    std::int64_t best_bid = 0;
    std::int64_t best_ask = INT64_MAX;
    for (const Row& r : bids_)
        if (r.live) best_bid = std::max(best_bid, r.price);
    for (const Row& r : asks_)
        if (r.live) best_ask = std::min(best_ask, r.price);
    if (best_bid == 0) best_bid = bid_bound_;
    if (best_ask == INT64_MAX) best_ask = ask_bound_;

    std::int64_t price = best_ask;
    const double where = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    // 45% of trades hit the bid and 15% land strictly inside when there is a whole cent between;
    // the rest, and inside draws at a spread of 1, take the ask. With 12.33 and 12.35 the only
    // inside price is 12.34.
    if (where < 0.45) {
        price = best_bid;
    } else if (where < 0.6 && best_ask - best_bid >= 2) {
        price = std::uniform_int_distribution<std::int64_t>(best_bid + 1, best_ask - 1)(rng_);
    }
    std::int64_t size = 100 * (1 + std::min(std::geometric_distribution<int>(0.4)(rng_), 19));
    if (coin(kBlockChance)) size = 100 * std::uniform_int_distribution<std::int64_t>(100, 500)(rng_);
    const auto exchange = kExchangeCodes[std::uniform_int_distribution<std::size_t>(0, kTradingExchanges - 1)(rng_)];

    total_volume_ += size;
    price_volume_ += static_cast<double>(price) / 100.0 * static_cast<double>(size);

    out += encode_trade(symbol_, TradeUpdate{time_of_day(), dollars(price), size, std::string(exchange)});
}

void MarketFeed::append_rt_volume(std::string& out) const {
    // Before the first trade this gives 0 rather than dividing by zero. After 100 shares at 12.00
    // and 300 at 12.40 it is 4920 / 400 = 12.30.
    const double vwap =
        total_volume_ > 0 ? price_volume_ / static_cast<double>(total_volume_) : 0.0;
    out += encode_rt_volume(symbol_, RtVolumeUpdate{static_cast<double>(total_volume_), vwap});
}

void MarketFeed::snapshot(std::string& out) const {
    SnapshotRows rows;
    for (int side = 0; side < 2; ++side) {
        const bool bid = side == 0;
        for (int i = 0; i < kRowsPerSide; ++i) {
            const Row& r = bid ? bids_[i] : asks_[i];
            // Rows go out as inserts under their own slot numbers, gaps included, because later
            // updates and deletes refer to those numbers.
            if (r.live) rows.rows.push_back(row_update(bid, i, 0, r));
        }
    }
    out += encode_snapshot(symbol_, rows);
}

void MarketFeed::contract_info(std::string& out) const {
    // A fixed seed of 0 in place of the feed's own keeps a symbol's company the same whatever seed
    // the market runs with.
    std::uint64_t h = mix_seed(symbol_, 0);
    const CompanyProfile& p = kProfiles[h % kProfiles.size()];
    std::string name = symbol_.empty() ? std::string("Unnamed") : symbol_;
    // "ABAT" -> "Abat": company names are not written in capitals.
    for (std::size_t i = 1; i < name.size(); ++i)
        if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
    name += ' ';
    name += p.name_suffix;
    out += encode_contract_info(symbol_, CompanyInfo{name, p.industry, p.category});
}

void MarketFeed::ping(std::string& out) { out += encode_heartbeat(); }

void MarketFeed::status(std::string& out, std::uint64_t messages) const {
    out += encode_status(symbol_, kSource, messages);
}

FrameKind MarketFeed::next(std::string& out) {
    // A step may queue nothing, for instance a quote move its spread limit refuses, so the loop
    // draws until there is a message to return.
    for (;;) {
        if (!pending_.empty()) {
            append_depth(out, pending_.front());
            pending_.pop_front();
            return FrameKind::Depth;
        }
        // Trades are drawn only while pending_ is empty, so the volume message comes directly
        // after its trade.
        if (rt_volume_due_) {
            rt_volume_due_ = false;
            append_rt_volume(out);
            return FrameKind::RtVolume;
        }
        // One draw picks the action: 7% trade, 6% quote, 7% churn, 18% reprice, 17% inside and 45%
        // size.
        const double r = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
        if (r < 0.07) {
            append_trade(out);
            rt_volume_due_ = true;
            return FrameKind::Trade;
        }
        if (r < 0.13) {
            step_quote();
        } else if (r < 0.20) {
            step_churn();
        } else if (r < 0.38) {
            step_reprice();
        } else if (r < 0.55) {
            step_inside();
        } else {
            step_size();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// LuldFeed

LuldFeed::LuldFeed(std::string_view symbol, std::uint64_t seed)
    : symbol_(symbol), rng_(mix_seed(symbol, seed ^ 0x4c554c44ULL)) {}

void LuldFeed::band(std::string& out, double reference) {
    std::int64_t cents = 0;
    if (reference > 0.0) {
        cents = std::llround(reference * 100.0);
    } else {
        own_cents_ = std::max<std::int64_t>(own_cents_ + std::uniform_int_distribution<int>(-1, 1)(rng_), 100);
        cents = own_cents_;
    }
    double center = static_cast<double>(cents);
    if (coin_(rng_) < 1.0 / 3.0) {
        // The reference off the price: one limit 0.1-1.5% from it.
        const double gap = std::uniform_real_distribution<double>(0.001, 0.015)(rng_);
        // Dividing by the factor applied below places one limit at the gap from the price. For
        // 1000 cents and a gap of 1%, the first form gives center 961.9, so up is 1010 and down
        // 914; the second gives 1042.1, so down is 990.
        center = coin_(rng_) < 0.5 ? center * (1.0 + gap) / 1.05 : center * (1.0 - gap) / 0.95;
    }
    const std::int64_t up = std::llround(center * 1.05);
    const std::int64_t down = std::llround(center * 0.95);
    out += encode_luld_band(LuldBand{symbol_, dollars(up), dollars(down), "Price Band"});
}

}  // namespace depthdeck::relay_sim
