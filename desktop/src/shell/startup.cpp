#include "shell/startup.hpp"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include "backend/app_state.hpp"
#include "depthdeck/config.hpp"
#include "depthdeck/log.hpp"
#include "depthdeck/runtime.hpp"
#include "shell/glib_log.hpp"
#include "backend/log_setup.hpp"
#include "shell/main_thread.hpp"
#include "backend/recording_setup.hpp"
#include "backend/replay.hpp"
#include "backend/session.hpp"
#include "backend/settings_file.hpp"
#include "backend/settings_origin.hpp"
#include "shell/shell_link.hpp"
#include "backend/startup_config.hpp"
#include "backend/symbol.hpp"
#include "backend/window_title.hpp"
#include "backend/view_file.hpp"
#include "backend/view_store.hpp"
#include "shell/window.hpp"

namespace depthdeck::shell {
namespace {

constexpr const char* kApplicationId = "com.korvane.depthdeck";
// One thread runs every task and command: at a few microseconds a message it idles at thousands
// of messages a second, and tasks on one thread hand records to each other without a wake-up.
constexpr unsigned kRuntimeThreads = 1;
// The end of a run (a window close or an ending signal) is over within two seconds whatever
// hangs: each step waits at most its share.
constexpr std::chrono::milliseconds kSessionStopWait{500};
constexpr std::chrono::milliseconds kRuntimeStopWait{400};
constexpr std::chrono::milliseconds kRecorderCloseWait{800};

// --- start-up clock -------------------------------------------------------------------------

std::chrono::steady_clock::time_point g_entry;
std::chrono::milliseconds g_age_at_entry{0};

// How long the process had existed when `run` began (exec and library loading included), from
// its start time in /proc; zero when that cannot be read.
std::chrono::milliseconds process_age() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // After "pid (comm) ", the start time is the 20th field (field 22 of the whole line).
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    if (!(std::istringstream(field) >> ticks)) return {};
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return {};
    const long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0) return {};
    const auto now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    const auto start_ms = static_cast<long long>(ticks * 1000 / static_cast<unsigned long long>(hz));
    return std::chrono::milliseconds(now_ms > start_ms ? now_ms - start_ms : 0);
}

std::chrono::milliseconds since_start() {
    return g_age_at_entry + std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - g_entry);
}

// --- the async runtime ----------------------------------------------------------------------

// The thread pool every command and task runs on, kept alive by a work guard until stopped.
class Runtime {
public:
    explicit Runtime(unsigned threads)
        : io_(static_cast<int>(threads)), guard_(asio::make_work_guard(io_)) {
        for (unsigned i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { serve(); });
        }
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime() {
        if (!stop(kStopWait)) {
            for (auto& thread : threads_) thread.detach();
        }
    }

    Executor executor() { return io_.get_executor(); }

    // Stops running handlers; pending tasks are abandoned. Waits at most `limit` for the
    // threads to leave the handler they are in (a stuck task must not keep the process
    // alive), joins them when they did and says whether they did.
    bool stop(std::chrono::milliseconds limit) {
        guard_.reset();
        io_.stop();
        std::unique_lock lock(mutex_);
        const bool all = finished_.wait_for(lock, limit, [this] { return done_ == threads_.size(); });
        lock.unlock();
        if (all) {
            for (auto& thread : threads_) {
                if (thread.joinable()) thread.join();
            }
        }
        return all;
    }

    static constexpr std::chrono::milliseconds kStopWait{1000};

private:
    void serve() {
        // A name of its own, so that per-thread views (top -H, the CPU benchmark) tell the
        // runtime from the GTK main thread.
        pthread_setname_np(pthread_self(), "dd-runtime");
        for (;;) {
            try {
                run_gathered(io_, kGatherTime);
                break;
            } catch (const std::exception& e) {
                logging::target(logging::kGui)->error("Runtime handler failed: {}", e.what());
            }
        }
        std::lock_guard lock(mutex_);
        ++done_;
        finished_.notify_all();
    }

    // How long a busy runtime lets work gather between passes (see run_gathered): a third of the
    // period at which the page is handed its events, so what the window shows is at most that
    // much later than it would be otherwise.
    static constexpr std::chrono::milliseconds kGatherTime = ShellLink::kBatchPeriod / 3;

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::size_t done_ = 0;
    std::vector<std::thread> threads_;
};

// --- exits ----------------------------------------------------------------------------------

