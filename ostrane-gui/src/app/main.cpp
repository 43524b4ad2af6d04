#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "alerts/alert_cache.hpp"
#include "app/app.hpp"
#include "app/bridge.hpp"
#include "app/command_line.hpp"
#include "app/commands.hpp"
#include "app/session_replay.hpp"
#include "ostrane_core/log.hpp"
#include "shared/profile.hpp"
#include "shared/version.hpp"
#include "shell/shell.hpp"
#include "shell/system_events.hpp"

namespace asio = boost::asio;

namespace {

// The shared runtime: one io_context run by a small pool, beside the GTK main loop; and
// the alert feed's own io_context on one thread. On the pool, every alert woke a second
// thread at each hand-over (consumer, supervisor), which doubled its cost.
class Runtime {
 public:
  explicit Runtime(unsigned threads)
      : guard_(asio::make_work_guard(io_)), feed_guard_(asio::make_work_guard(feed_io_)) {
    for (unsigned i = 0; i < threads; ++i) pool_.emplace_back([this] { io_.run(); });
    pool_.emplace_back([this] { feed_io_.run(); });
  }
  ~Runtime() { stop(); }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::any_io_executor feed_executor() { return feed_io_.get_executor(); }
  void stop() {
    guard_.reset();
    feed_guard_.reset();
    io_.stop();
    feed_io_.stop();
    for (auto& t : pool_)
      if (t.joinable()) t.join();
  }

 private:
  asio::io_context io_;
  asio::io_context feed_io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::executor_work_guard<asio::io_context::executor_type> feed_guard_;
  std::vector<std::thread> pool_;
};

int run(const ostrane_gui::LaunchOptions& launch) {
  using namespace ostrane_gui;
  Runtime runtime(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
  std::shared_ptr<AppState> state;
  auto tracker = std::make_shared<TaskTracker>();
  std::unique_ptr<shell::SystemEvents> system_events;

  shell::ShellConfig config;
  config.application_id = application_id();
  // A replay or a recording handed to a running monitor would silently not happen.
  const char* option = launch.replay ? "--replay" : launch.record ? "--record" : nullptr;
  if (option)
    config.refused_when_running =
        std::string(kProductName) + " is already running, and " + option +
        " needs a window of its own: close the running one first, or give this run a profile "
        "of its own (" +
        kProfileVariable + "=<name>)";
  config.invoke = [&state](std::string name, nlohmann::json args, CommandReply reply) {
    // The page starts after setup, so the state exists for every call that can arrive.
    if (!state) {
      reply(ostrane_core::Error{"application not ready"});
      return;
    }
    if (!invoke_command(state, name, std::move(args), reply)) reply(shell::unknown_command(name));
  };
  config.setup = [&](std::shared_ptr<EventSink> events, std::shared_ptr<WindowOps> window) {
    state = assemble_state(runtime.executor(), std::move(events), window, launch,
                           runtime.feed_executor());
    if (window) window->set_title(window_title(*state));
    start_tasks(state, tracker);
    system_events = shell::watch_system_events([state = state](shell::SystemEvent e) {
      reconnect_after_system_event(state, shell::describe(e));
    });
  };
  config.open_external = [](const std::string& url) { open_in_browser(url); };
  config.on_close = [&] {
    // A desktop close must not lose the last seconds of alerts: let the cache writer
    // make its final write, but never hold the exit for more than two seconds.
    system_events.reset();
    if (state) {
      state->shutdown_tx->set();
      tracker->wait_all(std::chrono::seconds(2));
      // What is still queued goes into the file, and the file is closed.
      if (state->recorder) state->recorder->stop();
    }
  };

  const bool refusable = !config.refused_when_running.empty();
  const std::string refused = config.refused_when_running;
  auto status = shell::run_shell(std::move(config));
  runtime.stop();
  // The cache writer's last write may have raced rows the feed stored while it stopped;
  // with every thread of the runtime joined, this one holds the list as it ends.
  if (state) write_alert_cache(*state->alerts, state->cache_path);
  if (!status && refusable && status.error() == refused) {
    std::fprintf(stderr, "%s\n", refused.c_str());
    return EXIT_FAILURE;
  }
  if (!status) {
    std::fprintf(stderr, "fatal: error while running the application: %s\n",
                 status.error().c_str());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrane_gui;
  const std::string program = argc > 0 && argv[0] ? argv[0] : "ostrane";
  const auto command_line =
      parse_command_line(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  if (!command_line) {
    std::fprintf(stderr, "%s: %s\n%s\n", program.c_str(), command_line.error().c_str(),
                 usage_line(program).c_str());
    return 2;
  }
  if (command_line->help) {
    std::fputs(usage_text(program).c_str(), stdout);
    return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
  }
  if (command_line->version) {
    std::fputs(version_text().c_str(), stdout);
    return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
  }
  if (auto usable = check_profile(); !usable) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), usable.error().c_str());
    return 2;
  }
  if (command_line->notice)
    std::fprintf(stderr, "%s: %s\n", program.c_str(), command_line->notice->c_str());
  // A peer that goes away while we write to it (the speech service, a socket) is an
  // error of that write, never the end of the program.
  std::signal(SIGPIPE, SIG_IGN);
  ostrane_core::install_logger();
  auto log = ostrane_core::logger("ostrane_gui");
  log->info("Starting Ostrane GUI v2 - WebSocket mode");

  LaunchOptions launch;
  launch.record = command_line->record;
  if (command_line->replay) {
    // Read once before the window opens: a file that cannot be played is said at once.
    const auto& file = *command_line->replay;
    auto summary = ostrane_core::summarize_recording(file);
    if (!summary) {
      log->error("Cannot replay {}: {}", ostrane_core::quoted_for_log(file.string()),
                 summary.error());
      std::fprintf(stderr, "%s: cannot replay %s: %s\n", program.c_str(), file.c_str(),
                   summary.error().c_str());
      return 1;
    }
    if (summary->cut_short)
      log->info("The recording was cut short; it plays up to its last whole message");
    launch.replay = std::make_shared<ReplayRun>(file, command_line->speed, *summary);
  }
  return run(launch);
}
