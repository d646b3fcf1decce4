// Test helpers around the depthdeck-relay-sim executable (header-only, no Boost, Linux).
//
// Start one simulator per test on an ephemeral port; it is stopped (SIGTERM, then SIGKILL) when
// the handle goes out of scope:
//
//   using namespace depthdeck::testing;
//   RelaySim sim = RelaySim::start({"--mode", "scripted"});      // throws std::runtime_error
//   sim.port();                          // the bound port, read from --port-file
//   sim.ws_url("/api/ws/l2");            // "ws://127.0.0.1:<port>/api/ws/l2" (wss:// with tls)
//   sim.post("/control/l2", R"({"type":"Ping"})" "\n");   // -> HttpReply{200, "1"}
//   sim.get("/control/received");        // -> HttpReply{200, "l2 {...}\n..."}
//   sim.received_lines();                // the same, split into lines
//   sim.connections();                   // -> ConnectionCounts (from /control/connections)
//   wait_until([&] { return sim.connections().l2 == 1; });   // counts change asynchronously
//   sim.stop();                          // or sim.stop(SIGKILL) to simulate a crash
//   sim.output();                        // what the simulator printed (stdout and stderr)
//
// Options:
//  - RelaySim::start(args, opts): `args` are the simulator's options; --port 0 and --port-file
//    are added unless `args` already name a port (restart on a known port: pass
//    {"--port", std::to_string(old_port)}). `opts.binary` defaults to the DEPTHDECK_RELAY_SIM
//    macro that tests/CMakeLists.txt defines for integration tests; `opts.start_timeout` bounds
//    the wait for the port file; `opts.tls` makes ws_url() answer wss:// (pass --tls-cert and
//    --tls-key in `args` yourself, see test_certificate.hpp). The simulator is killed when the
//    thread that started it ends (PR_SET_PDEATHSIG), so start it from the test's own thread and
//    a crashed test leaves no process behind.
//  - TempDir: a private directory, removed with its contents at destruction; use it for script,
//    record and certificate files.
//  - http_request(port, method, path, body, timeout): one HTTP/1.1 request over a plain socket to
//    127.0.0.1 with "Connection: close"; never throws: status 0 and the error text in `body` when
//    the connection or the reply fails.
//  - wait_until(pred, timeout, poll): polls `pred` until it returns true or `timeout` passes;
//    returns the last result.
//
// Thread-safety: a RelaySim handle belongs to one thread; http_request may run on any thread.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "temp_dir.hpp"

namespace depthdeck::testing {

// ---------------------------------------------------------------------------------------------

// Polls `pred` every `poll` until it is true or `timeout` has passed; returns its last result.
inline bool wait_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(poll);
    }
}

// ---------------------------------------------------------------------------------------------
// HTTP over a plain socket

struct HttpReply {
    int status = 0;     // 0: no reply (connection failed, time-out, malformed reply)
    std::string body;   // the reply body, or the error text when status is 0
};

namespace detail {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

inline std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace detail

// One request to 127.0.0.1:`port`; see the file comment.
inline HttpReply http_request(std::uint16_t port, std::string_view method, std::string_view path,
                              std::string_view body = {},
                              std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    detail::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return {0, detail::errno_text("socket")};
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return {0, detail::errno_text("connect")};

    std::string request;
    request.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
    request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    request += "Connection: close\r\n";
    if (!body.empty() || method == "POST" || method == "PUT") {
        request += "Content-Type: text/plain\r\n";
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n";
    request.append(body);
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {0, detail::errno_text("send")};
        }
        sent += static_cast<std::size_t>(n);
    }

    std::string reply;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ECONNRESET && !reply.empty()) break;
            return {0, detail::errno_text("recv")};
        }
        reply.append(buf, static_cast<std::size_t>(n));
    }
    // "HTTP/1.1 200 OK\r\n" headers "\r\n\r\n" body (the simulator always sends Content-Length).
    const auto header_end = reply.find("\r\n\r\n");
    if (reply.compare(0, 5, "HTTP/") != 0 || header_end == std::string::npos)
        return {0, "malformed reply: " + reply};
    const auto space = reply.find(' ');
    HttpReply out;
    out.status = std::atoi(reply.c_str() + space + 1);
    out.body = reply.substr(header_end + 4);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The simulator process

struct ConnectionCounts {
    long l2 = -1;          // -1: the control interface did not answer
    long luld = -1;
    long l2_total = -1;
    long luld_total = -1;
};

struct RelaySimOptions {
#ifdef DEPTHDECK_RELAY_SIM
    std::string binary = DEPTHDECK_RELAY_SIM;
#else
    std::string binary;
#endif
    std::chrono::milliseconds start_timeout = std::chrono::seconds(10);
    bool tls = false;  // ws_url() gives wss:// URLs
};