void flush_output() {
    if (auto logger = spdlog::default_logger()) logger->flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

// Ends the process without running destructors: the runtime is stopped first, and abandoned
// task frames are never torn down behind the threads' backs.
[[noreturn]] void end_process(Runtime* runtime, int status) {
    if (runtime != nullptr) (void)runtime->stop(Runtime::kStopWait);
    flush_output();
    std::_Exit(status);
}

[[noreturn]] void fatal(Runtime* runtime, const std::string& cause) {
    std::fprintf(stderr, "depthdeck: fatal error: %s\n", cause.c_str());
    end_process(runtime, 1);
}

// Ends the run the one way, however it came (the window closed by the user, the page or an
// ending signal): the session stops, so its connections note their close in the recording; the
// runtime finishes what the page sent before the close and stops; the view file takes the last
// change; the recording gets the close lines of connections still open and is finished. Then
// the process ends with status 0. Each step's wait is bounded.
[[noreturn]] void finish_run(Runtime& runtime, const std::shared_ptr<AppState>& state,
                             ViewStore* view, Recorder* recorder) {
    const auto closed_at = std::chrono::steady_clock::now();
    if (state) {
        auto stopped = std::make_shared<std::promise<void>>();
        std::future<void> done = stopped->get_future();
        asio::co_spawn(asio::make_strand(state->executor), end_session(state),
                       [stopped](std::exception_ptr) { stopped->set_value(); });
        if (done.wait_for(kSessionStopWait) != std::future_status::ready) {
            logging::target(logging::kGui)->warn("The session did not stop in time; ending anyway");
        }
    }
    (void)runtime.stop(kRuntimeStopWait);
    // The recorder finishes its file on its own thread while the view file is written.
    if (recorder != nullptr) (void)recorder->close(std::chrono::milliseconds(0));
    if (view != nullptr) view->flush();
    if (recorder != nullptr && !recorder->close(kRecorderCloseWait)) {
        logging::target(logging::kGui)->warn("The recording was not finished");
    }
    logging::target(logging::kGui)
        ->info("Ended {} ms after the window closed",
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed_at)
                   .count());
    flush_output();
    std::_Exit(0);
}

// --- ending on a signal ---------------------------------------------------------------------

