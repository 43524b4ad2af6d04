/*
 * Matches a command name sent by the page to its handler and delivers the answer through the
 * caller's reply callback. Handlers take different parameters, so small adapters give them one
 * signature, and a static table stores them with two flags. The flags steer the path: in a replay
 * a network command is refused before a task starts, and a command that uses the key first waits
 * for key_loaded. Otherwise the handler runs as a coroutine on the state's executor, and an
 * exception it throws becomes an error reply.
 */
#include "app/bridge.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "alerts/alert_store.hpp"
#include "app/commands.hpp"
#include "ostrane_core/log.hpp"
#include "queries/queries.hpp"
#include "settings/settings.hpp"
#include "shared/version.hpp"

namespace ostrane_gui {
namespace asio = boost::asio;

namespace {

using Handler = std::function<asio::awaitable<CommandResult>(AppState&, const nlohmann::json&)>;

// The table fills this by position: the first flag after the handler is uses_key, the second
// network. Leaving them out means false.
struct Entry {
  std::string_view name;
  Handler run;
  // Reads the key from the settings: waits until it has been read at start-up.
  bool uses_key = false;
  // Talks to the server (or restarts the feeds): refused while replaying a recording.
  bool network = false;
};

template <class F>
Handler no_args(F f) {
  return [f](AppState& s, const nlohmann::json&) { return f(s); };
}

// The queries read only the settings.
template <class F>
Handler query(F f) {
  // The coroutine may still use both references after this call returns. The task in
  // invoke_command holds the state and the arguments until the handler has finished.
  return [f](AppState& s, const nlohmann::json& a) { return f(*s.settings, a); };
}

const std::vector<Entry>& table() {
  // get_settings and update_settings wait for the key but lack the network flag, so they still run
  // in a replay.
  static const std::vector<Entry> entries = {
      {"get_alerts", [](AppState& s, const nlohmann::json&) { return get_alerts(*s.alerts); }},
      {"get_connection_status", no_args(&get_connection_status)},
      {"get_pattern_connection_status", no_args(&get_pattern_connection_status)},
      {"get_news_connection_status", no_args(&get_news_connection_status)},
      {"clear_alerts",
       [](AppState& s, const nlohmann::json&) { return clear_alerts(*s.alerts, s.cache_path); }},
      {"set_always_on_top", &set_always_on_top},
      {"close_window", no_args(&close_window)},
      {"open_devtools", no_args(&open_devtools)},
      {"get_settings", [](AppState& s, const nlohmann::json&) { return get_settings(s); }, true},
      {"update_settings",
       [](AppState& s, const nlohmann::json& a) { return update_settings(s, a); }, true},
      {"reconnect", no_args(&reconnect), true, true},
      {"open_tradingview", &open_tradingview},
      {"show_notification", &show_notification},
      {"save_export", &save_export},
      {"speak_alert", &speak_alert},
      {"get_speech_status", no_args(&get_speech_status)},
      {"get_replay_status", no_args(&get_replay_status)},
      {"fetch_article_content", query(&fetch_article_content), true, true},
      {"fetch_news_for_symbols", query(&fetch_news_for_symbols), true, true},
      {"fetch_recent_news", query(&fetch_recent_news), true, true},
      {"fetch_recent_alerts", query(&fetch_recent_alerts), true, true},
      {"fetch_candles", query(&fetch_candles), true, true},
      {"fetch_symbol_profile", query(&fetch_symbol_profile), true, true},
      {"fetch_symbol_alerts", query(&fetch_symbol_alerts), true, true},
      {"fetch_symbol_news", query(&fetch_symbol_news), true, true},
      {"add_to_pattern_watchlist", query(&add_to_pattern_watchlist), true, true},
      {"remove_from_pattern_watchlist", query(&remove_from_pattern_watchlist), true, true},
  };
  return entries;
}

}  // namespace

// get_version has no table entry because it is answered without a task, so its name is appended
// last. The views stay valid because they point at the table's string literals.
const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& e : table()) out.push_back(e.name);
    out.push_back("get_version");
    return out;
  }();
  return names;
}

bool invoke_command(const std::shared_ptr<AppState>& state, const std::string& name,
                    nlohmann::json args, CommandReply reply) {
  for (const auto& entry : table()) {
    if (entry.name != name) continue;
    // Decided before a task exists, so this reply runs on the calling thread before invoke_command
    // returns. The true result means that the name was known, not that the command succeeded.
    if (entry.network && state->replay) {
      reply(ostrane_core::Error{std::string(kNotInReplay)});
      return true;
    }
    // The task keeps the state alive and owns its arguments.
    asio::co_spawn(
        state->executor,
        [state, run = entry.run, uses_key = entry.uses_key, args = std::move(args), reply,
         name]() mutable -> asio::awaitable<void> {
          // Suspends this task alone: while the secret store is still locked, get_alerts, for one,
          // is answered as usual.
          if (uses_key && state->key_loaded) co_await state->key_loaded->wait();
          std::optional<CommandResult> result;
          try {
            result.emplace(co_await run(*state, args));
          } catch (const std::exception& ex) {
            // A command that throws is a bug; the page still gets an answer.
            ostrane_core::logger("ostrane_gui::bridge")
                ->error("Command {} failed: {}", name, ex.what());
            result.emplace(ostrane_core::Error{std::string("internal error: ") + ex.what()});
          }
          // Kept outside the try, so an exception from reply itself is not taken for a failed
          // command and answered a second time.
          reply(std::move(*result));
        },
        asio::detached);
    return true;
  }
  if (name == "get_version") {
    reply(get_version());
    return true;
  }
  return false;
}

}  // namespace ostrane_gui
