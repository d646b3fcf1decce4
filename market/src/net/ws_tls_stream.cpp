// The WebSocket stream over TLS (wss://): OpenSSL with the default verify paths, SNI and the
// peer's name checked by OpenSSL itself.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "ws_stream_beast.hpp"

namespace depthdeck::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using boost::system::error_code;

bool is_ip_address(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

error_code last_ssl_error() {
    return error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
}

// The client context, set up before the stream that reads it is made; as the first base of the
// stream it also outlives it.
struct TlsContextHolder {
    TlsContextHolder() : context(ssl::context::tls_client) {
        error_code ec;
        context.set_default_verify_paths(ec);
        if (ec) {
            setup_error = "cannot load the default certificates: " + ec.message();
            return;
        }
        context.set_verify_mode(ssl::verify_peer);
    }
    ssl::context context;
    std::string setup_error;
};

class TlsWsStream : private TlsContextHolder,
                    public BeastWsStream<beast::ssl_stream<beast::tcp_stream>> {
public:
    explicit TlsWsStream(const asio::any_io_executor& ex) : BeastWsStream(ex, context) {}

    const std::string& error() const { return setup_error; }

protected:
    asio::awaitable<error_code> secure(const Endpoint& ep) override {
        auto& tls = ws_.next_layer();
        const bool address = is_ip_address(ep.host);
        // SNI carries host names only, never address literals.
        if (!address && !SSL_set_tlsext_host_name(tls.native_handle(), ep.host.c_str())) {
            co_return last_ssl_error();
        }
        // The peer's name (or address) is checked by OpenSSL itself, so that a mismatch is
        // reported in the verify result like every other certificate fault.
        X509_VERIFY_PARAM* param = SSL_get0_param(tls.native_handle());
        const int named = address ? X509_VERIFY_PARAM_set1_ip_asc(param, ep.host.c_str())
                                  : X509_VERIFY_PARAM_set1_host(param, ep.host.c_str(), ep.host.size());
        if (named != 1) co_return last_ssl_error();
        auto [tls_error] = co_await tls.async_handshake(ssl::stream_base::client,
                                                        asio::as_tuple(asio::use_awaitable));
        co_return tls_error;
    }

    // A refused certificate names OpenSSL's reason (untrusted issuer, expired, host name
    // mismatch, ...) rather than the bare "certificate verify failed".
    std::string failure_text(const error_code& ec) override {
        std::string text = ec.message();
        const long verify = SSL_get_verify_result(ws_.next_layer().native_handle());
        if (verify != X509_V_OK) {
            text += ": ";
            text += X509_verify_cert_error_string(verify);
        }
        return text;
    }
};

}  // namespace

std::unique_ptr<WsStream> make_tls_stream(const asio::any_io_executor& ex, std::string& error) {
    auto stream = std::make_unique<TlsWsStream>(ex);
    if (!stream->error().empty()) {
        error = stream->error();
        return nullptr;
    }
    return stream;
}

}  // namespace depthdeck::detail
