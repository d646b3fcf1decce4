// The live view state of the running viewer and its writer: every change is written to the view
// file, at most once per interval (one second) and once more when the window closes.
// Thread-safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "backend/view_file.hpp"
#include "depthdeck/runtime.hpp"

namespace depthdeck {

class ViewStore : public std::enable_shared_from_this<ViewStore> {
public:
    // `path` none: the state lives in memory only. Writes run on `executor`.
    static std::shared_ptr<ViewStore> create(Executor executor,
                                             std::optional<std::filesystem::path> path,
                                             ViewState initial,
                                             std::chrono::milliseconds interval = std::chrono::seconds(1));
    ViewStore(const ViewStore&) = delete;
    ViewStore& operator=(const ViewStore&) = delete;

    ViewState get() const;
    // Applies `change`; when it changed anything, a write is due within the interval.
    void update(const std::function<void(ViewState&)>& change);
    // Writes now when something changed since the last write (the close of the window).
    void flush();
    // How many times the file was written (tests).
    std::size_t writes() const;

private:
    ViewStore(Executor executor, std::optional<std::filesystem::path> path, ViewState initial,
              std::chrono::milliseconds interval);
    void arm_timer();

    using Strand = asio::strand<Executor>;
    Strand strand_;
    asio::steady_timer timer_;  // used on strand_ only
    const std::optional<std::filesystem::path> path_;
    const std::chrono::milliseconds interval_;

    mutable std::mutex mutex_;  // guards the fields below
    ViewState state_;
    bool dirty_ = false;
    bool timer_armed_ = false;
    std::size_t writes_ = 0;

    std::mutex write_mutex_;  // one write at a time, each with the newest state
};

}  // namespace depthdeck
