/*
 * Drives Beast's asynchronous WebSocket operations as blocking calls with a time limit. The public
 * methods forward to an abstract Impl, which one template implements for plain TCP and for TLS. An
 * operation starts an asynchronous call, then runs a private io_context on the calling thread
 * until the call completes or its deadline passes. Between calls nothing progresses, so pings and
 * close frames are noticed only while a read is running. open must succeed before messages are
 * exchanged, and a time-out closes the socket for good.
 */
#include "test_ws_client.hpp"

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace depthdeck::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

class TestWsClient::Impl {
public:
    virtual ~Impl() = default;
    virtual beast::error_code open(std::uint16_t port, const std::string& target, unsigned* status,
                                   std::chrono::milliseconds timeout) = 0;
    virtual beast::error_code write(std::string_view text) = 0;
    // Returns nothing exactly when `ec` is set, so callers may test either one.
    virtual std::optional<std::string> read(std::chrono::milliseconds timeout,
                                            beast::error_code& ec) = 0;
    virtual std::uint16_t close_code() const = 0;

    std::vector<std::string> pings;
};

namespace {

template <bool Tls>
class Client final : public TestWsClient::Impl {
public:
    using Next = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

    // `tls` must be non-null when Tls is true, because it is dereferenced; the plain variant
    // ignores it.
    explicit Client(asio::ssl::context* tls) {
        if constexpr (Tls) {
            ws_.emplace(io_, *tls);
        } else {
            (void)tls;
            ws_.emplace(io_);
        }
        // Runs inside async_read on the thread that called read, so `pings` needs no lock. The
        // payload is only a view into Beast's buffer, hence the copy into a string. Beast sends
        // the pong itself.
        ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping) pings.emplace_back(payload);
        });
    }

    beast::error_code open(std::uint16_t port, const std::string& target, unsigned* status,
                           std::chrono::milliseconds timeout) override {
        beast::error_code ec;
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
        // Both a time-out and a refused connection return here, before `status` is touched.
        if (!run(timeout, [&](auto done) { beast::get_lowest_layer(*ws_).async_connect(endpoint, done); },
                 ec) ||
            ec)
            return ec;
        if constexpr (Tls) {
            // The connection goes to an IP address, so the name for SNI and for the certificate
            // check has to be given explicitly, and before the handshake starts.
            SSL_set_tlsext_host_name(ws_->next_layer().native_handle(), "localhost");
            ws_->next_layer().set_verify_callback(asio::ssl::host_name_verification("localhost"));
            if (!run(timeout,
                     [&](auto done) {
                         ws_->next_layer().async_handshake(asio::ssl::stream_base::client, done);
                     },
                     ec) ||
                ec)
                return ec;
        }
        websocket::response_type response;
        // A declined upgrade completes with an error but still fills in `response`, so the status
        // is copied whatever `ec` says.
        run(timeout, [&](auto done) { ws_->async_handshake(response, "127.0.0.1", target, done); }, ec);
        if (status != nullptr) *status = response.result_int();
        return ec;
    }

    beast::error_code write(std::string_view text) override {
        beast::error_code ec;
        run(3s,
            [&](auto done) {
                // The text is not copied; the caller's buffer must stay valid, which it does while
                // run blocks. The wrapper drops the byte count because run's callback takes only
                // an error code.
                ws_->async_write(asio::buffer(text.data(), text.size()),
                                 [done](beast::error_code e, std::size_t) mutable { done(e); });
            },
            ec);
        return ec;
    }

    std::optional<std::string> read(std::chrono::milliseconds timeout,
                                    beast::error_code& ec) override {
        std::optional<std::string> text;
        run(timeout,
            [&](auto done) {
                ws_->async_read(buffer_, [&, done](beast::error_code e, std::size_t) mutable {
                    if (!e) text = beast::buffers_to_string(buffer_.data());
                    // Empties the buffer after failures too, so the next message never starts with
                    // leftovers of this one.
                    buffer_.consume(buffer_.size());
                    done(e);
                });
            },
            ec);
        // A message that arrives while run cleans up after a time-out is dropped, since `ec` then
        // says timeout.
        return ec ? std::nullopt : text;
    }

    std::uint16_t close_code() const override { return ws_->reason().code; }

private:
    // Starts an operation with a completion callback `done(error_code)` and runs the io_context
    // until it completes or `timeout` passes (then the socket is closed and `ec` is timeout).
    // Returns whether it completed.
    template <class Start>
    bool run(std::chrono::milliseconds timeout, Start&& start, beast::error_code& ec) {
        bool finished = false;
        // The callback refers to this call's locals, so run must try to see it fire before
        // returning, even after a time-out.
        start([&finished, &ec](beast::error_code e) {
            ec = e;
            finished = true;
        });
        // The context stops once it runs out of work, as it does after a completed operation.
        // Without a restart, run_one_until would return at once and the loop would spin until the
        // deadline.
        io_.restart();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!finished && std::chrono::steady_clock::now() < deadline) io_.run_one_until(deadline);
        if (!finished) {
            beast::error_code ignored;
            // Closing the socket makes the pending operation complete with an error. The loop
            // below lets that completion run while `finished` and `ec` still exist, and gives up
            // once a second passes without a handler.
            beast::get_lowest_layer(*ws_).socket().close(ignored);
            io_.restart();
            while (!finished && io_.run_one_for(1s) > 0) {
            }
            // Replaces the error, or late success, that the cleanup stored.
            ec = beast::error::timeout;
            return false;
        }
        return true;
    }

    // Declared before the stream so that it is destroyed after it.
    asio::io_context io_;
    std::optional<websocket::stream<Next>> ws_;
    beast::flat_buffer buffer_;
};

}  // namespace

TestWsClient::TestWsClient() : impl_(std::make_unique<Client<false>>(nullptr)) {}
TestWsClient::TestWsClient(asio::ssl::context& tls) : impl_(std::make_unique<Client<true>>(&tls)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
TestWsClient::~TestWsClient() = default;

boost::system::error_code TestWsClient::open(std::uint16_t port, const std::string& target,
                                             unsigned* status, std::chrono::milliseconds timeout) {
    return impl_->open(port, target, status, timeout);
}

void TestWsClient::send(std::string_view text) {
    const auto ec = impl_->write(text);
    // A fatal assertion leaves only this function; the calling test goes on.
    ASSERT_FALSE(ec) << ec.message();
}

std::optional<std::string> TestWsClient::read(std::chrono::milliseconds timeout,
                                              boost::system::error_code* error) {
    beast::error_code ec;
    auto text = impl_->read(timeout, ec);
    if (error != nullptr) *error = ec;
    return text;
}

boost::json::value TestWsClient::read_json(std::chrono::milliseconds timeout) {
    beast::error_code ec;
    auto text = impl_->read(timeout, ec);
    if (!text) {
        ADD_FAILURE() << "no frame: " << ec.message();
        // Becomes a JSON null, as ASSERT macros cannot be used in a function that returns a value.
        // Text that fails to parse also gives null, with a failure recorded.
        return nullptr;
    }
    boost::system::error_code parse_error;
    boost::json::value v = boost::json::parse(*text, parse_error);
    EXPECT_FALSE(parse_error) << "not JSON: " << *text;
    return v;
}

// The reference is live: later reads append to the same vector.
const std::vector<std::string>& TestWsClient::pings() const { return impl_->pings; }

std::uint16_t TestWsClient::close_code() const { return impl_->close_code(); }

}  // namespace depthdeck::testing
