/*
 * Keeps waiting events in one vector and finds the trade prints in it through a deque of indices.
 * push blanks a superseded print instead of erasing it, which leaves the other indices valid;
 * compact later removes the blanks and rebuilds the indices.
 */
#include "backend/event_queue.hpp"

#include <utility>

#include "depthdeck/log.hpp"

namespace depthdeck {

ErrorText EventQueue::push(std::string_view name, std::string payload) {
    if (name.empty()) return ErrorText("event without a name");  // (an empty name marks a drop)
    if (payload.size() > kMaxEventBytes) {
        logging::target(logging::kGui)
            ->warn("Event {} dropped: {} bytes, more than the {} allowed", name, payload.size(),
                   kMaxEventBytes);
        return ErrorText("event too large");
    }
    const bool trade = name == kTradeEvent;
    // With 201 prints waiting, the new one replaces the oldest, so waiting() stays level and the
    // kMaxEvents test is not needed on this path.
    if (trade && trades_.size() >= kKeptTrades) {
        // The oldest waiting print would leave the tape in this same delivery.
        PageEvent& oldest = events_[trades_.front()];
        oldest.name.clear();
        oldest.payload = std::string();
        trades_.pop_front();
        ++dropped_;
    } else if (waiting() >= kMaxEvents) {
        return ErrorText("event queue full");
    }
    if (trade) trades_.push_back(events_.size());
    events_.push_back(PageEvent{std::string(name), std::move(payload)});
    // Compacts once blanks outnumber live entries: 65 blanks among 129 entries trigger it (130 >
    // 129), 65 among 130 do not.
    if (dropped_ > 64 && dropped_ * 2 > events_.size()) compact();
    return std::nullopt;
}

std::vector<PageEvent> EventQueue::take() {
    compact();
    std::vector<PageEvent> out;
    out.swap(events_);
    trades_.clear();
    return out;
}

void EventQueue::clear() {
    events_.clear();
    trades_.clear();
    dropped_ = 0;
}

void EventQueue::compact() {
    if (dropped_ == 0) return;
    std::vector<PageEvent> kept;
    kept.reserve(events_.size() - dropped_);
    trades_.clear();
    for (PageEvent& event : events_) {
        if (event.name.empty()) continue;
        if (event.name == kTradeEvent) trades_.push_back(kept.size());
        kept.push_back(std::move(event));
    }
    events_.swap(kept);
    dropped_ = 0;
}

}  // namespace depthdeck
