// The application handle a replay's pumps draw through. While the gate is shut (a replay is
// catching up to a position it was asked to seek to) depth updates are dropped and only the
// newest trade prints are held, as many as the page's tape shows; opening the gate sends the
// held prints in order and lets everything through again. Other calls always pass.
// Thread-safety: every method may be called from any thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "backend/app_handle.hpp"

namespace depthdeck {

class DrawingGate final : public AppHandle {
public:
    explicit DrawingGate(std::shared_ptr<AppHandle> inner) : inner_(std::move(inner)) {}

    ErrorText emit(std::string_view name, std::string payload) override;
    ErrorText set_title(std::string title) override { return inner_->set_title(std::move(title)); }
    ErrorText set_always_on_top(bool enabled) override { return inner_->set_always_on_top(enabled); }
    ErrorText close_window() override { return inner_->close_window(); }
    ErrorText set_zoom(int percent) override { return inner_->set_zoom(percent); }

    void shut();
    void open();
    // Forgets the held prints (they belong to a replay that is over) and shuts or opens.
    void restart(bool shut);

private:
    std::shared_ptr<AppHandle> inner_;
    std::mutex mutex_;  // held while held prints go out, so that nothing overtakes them
    bool shut_ = false;
    std::deque<std::string> held_trades_;
};

}  // namespace depthdeck
