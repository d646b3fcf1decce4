// RuntimePool: an io_context run by a few threads, as the application's runtime is, plus a way
// for a test thread to run a coroutine on it and wait for its result.
//
//   depthdeck::testing::RuntimePool pool(3);
//   auto reply = pool.run(dispatch_command(app, state, "get_state", {}));
//
// Thread-safety: `run` blocks the calling thread; never call it from a runtime thread.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "depthdeck/runtime.hpp"

namespace depthdeck::testing {

class RuntimePool {
public:
    explicit RuntimePool(int threads = 3) : work_(io_.get_executor()) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { io_.run(); });
        }
    }
    ~RuntimePool() { stop(); }
    RuntimePool(const RuntimePool&) = delete;
    RuntimePool& operator=(const RuntimePool&) = delete;

    Executor executor() { return io_.get_executor(); }

    // Runs `task` on its own strand and waits for its result; throws on timeout or when the
    // task threw.
    template <class T>
    T run(asio::awaitable<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto future = asio::co_spawn(asio::make_strand(io_), std::move(task), asio::use_future);
        if (future.wait_for(timeout) != std::future_status::ready) {
            throw std::runtime_error("coroutine did not finish in time");
        }
        return future.get();
    }

    // Stops the threads; unfinished tasks are destroyed with the io_context.
    void stop() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace depthdeck::testing