// A signal that ends the viewer as closing its window does, and the window it closes.
struct EndSignal {
    int number;
    const char* name;
    Shell* shell = nullptr;
};
std::array<EndSignal, 3> g_end_signals{{{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}};

gboolean on_end_signal(gpointer data) {
    const auto* signal = static_cast<const EndSignal*>(data);
    logging::target(logging::kGui)->info("{} received: closing the window", signal->name);
    // No window left to close: the loop ends at once.
    if (signal->shell->close()) gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

// SIGTERM, SIGINT and SIGHUP (kill, Ctrl+C in the terminal, a logout, a service manager) close
// the window. GLib takes them into the main loop, so the close runs there as any other does.
void close_on_end_signals(Shell& shell) {
    for (EndSignal& signal : g_end_signals) {
        signal.shell = &shell;
        g_unix_signal_add(signal.number, on_end_signal, &signal);
    }
}

// --- the start-up hook ----------------------------------------------------------------------

struct StartupHook {
    Shell* shell;
    Executor executor;
    config::Args args;  // depth and luld_enabled already combined with the view file
    AppSettings settings;
    SettingsOrigin settings_origin;
    std::optional<std::string> startup_warning;  // why the command line was not used
    std::shared_ptr<ViewStore> view;
    std::shared_ptr<Recorder> recorder;  // of "--record", or null

    void operator()() const {
        auto state = std::make_shared<AppState>(executor, startup_depth(args.depth), args.ibkr_rows,
                                                args.luld_enabled, settings);
        const ViewState remembered = view->get();
        state->stats_visible.set(remembered.stats_visible);
        state->always_on_top.set(remembered.always_on_top);
        state->view = view;
        state->recorder = recorder;
        state->settings_origin.set(settings_origin);
        state->startup_warning = startup_warning;
        if (args.replay) state->replay = std::make_shared<Replay>(executor, *args.replay, args.speed);
        shell->set_state(state);
        if (state->replay) {
            // No network: the recording names the symbol.
            spawn_task(state->executor, start_replay(shell->app(), state), "replay");
            return;
        }
        if (!args.symbol) return;
        std::string symbol = normalize_symbol(*args.symbol);
        if (symbol.empty()) return;
        if (is_usable_symbol(symbol)) {
            view->update([&](ViewState& v) { v.last_symbol = symbol; });
        }
        spawn_task(state->executor, connect_inner(shell->app(), state, std::move(symbol)),
                   "auto-connect");
    }
};

// --- the steps of start-up -----------------------------------------------------------------

// The log sink comes first; without it the process cannot report anything.
void install_logging() {
    try {
        logging::install_stdout_log(logging::colours_wanted(std::getenv("NO_COLOR")));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "depthdeck: cannot install the log sink: %s\n", e.what());
        std::abort();
    }
    forward_glib_logs();
}

// The window's options that come from the environment.
ShellOptions shell_options_from_environment() {
    ShellOptions options;
    options.automation = automation_requested(std::getenv("DEPTHDECK_AUTOMATION"));
    const char* timing = std::getenv("DEPTHDECK_TIMING");
    options.timing = timing != nullptr && std::string_view(timing) == "1";
    options.since_start = &since_start;
    return options;
}

// Parses the command line; WebDriver clients may pass "--automation" along with our options.
// Help and --version are answered here, and their exit status returned. A command line that
// cannot be parsed is reported and the viewer starts with every default.
std::optional<int> parse_command_line(int argc, char** argv, bool automation,
                                      config::ParseOutcome& parsed) {
    std::vector<std::string> arguments(argv, argv + argc);
    if (automation) arguments = strip_automation_flag(std::move(arguments));
    std::vector<const char*> pointers;
    pointers.reserve(arguments.size());
    for (const auto& argument : arguments) pointers.push_back(argument.c_str());
    parsed = config::parse_args(static_cast<int>(pointers.size()), pointers.data());
    if (parsed.help_requested) {
        std::fwrite(parsed.help_text.data(), 1, parsed.help_text.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (parsed.version_requested) {
        std::printf("%s\n", config::version_line().c_str());
        std::fflush(stdout);
        return 0;
    }
    if (parsed.problem) {
        // The user learns why their options were not used. (The problem text never holds an
        // API key.)
        const std::string warning = command_line_warning(*parsed.problem);
        std::fprintf(stderr, "depthdeck: %s\n", warning.c_str());
        std::fflush(stderr);
        logging::target(logging::kGui)->warn("{}", warning);
    }
    return std::nullopt;
}

// Opens the display and builds the window; a failure ends the process.
std::unique_ptr<Shell> open_window(Runtime& runtime, const ShellOptions& options) {
    // The program name and class give the window's WM_CLASS (and the Wayland app id), which
    // the desktop entry's StartupWMClass names.
    g_set_prgname(kApplicationId);
    g_set_application_name(std::string(kProductName).c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        fatal(&runtime, std::string("cannot open display") +
                            (display != nullptr && *display != '\0' ? std::string(" ") + display
                                                                    : std::string(" (DISPLAY is not set)")));
    }
    gdk_set_program_class(kApplicationId);
    std::unique_ptr<Shell> shell;
    try {
        shell = std::make_unique<Shell>(std::make_shared<ShellLink>(), runtime.executor(), options);
    } catch (const std::exception& e) {
        fatal(&runtime, std::string("cannot build the window: ") + e.what());
    }
    if (options.timing) {
        logging::target(logging::kGui)->info("Window built {} ms after process start",
                                             since_start().count());
    }
    return shell;
}

}  // namespace

int run(int argc, char** argv) {
    g_entry = std::chrono::steady_clock::now();
    g_age_at_entry = process_age();
    mark_main_thread();
    install_logging();

    ShellOptions options = shell_options_from_environment();
    config::ParseOutcome parsed;
    if (const std::optional<int> status = parse_command_line(argc, argv, options.automation, parsed)) {
        return *status;
    }
    config::Args args = parsed.args;

    // The settings file wins over the command line.
    const SavedSettings saved = SavedSettings::load();
    const AppSettings settings = merge_settings(args, saved);
    const SettingsOrigin origin =
        startup_settings_origin(parsed.remote_given, parsed.luld_ws_url_given, saved);

    logging::target(logging::kGui)->info("Starting Depthdeck GUI (WebKitGTK)");
    // Which relay is used and why, so that a saved URL never silently beats "--remote". A replay
    // connects to nothing.
    if (!args.replay) {
        logging::target(logging::kGui)
            ->info("{}", settings_in_use_line(settings.remote, settings.luld_ws_url, origin));
    }
    std::optional<std::string> startup_warning;
    if (parsed.problem) startup_warning = command_line_warning(*parsed.problem);

    // The remembered view; the command line wins for the depth and the LULD switch it names.
    const auto view_path = view_file_path();
    const ViewState view = load_view_file(view_path);
    if (!parsed.depth_given) args.depth = view.depth;
    args.luld_enabled = args.luld_enabled || view.luld_enabled;

    // The runtime, then the window.
    Runtime runtime(kRuntimeThreads);
    options.view = ViewStore::create(runtime.executor(), view_path, view);
    std::unique_ptr<Shell> shell = open_window(runtime, options);
    close_on_end_signals(*shell);

    // The recorder starts before any session (its notices wait for the page).
    const std::shared_ptr<Recorder> recorder =
        args.record ? start_recording(shell->app(), *args.record) : nullptr;

    // The hook runs first thing in the loop; commands the page sends before it wait for the
    // state it registers.
    defer_on_main(StartupHook{shell.get(), runtime.executor(), args, settings, origin,
                              startup_warning, options.view, recorder},
                  G_PRIORITY_HIGH);

    // The main loop runs until the window closes.
    gtk_main();

    // The process ends without destructors, after the end of the run is written.
    finish_run(runtime, shell->state(), options.view.get(), recorder.get());
}

}  // namespace depthdeck::shell
