// A WebSocket client for tests, over ws or wss, whose every operation has a time limit. It runs
// its own io_context on the calling thread. After a timed-out operation the connection is closed
// and unusable. Beast's stream operations are instantiated once, in test_ws_client.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ssl/context.hpp>
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

namespace depthdeck::testing {

class TestWsClient {
public:
    TestWsClient();
    // Over TLS, trusting what `tls` trusts and checking the name "localhost".
    explicit TestWsClient(boost::asio::ssl::context& tls);
    ~TestWsClient();
    TestWsClient(const TestWsClient&) = delete;
    TestWsClient& operator=(const TestWsClient&) = delete;

    // Connects to 127.0.0.1:`port` and performs the handshake for `target`. `status` receives
    // the server's handshake reply status (also when the upgrade is declined).
    boost::system::error_code open(std::uint16_t port, const std::string& target,
                                   unsigned* status = nullptr,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // Sends a text message; a failure fails the test.
    void send(std::string_view text);
    // The next data message, or nothing on a time-out (`error` = beast::error::timeout) or an
    // error.
    std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(3),
                                    boost::system::error_code* error = nullptr);
    // Parses the next message as JSON; fails the test when there is none.
    boost::json::value read_json(std::chrono::milliseconds timeout = std::chrono::seconds(3));

    // The payloads of the pings received so far.
    const std::vector<std::string>& pings() const;
    // The close code of the peer's close frame (0 before one arrived).
    std::uint16_t close_code() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace depthdeck::testing
