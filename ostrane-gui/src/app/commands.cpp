#include "app/commands.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "alerts/alert_supervisor.hpp"
#include "app/session_replay.hpp"
#include "ostrane_core/log.hpp"
#include "ostrane_core/url.hpp"
#include "settings/files.hpp"
#include "settings/settings.hpp"
#include "shared/args.hpp"
#include "shared/version.hpp"
#include "speech/speech_client.hpp"

extern char** environ;

namespace ostrane_gui {
namespace asio = boost::asio;
using ostrane_core::Error;

namespace {

auto log() {
  return ostrane_core::logger("ostrane_gui::commands");
}

// Starts `program url` with the standard descriptors only: the program's sockets and files
// stay behind. The pid, or why it could not start.
ostrane_core::Result<pid_t> spawn_opener(const std::string& program, const std::string& url) {
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()),
                          nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  if (rc == 0) rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error{program + ": " + std::strerror(rc)};
  return pid;
}

// Waits for a child on a thread of its own that nobody joins: a browser that stays in
// the foreground holds neither later openers nor the end of the process.
asio::awaitable<ostrane_core::Result<int>> exit_status(pid_t pid) {
  struct Outcome {
    int status = 0;
    int error = 0;
  };
  auto outcome = std::make_shared<Outcome>();
  auto reap = [pid, outcome] {
    int rc = 0;
    while ((rc = ::waitpid(pid, &outcome->status, 0)) < 0 && errno == EINTR) {
    }
    if (rc < 0) outcome->error = errno;
  };
  auto ex = co_await asio::this_coro::executor;
  co_await ostrane_core::run_blocking(ex, reap);
  if (outcome->error) co_return Error{std::strerror(outcome->error)};
  co_return outcome->status;
}

// Empty when the opener succeeded, else why not.
std::string failure_of(const std::string& program, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status))
    return program + ": exited with status " + std::to_string(WEXITSTATUS(status));
  return program + ": terminated by signal " + std::to_string(WTERMSIG(status));
}

// Runs one opener and waits for it, blocking the calling thread. Empty on success.
std::string run_opener(const std::string& program, const std::string& url) {
  auto pid = spawn_opener(program, url);
  if (!pid) return pid.error();
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return program + ": " + std::strerror(errno);
  }
  return failure_of(program, status);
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
  // A thread of its own that nobody joins: a browser that stays in the foreground holds
  // neither other openers nor the end of the process.
  std::thread([url = std::move(url), programs = url_opener_programs()] {
    std::string failures = run_openers(url, programs);
    if (!failures.empty()) log()->warn("Failed to open URL (tried {})", failures);
  }).detach();
}

std::vector<std::string>& url_opener_programs() {
  static std::vector<std::string> programs{"xdg-open", "x-www-browser", "sensible-browser"};
  return programs;
}

asio::awaitable<CommandResult> get_connection_status(AppState& state) {
  bool connected = state.connected->get();
  std::string protocol = state.settings->copy().protocol;
  PageValue out = PageValue::object();
  out["connected"] = connected;
  out["protocol"] = protocol_name(protocol);
  co_return out;
}

asio::awaitable<CommandResult> get_pattern_connection_status(AppState& state) {
  co_return PageValue(state.pattern_connected->get());
}

asio::awaitable<CommandResult> get_news_connection_status(AppState& state) {
  co_return PageValue(state.news_connected->get());
}

asio::awaitable<CommandResult> reconnect(AppState& state) {
  // The feeds restart with the current settings even though nothing changed. The
  // settings are copied rather than held locked across the sends (a lock must not be
  // held across a suspension of a task), and copied again for the side feeds once the
  // supervisor has taken its message: a Save that landed meanwhile must reach them too.
  log()->info("Manual reconnect requested (all consumers)");
  auto settings = std::make_shared<RuntimeSettings>(state.settings->copy());
  if (auto sent = co_await send_alert_reconnect(state, *settings); !sent)
    co_return Error{sent.error()};
  *settings = state.settings->copy();
  co_await send_side_feed_reconnects(state, *settings);
  co_return PageValue(nullptr);
}

asio::awaitable<CommandResult> set_always_on_top(AppState& state, const nlohmann::json& args) {
  auto enabled = required_arg<bool>(args, "enabled", "set_always_on_top");
  if (!enabled) co_return Error{enabled.error()};
  if (!state.window) co_return Error{"window not found"};
  state.window->set_always_on_top(*enabled);
  co_return PageValue(nullptr);
}

asio::awaitable<CommandResult> close_window(AppState& state) {
  if (!state.window) co_return Error{"window not found"};
  state.window->close();
  co_return PageValue(nullptr);
}

asio::awaitable<CommandResult> open_devtools(AppState& state) {
  log()->info("open_devtools command called");
  if (state.window) state.window->open_devtools();
  log()->info("devtools opened");
  co_return PageValue(nullptr);
}

std::string tradingview_url(const std::string& symbol) {
  return "https://www.tradingview.com/chart/?symbol=" + ostrane_core::percent_encode(symbol);
}

