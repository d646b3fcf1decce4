/*
 * Passes a replay's events on, or holds them back, under one mutex that emit, shut, restart and
 * open share, so no event can slip in halfway through a release.
 */
#include "backend/drawing_gate.hpp"

#include "backend/event_queue.hpp"

namespace depthdeck {

ErrorText DrawingGate::emit(std::string_view name, std::string payload) {
    std::lock_guard lock(mutex_);
    if (shut_) {
        if (name == "depth-update") return std::nullopt;
        if (name == EventQueue::kTradeEvent) {
            held_trades_.push_back(std::move(payload));
            if (held_trades_.size() > EventQueue::kKeptTrades) held_trades_.pop_front();
            return std::nullopt;
        }
    }
    return inner_->emit(name, std::move(payload));
}

void DrawingGate::shut() {
    std::lock_guard lock(mutex_);
    shut_ = true;
}

void DrawingGate::restart(bool shut) {
    std::lock_guard lock(mutex_);
    held_trades_.clear();
    shut_ = shut;
}

void DrawingGate::open() {
    std::lock_guard lock(mutex_);
    if (!shut_) return;
    shut_ = false;
    // Emitters still wait on the mutex here, so a new print follows the held ones although shut_
    // is already false.
    for (std::string& trade : held_trades_) (void)inner_->emit(EventQueue::kTradeEvent, std::move(trade));
    held_trades_.clear();
}

}  // namespace depthdeck