class RelaySim {
public:
    // Starts the simulator with `args` and waits for its port file; see the file comment.
    static RelaySim start(std::vector<std::string> args, RelaySimOptions opts = {}) {
        if (opts.binary.empty()) throw std::runtime_error("RelaySim: no simulator binary given");
        RelaySim sim;
        sim.tls_ = opts.tls;
        sim.port_file_ = sim.dir_.file("port");
        sim.log_file_ = sim.dir_.file("output.log");

        bool has_port = false;
        for (const auto& a : args) has_port = has_port || a == "--port" || a.rfind("--port=", 0) == 0;
        if (!has_port) {
            args.emplace_back("--port");
            args.emplace_back("0");
        }
        args.emplace_back("--port-file");
        args.push_back(sim.port_file_);

        std::vector<std::string> argv_strings;
        argv_strings.push_back(opts.binary);
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argv_strings) argv.push_back(s.data());
        argv.push_back(nullptr);

        // fork + exec rather than posix_spawn: the child asks to be killed when its parent dies, so
        // a crashed or killed test run leaves no simulator behind. Only async-signal-safe calls
        // between fork and exec.
        const pid_t parent = ::getpid();
        const char* binary = opts.binary.c_str();
        const char* log = sim.log_file_.c_str();
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error(detail::errno_text("RelaySim: fork"));
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            const int out = ::open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (in >= 0) ::dup2(in, STDIN_FILENO);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
            }
            ::execv(binary, argv.data());
            static const char message[] = "RelaySim: exec of the simulator binary failed\n";
            [[maybe_unused]] const auto n = ::write(STDERR_FILENO, message, sizeof message - 1);
            ::_exit(127);
        }
        sim.pid_ = pid;

        const auto deadline = std::chrono::steady_clock::now() + opts.start_timeout;
        for (;;) {
            if (auto port = sim.read_port_file()) {
                sim.port_ = *port;
                return sim;
            }
            int status = 0;
            if (::waitpid(sim.pid_, &status, WNOHANG) == sim.pid_) {
                sim.pid_ = -1;
                throw std::runtime_error("RelaySim: the simulator exited at start-up (status " +
                                         std::to_string(status) + "): " + sim.output());
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                sim.stop(SIGKILL);
                throw std::runtime_error("RelaySim: no port file within the start time-out: " + sim.output());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    RelaySim(RelaySim&& other) noexcept
        : dir_(std::move(other.dir_)),
          port_file_(std::move(other.port_file_)),
          log_file_(std::move(other.log_file_)),
          pid_(std::exchange(other.pid_, -1)),
          port_(other.port_),
          tls_(other.tls_) {}
    RelaySim& operator=(RelaySim&& other) noexcept {
        if (this != &other) {
            stop();
            dir_ = std::move(other.dir_);
            port_file_ = std::move(other.port_file_);
            log_file_ = std::move(other.log_file_);
            pid_ = std::exchange(other.pid_, -1);
            port_ = other.port_;
            tls_ = other.tls_;
        }
        return *this;
    }
    RelaySim(const RelaySim&) = delete;
    RelaySim& operator=(const RelaySim&) = delete;
    ~RelaySim() { stop(); }

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    // "ws://127.0.0.1:<port>" + path ("wss://" when started with opts.tls).
    std::string ws_url(std::string_view path = "/api/ws/l2") const {
        return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    HttpReply get(std::string_view path) const { return http_request(port_, "GET", path); }
    HttpReply post(std::string_view path, std::string_view body = {}) const {
        return http_request(port_, "POST", path, body);
    }

    // Every text frame the simulator received so far, as "l2 <text>" / "luld <text>" lines.
    std::vector<std::string> received_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(get("/control/received").body);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }

    // The counts of /control/connections; all -1 when the control interface does not answer.
    ConnectionCounts connections() const {
        const HttpReply reply = get("/control/connections");
        ConnectionCounts counts;
        if (reply.status != 200) return counts;
        auto field = [&](std::string_view name) -> long {
            const std::string key = "\"" + std::string(name) + "\":";
            const auto at = reply.body.find(key);
            return at == std::string::npos ? -1 : std::atol(reply.body.c_str() + at + key.size());
        };
        counts.l2 = field("l2");
        counts.luld = field("luld");
        counts.l2_total = field("l2_total");
        counts.luld_total = field("luld_total");
        return counts;
    }

    // Sends `signal` and waits for the process; SIGKILL follows when SIGTERM is not obeyed within
    // `grace`. Returns the wait status (-1 when nothing was running). Safe to call repeatedly.
    int stop(int signal = SIGTERM, std::chrono::milliseconds grace = std::chrono::seconds(5)) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, signal);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + grace;
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        pid_ = -1;
        return status;
    }

    // Everything the simulator wrote to stdout and stderr so far.
    std::string output() const {
        std::ifstream in(log_file_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    RelaySim() = default;

    std::optional<std::uint16_t> read_port_file() const {
        std::ifstream in(port_file_);
        unsigned long port = 0;
        if (!(in >> port) || port == 0 || port > 65535) return std::nullopt;
        return static_cast<std::uint16_t>(port);
    }

    TempDir dir_;
    std::string port_file_;
    std::string log_file_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    bool tls_ = false;
};

}  // namespace depthdeck::testing
