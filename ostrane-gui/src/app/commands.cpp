#include "app/commands.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "alerts/alert_supervisor.hpp"
#include "app/args.hpp"
#include "app/version.hpp"
#include "ostrane_core/log.hpp"
#include "settings/settings.hpp"

extern char** environ;

namespace ostrane_gui {
namespace asio = boost::asio;
using ostrane_core::Error;

namespace {

auto log() {
  return ostrane_core::logger("ostrane_gui::commands");
}

// Blocking work (waiting for an opener process) runs here, never on a runtime thread.
asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(1);
  return pool;
}

// Runs one program with one argument and waits for it. Empty on success, else why not.
std::string run_opener(const std::string& program, const std::string& url) {
  pid_t pid = 0;
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()),
                          nullptr};
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return program + ": " + std::strerror(rc);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return program + ": " + std::strerror(errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status))
    return program + ": exited with status " + std::to_string(WEXITSTATUS(status));
  return program + ": terminated by signal " + std::to_string(WTERMSIG(status));
}

// Tries every opener in turn; empty once one has succeeded, else the failures.
std::string run_openers(const std::string& url, const std::vector<std::string>& programs) {
  std::string failures;
  for (const auto& program : programs) {
    std::string why = run_opener(program, url);
    if (why.empty()) return {};
    if (!failures.empty()) failures += "; ";
    failures += why;
  }
  return failures.empty() ? std::string("no opener configured") : failures;
}

}  // namespace

void open_in_browser(std::string url) {
  log()->info("Opening in the browser: {}", url);
  asio::post(blocking_pool(), [url = std::move(url), programs = url_opener_programs()] {
    std::string failures = run_openers(url, programs);
    if (!failures.empty()) log()->warn("Failed to open URL (tried {})", failures);
  });
}

std::vector<std::string>& url_opener_programs() {
  static std::vector<std::string> programs{"xdg-open", "x-www-browser", "sensible-browser"};
  return programs;
}

asio::awaitable<CommandResult> get_connection_status(AppState& state) {
  bool connected = state.connected->get();
  std::string protocol = state.settings->copy().protocol;
  nlohmann::json out = nlohmann::json::object();
  out["connected"] = connected;
  out["protocol"] = protocol_name(protocol);
  co_return out;
}

asio::awaitable<CommandResult> get_pattern_connection_status(AppState& state) {
  co_return nlohmann::json(state.pattern_connected->get());
}

asio::awaitable<CommandResult> get_news_connection_status(AppState& state) {
  co_return nlohmann::json(state.news_connected->get());
}

asio::awaitable<CommandResult> reconnect(AppState& state) {
  // The feeds restart with the current settings even though nothing changed. The
  // settings are copied rather than held locked across the sends: a lock must not be
  // held across a suspension of a task.
  RuntimeSettings settings = state.settings->copy();
  log()->info("Manual reconnect requested (all consumers)");
  if (auto sent = co_await send_reconnect_configs(state, settings); !sent)
    co_return Error{sent.error()};
  co_return nlohmann::json(nullptr);
}

asio::awaitable<CommandResult> set_always_on_top(AppState& state, const nlohmann::json& args) {
  auto enabled = required_arg<bool>(args, "enabled", "set_always_on_top");
  if (!enabled) co_return Error{enabled.error()};
  if (!state.window) co_return Error{"window not found"};
  state.window->set_always_on_top(*enabled);
  co_return nlohmann::json(nullptr);
}

asio::awaitable<CommandResult> close_window(AppState& state) {
  if (!state.window) co_return Error{"window not found"};
  state.window->close();
  co_return nlohmann::json(nullptr);
}

asio::awaitable<CommandResult> open_devtools(AppState& state) {
  log()->info("open_devtools command called");
  if (state.window) state.window->open_devtools();
  log()->info("devtools opened");
  co_return nlohmann::json(nullptr);
}

std::string tradingview_url(const std::string& symbol) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "https://www.tradingview.com/chart/?symbol=";
  for (unsigned char c : symbol) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

asio::awaitable<CommandResult> open_tradingview(AppState&, const nlohmann::json& args) {
  auto symbol = required_arg<std::string>(args, "symbol", "open_tradingview");
  if (!symbol) co_return Error{symbol.error()};
  std::string url = tradingview_url(*symbol);
  auto programs = url_opener_programs();

  auto home = co_await asio::this_coro::executor;
  co_await asio::post(blocking_pool(), asio::use_awaitable);
  std::string failures = run_openers(url, programs);
  co_await asio::post(home, asio::use_awaitable);
  if (!failures.empty()) co_return Error{"Failed to open URL (tried " + failures + ")"};
  co_return nlohmann::json(nullptr);
}

nlohmann::json get_version() {
  return kVersion;
}

}  // namespace ostrane_gui
