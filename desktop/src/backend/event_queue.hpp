// The page events waiting to be delivered, in order, with the bounds that keep a hostile or
// flooding relay from burying the page:
// - trade prints: only the newest kKeptTrades wait. An older print would be drawn and pushed off
//   the page's tape within the same delivery, never seen; the one just below the tape is kept
//   because the oldest shown print is coloured against its price. Every other event is kept.
// - one event's payload is at most kMaxEventBytes; a larger one is refused with one WARN line.
// - at most kMaxEvents wait; beyond that new events are refused (best effort delivery).
// Thread-safety: none inside; the owner serialises access.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "backend/app_handle.hpp"
#include "backend/page_bridge.hpp"

namespace depthdeck {

class EventQueue {
public:
    static constexpr std::size_t kMaxEvents = 50000;
    // Room for the deepest ladder with every bound text at its longest; far below the sizes
    // that froze the page.
    static constexpr std::size_t kMaxEventBytes = 512 * 1024;
    // Rows of the page's time-and-sales tape (MAX_TAS_ROWS in page/main.js).
    static constexpr std::size_t kTapeRows = 200;
    static constexpr std::size_t kKeptTrades = kTapeRows + 1;
    // The name of a trade print event.
    static constexpr std::string_view kTradeEvent = "trade-update";

    // Queues one event; the failure's text when it is refused.
    ErrorText push(std::string_view name, std::string payload);
    // Everything waiting, in order; the queue is empty afterwards.
    std::vector<PageEvent> take();
    // Drops everything waiting.
    void clear();
    bool empty() const { return waiting() == 0; }
    // Events waiting.
    std::size_t waiting() const { return events_.size() - dropped_; }

private:
    void compact();

    std::vector<PageEvent> events_;  // a dropped trade stays as an entry with an empty name
    std::deque<std::size_t> trades_;  // indices of the waiting trade prints, oldest first
    std::size_t dropped_ = 0;         // dropped entries still in events_
};

}  // namespace depthdeck