asio::awaitable<CommandResult> open_tradingview(AppState&, const nlohmann::json& args) {
  auto symbol = required_arg<std::string>(args, "symbol", "open_tradingview");
  if (!symbol) co_return Error{symbol.error()};
  std::string url = tradingview_url(*symbol);
  auto programs = url_opener_programs();

  std::string failures;
  bool opened = false;
  for (const auto& program : programs) {
    std::string why;
    if (auto pid = spawn_opener(program, url); !pid) {
      why = pid.error();
    } else if (auto status = co_await exit_status(*pid); !status) {
      why = program + ": " + status.error();
    } else {
      why = failure_of(program, *status);
    }
    if (why.empty()) {
      opened = true;
      break;
    }
    if (!failures.empty()) failures += "; ";
    failures += why;
  }
  if (!opened) co_return Error{"Failed to open URL (tried " + failures + ")"};
  co_return PageValue(nullptr);
}

PageValue get_version() {
  return kVersion;
}

asio::awaitable<CommandResult> show_notification(AppState& state, const nlohmann::json& args) {
  std::string fields[4];
  const char* keys[4] = {"title", "body", "symbol", "tag"};
  for (int i = 0; i < 4; ++i) {
    auto v = required_arg<std::string>(args, keys[i], "show_notification");
    if (!v) co_return Error{v.error()};
    fields[i] = std::move(*v);
  }
  // The page asks only while the option is on; the check here keeps the default quiet
  // whatever the page does.
  if (!state.settings || !state.settings->copy().desktop_notifications)
    co_return PageValue(nullptr);
  // A replayed alert must never pass for a live one.
  if (state.replaying) fields[0].insert(0, kReplayPrefix);
  if (state.window) state.window->show_notification(fields[3], fields[0], fields[1], fields[2]);
  co_return PageValue(nullptr);
}

asio::awaitable<CommandResult> speak_alert(AppState& state, const nlohmann::json& args) {
  auto text = required_arg<std::string>(args, "text", "speak_alert");
  if (!text) co_return Error{text.error()};
  if (!state.settings || !state.speech) co_return PageValue(nullptr);
  const RuntimeSettings settings = state.settings->copy();
  // The page asks only while the option is on; the check here keeps the default silent.
  if (!settings.speak_alerts) co_return PageValue(nullptr);
  if (state.replaying) text->insert(0, kReplayPrefix);
  if (auto said = state.speech->speak(std::move(*text), settings.sound_volume); !said)
    co_return Error{said.error()};
  co_return PageValue(nullptr);
}

asio::awaitable<CommandResult> get_speech_status(AppState& state) {
  auto availability = std::make_shared<SpeechAvailability>(
      SpeechAvailability{false, "speech is not available in this program"});
  if (auto speech = state.speech) {
    // Connecting may take a moment (the library may start the service): off the runtime.
    auto probe = [speech, availability] {
      *availability = speech->availability(std::chrono::seconds(3));
    };
    auto ex = co_await asio::this_coro::executor;
    co_await ostrane_core::run_blocking(ex, probe);
  }
  PageValue out = PageValue::object();
  out["available"] = availability->available;
  out["error"] = availability->available ? PageValue(nullptr) : PageValue(availability->error);
  co_return out;
}

asio::awaitable<CommandResult> save_export(AppState& state, const nlohmann::json& args) {
  auto name = required_arg<std::string>(args, "fileName", "save_export");
  if (!name) co_return Error{name.error()};
  auto text = required_arg<std::string>(args, "text", "save_export");
  if (!text) co_return Error{text.error()};
  if (!state.window) co_return Error{"window not found"};
  // Only a name is suggested: where the file goes is the user's choice in the dialog.
  std::string suggested = std::filesystem::path(*name).filename().string();
  if (suggested.empty() || suggested == "." || suggested == "..") suggested = "alerts.csv";

  struct Choice {
    ostrane_core::Latch done;
    std::mutex mutex;
    std::optional<std::string> path;
  };
  auto choice = std::make_shared<Choice>();
  state.window->choose_save_path(suggested, [choice](std::optional<std::string> path) {
    {
      std::lock_guard lock(choice->mutex);
      choice->path = std::move(path);
    }
    choice->done.set();
  });
  co_await choice->done.wait();
  std::optional<std::string> path;
  {
    std::lock_guard lock(choice->mutex);
    path = choice->path;
  }
  if (!path) co_return PageValue(nullptr);
  // A slow or hung target (a network mount, a full disk) must not hold a runtime thread:
  // the feeds run there.
  struct Write {
    std::string path;
    std::string text;
    ostrane_core::Status result = ostrane_core::ok_status();
  };
  auto write = std::make_shared<Write>(Write{*path, std::move(*text)});
  auto work = [write] { write->result = replace_user_file(write->path, write->text); };
  auto ex = co_await asio::this_coro::executor;
  co_await ostrane_core::run_blocking(ex, work);
  if (!write->result)
    co_return Error{"Failed to save " + write->path + ": " + write->result.error()};
  log()->info("Alerts exported to {}", write->path);
  co_return PageValue(write->path);
}

asio::awaitable<CommandResult> get_replay_status(AppState& state) {
  if (!state.replay) co_return PageValue(nullptr);
  state.replay->page_ready().set();
  co_return PageValue::parse(state.replay->status_text());
}

}  // namespace ostrane_gui
