#pragma once
// The small commands: connection indicators, manual reconnect, window operations, the
// external chart page and the version.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "ostrane_core/result.hpp"

namespace ostrane_gui {

using CommandResult = ostrane_core::Result<PageValue>;

boost::asio::awaitable<CommandResult> get_connection_status(AppState& state);
boost::asio::awaitable<CommandResult> get_pattern_connection_status(AppState& state);
boost::asio::awaitable<CommandResult> get_news_connection_status(AppState& state);
boost::asio::awaitable<CommandResult> reconnect(AppState& state);
boost::asio::awaitable<CommandResult> set_always_on_top(AppState& state,
                                                        const nlohmann::json& args);
boost::asio::awaitable<CommandResult> close_window(AppState& state);
boost::asio::awaitable<CommandResult> open_devtools(AppState& state);
boost::asio::awaitable<CommandResult> open_tradingview(AppState& state, const nlohmann::json& args);
// A desktop notification: `title`, `body`, `symbol` (opened when it is clicked) and `tag`
// (a later notification with the same tag replaces it). Shown only while the settings'
// desktop_notifications is on; null either way. In a replay the title, and the spoken
// text below, begin with kReplayPrefix.
inline constexpr const char* kReplayPrefix = "Replay: ";
boost::asio::awaitable<CommandResult> show_notification(AppState& state,
                                                        const nlohmann::json& args);
// Saves `text` where the user chooses in the desktop's save dialog (`fileName` suggested,
// cut to its last path element). The path written, or null when the user cancelled.
boost::asio::awaitable<CommandResult> save_export(AppState& state, const nlohmann::json& args);
// Speaks `text` (a tier-A alert, worded by the page) while the settings' speak_alerts is
// on, at the tone's volume; returns at once. null, or the speech service's failure.
boost::asio::awaitable<CommandResult> speak_alert(AppState& state, const nlohmann::json& args);
// Whether the speech service can be reached: {"available": bool, "error": text or null}.
boost::asio::awaitable<CommandResult> get_speech_status(AppState& state);
PageValue get_version();
// The replay's progress (as in "replay-progress"), or null in a live run.
boost::asio::awaitable<CommandResult> get_replay_status(AppState& state);
// The answer of the commands that would reach the server, while replaying.
inline constexpr std::string_view kNotInReplay = "Not available while replaying a recording";

// The chart page of a symbol: the symbol percent-encoded as a query value, case kept.
std::string tradingview_url(const std::string& symbol);

// Hands a web address to the desktop's opener without waiting for it; a failure is
// logged. The caller checks that it is an http or https address.
void open_in_browser(std::string url);

// Desktop openers tried in order, each run with the address as its only argument and
// no shell. Replaceable for tests.
std::vector<std::string>& url_opener_programs();

}  // namespace ostrane_gui
