#include "server.hpp"

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "depthdeck/recording_reader.hpp"
#include "server_state.hpp"

namespace depthdeck::relay_sim {

namespace {

awaitable<void> handle_connection(Server& server, tcp::socket socket) {
    beast::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) co_return;
    std::string peer = remote.address().to_string() + ":" + std::to_string(remote.port());
    const bool loopback_peer = remote.address().is_loopback();
    if (server.tls == nullptr) {
        co_await serve_plain(server, std::move(socket), std::move(peer), loopback_peer);
    } else {
        co_await serve_tls(server, std::move(socket), std::move(peer), loopback_peer);
    }
}

// Refuses a connection without answering: the FIN goes out at once, then whatever the client
// already sent is read and dropped so that the close never turns into a reset. The client so
// always sees a plain end of stream, whether its request arrived before the close or not.
awaitable<void> refuse_connection(tcp::socket socket) {
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    beast::tcp_stream stream(std::move(socket));
    std::array<char, 4096> sink{};
    for (;;) {
        stream.expires_after(kHttpTimeout);
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), as_tuple_awaitable);
        if (ec) break;
    }
    stream.socket().close(ignored);
}

awaitable<void> accept_loop(Server& server, tcp::acceptor& acceptor, std::vector<tcp::socket>& held) {
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(as_tuple_awaitable);
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            // Out of descriptors or a connection reset before accept: pause briefly, go on.
            asio::steady_timer pause(executor, 10ms);
            co_await pause.async_wait(as_tuple_awaitable);
            continue;
        }
        if (server.opt.refuse) {
            asio::co_spawn(executor, refuse_connection(std::move(socket)), asio::detached);
            continue;
        }
        if (server.opt.no_answer) {
            held.push_back(std::move(socket));  // kept open, never read, until the process ends
            continue;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        asio::co_spawn(executor, handle_connection(server, std::move(socket)), [](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                log_line(std::string("connection ended by error: ") + ex.what());
            }
        });
    }
}

bool write_port_file(const std::string& path, std::uint16_t port) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << port << '\n';
        out.flush();
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

std::optional<tcp::endpoint> resolve_listen_endpoint(asio::io_context& io, const Options& opt) {
    beast::error_code ec;
    const auto address = asio::ip::make_address(opt.host, ec);
    if (!ec) return tcp::endpoint(address, opt.port);
    tcp::resolver resolver(io);
    const auto results = resolver.resolve(opt.host, std::to_string(opt.port), ec);
    if (ec || results.empty()) return std::nullopt;
    return results.begin()->endpoint();
}

// Why the simulator cannot start, for its one line on standard error.
struct StartError {
    std::string text;
};

// Reads the scripted mode's lines, when a script file is named.
std::optional<StartError> load_script(Server& server, const Options& opt) {
    if (opt.script_file.empty()) return std::nullopt;
    std::ifstream in(opt.script_file, std::ios::binary);
    if (!in) return StartError{"cannot read script " + opt.script_file};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    server.script = split_lines(text);
    return std::nullopt;
}

// Reads what --replay's recording holds; a file without a usable entry cannot be served.
std::optional<StartError> load_replay(Server& server, const Options& opt) {
    if (opt.replay_file.empty()) return std::nullopt;
    server.replay = scan_recording(opt.replay_file);
    if (server.replay.error) return StartError{*server.replay.error};
    if (auto note = skipped_lines_note(opt.replay_file, server.replay)) log_line(*note);
    return std::nullopt;
}

// Opens the file every received frame is appended to, when one is named.
std::optional<StartError> open_record(Server& server, const Options& opt) {
    if (opt.record_file.empty()) return std::nullopt;
    server.record.open(opt.record_file, std::ios::app);
    if (!server.record) return StartError{"cannot open record file " + opt.record_file};
    return std::nullopt;
}

// The server side of wss, when a certificate is named: TLS 1.2 and later only.
std::optional<StartError> load_tls(std::optional<asio::ssl::context>& tls, const Options& opt) {
    if (opt.tls_cert.empty()) return std::nullopt;
    try {
        tls.emplace(asio::ssl::context::tls_server);
        tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
        tls->use_certificate_chain_file(opt.tls_cert);
        tls->use_private_key_file(opt.tls_key, asio::ssl::context::pem);
    } catch (const std::exception& e) {
        return StartError{std::string("cannot load TLS certificate or key: ") + e.what()};
    }
    return std::nullopt;
}

// Binds and listens on the configured host and port (0: any free port).
std::optional<StartError> listen(tcp::acceptor& acceptor, asio::io_context& io, const Options& opt) {
    const auto endpoint = resolve_listen_endpoint(io, opt);
    if (!endpoint) return StartError{"cannot resolve host " + opt.host};
    try {
        acceptor.open(endpoint->protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(*endpoint);
        acceptor.listen(asio::socket_base::max_listen_connections);
    } catch (const std::exception& e) {
        return StartError{"cannot listen on " + opt.host + ":" + std::to_string(opt.port) + ": " +
                          e.what()};
    }
    return std::nullopt;
}

int fail_start(const StartError& error) {
    std::fprintf(stderr, "depthdeck-relay-sim: %s\n", error.text.c_str());
    return 1;
}

}  // namespace

int run_server(const Options& opt) {
    std::signal(SIGPIPE, SIG_IGN);
    Server server(opt);
    std::optional<asio::ssl::context> tls;
    asio::io_context io(1);
    tcp::acceptor acceptor(io);
    // Each step runs only when the ones before it succeeded.
    if (auto error = load_script(server, opt)) return fail_start(*error);
    if (auto error = load_replay(server, opt)) return fail_start(*error);
    if (auto error = open_record(server, opt)) return fail_start(*error);
    if (auto error = load_tls(tls, opt)) return fail_start(*error);
    if (auto error = listen(acceptor, io, opt)) return fail_start(*error);
    if (tls) server.tls = &*tls;

    const std::uint16_t port = acceptor.local_endpoint().port();
    if (!opt.port_file.empty() && !write_port_file(opt.port_file, port)) {
        return fail_start({"cannot write port file " + opt.port_file});
    }
    log_line("depthdeck-relay-sim listening on " + opt.host + ":" + std::to_string(port));

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const beast::error_code& ec, int) {
        if (ec) return;
        beast::error_code ignored;
        acceptor.close(ignored);
        io.stop();
    });
    std::vector<tcp::socket> held;
    asio::co_spawn(io, accept_loop(server, acceptor, held), asio::detached);
    io.run();
    log_line("depthdeck-relay-sim stopped");
    return 0;
}

}  // namespace depthdeck::relay_sim
