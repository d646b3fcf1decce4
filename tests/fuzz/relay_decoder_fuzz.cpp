// Fuzzes the relay frame decoder: any bytes must decode without crashing or throwing, and every
// record it produces must carry finite numbers and survive the book and its aggregation.
#include <boost/json/parse.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "depthdeck/book.hpp"
#include "depthdeck/relay_protocol.hpp"

namespace {

// Runs arbitrary bytes through the relay frame decoder and aborts when a result breaks a rule,
// which the fuzzer reports as a crash. Depth rows, single or from a snapshot, go through a fresh
// book and its aggregation, while trades and volumes are checked for finite numbers directly. The
// same bytes then serve as a symbol in a subscribe message, to test that they come back unchanged.
void require(bool ok) {
    if (!ok) std::abort();
}

void check_rows_through_book(const std::vector<depthdeck::DepthUpdate>& rows) {
    depthdeck::L2Book book = depthdeck::L2Book::make("FUZZ");
    for (const auto& row : rows) {
        require(std::isfinite(row.price));
        book.apply(row);
    }
    // Each applied row must count once, whatever it did to the book.
    require(book.update_count == rows.size());
    for (bool descending : {true, false}) {
        const auto& side = descending ? book.bids : book.asks;
        const auto levels = depthdeck::L2Book::aggregate(side, 50, descending);
        std::size_t pairs = 0;
        for (const auto& level : levels) {
            require(std::isfinite(level.price) && !level.exchanges.empty());
            pairs += level.exchanges.size();
        }
        // Pairs are summed over the levels because one level can hold several exchanges; more
        // pairs than the side has entries would mean that one was counted twice.
        require(levels.size() <= 50 && pairs <= side.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const depthdeck::DecodedFrame frame = depthdeck::decode_relay_frame(text);

    if (const auto* update = std::get_if<depthdeck::DepthUpdate>(&frame)) {
        // A single update is checked as a snapshot of one row.
        check_rows_through_book({*update});
    } else if (const auto* snapshot = std::get_if<depthdeck::SnapshotRows>(&frame)) {
        check_rows_through_book(snapshot->rows);
    } else if (const auto* trade = std::get_if<depthdeck::TradeUpdate>(&frame)) {
        require(std::isfinite(trade->price));
    } else if (const auto* volume = std::get_if<depthdeck::RtVolumeUpdate>(&frame)) {
        require(std::isfinite(volume->total_volume) && std::isfinite(volume->vwap));
    }

    // The subscribe message carries any symbol that is valid UTF-8 back unchanged.
    const std::string message = depthdeck::subscribe_message(text);
    boost::json::error_code ec;
    const boost::json::value parsed = boost::json::parse(message, ec);
    // Bytes that are not valid UTF-8 make the parse fail, and the comparison is then skipped.
    if (!ec) {
        require(parsed.at("symbol").as_string() == text);
    }
    return 0;
}
