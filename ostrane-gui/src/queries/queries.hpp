#pragma once
// The commands that read from, or write to, the server's HTTP interface: candles,
// symbol profile and alert history, news history and article content, and the pattern
// watchlist. Every one reads the base URL and the key from the settings afresh, sends
// one request with a 10-second total deadline and answers with JSON or an error text.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ostrane_core/formatter.hpp"
#include "ostrane_core/result.hpp"
#include "queries/http_client.hpp"
#include "settings/shared_settings.hpp"
#include "shared/events.hpp"

namespace ostrane_gui {

using QueryResult = ostrane_core::Result<PageValue>;

// Market data.
boost::asio::awaitable<QueryResult> fetch_candles(const SharedSettings& settings,
                                                  const nlohmann::json& args);
boost::asio::awaitable<QueryResult> fetch_symbol_profile(const SharedSettings& settings,
                                                         const nlohmann::json& args);
boost::asio::awaitable<QueryResult> fetch_recent_alerts(const SharedSettings& settings,
                                                        const nlohmann::json& args);
// The same history as rows, in the order the server sent them (newest first), for the
// recovery of alerts missed while the feed was down. Rows whose time does not read are
// left out.
boost::asio::awaitable<ostrane_core::Result<std::vector<ostrane_core::AlertRow>>>
fetch_recent_alert_rows(std::shared_ptr<SharedSettings> settings, std::int64_t limit);
boost::asio::awaitable<QueryResult> fetch_symbol_alerts(const SharedSettings& settings,
                                                        const nlohmann::json& args);

// News.
boost::asio::awaitable<QueryResult> fetch_recent_news(const SharedSettings& settings,
                                                      const nlohmann::json& args);
boost::asio::awaitable<QueryResult> fetch_news_for_symbols(const SharedSettings& settings,
                                                           const nlohmann::json& args);
boost::asio::awaitable<QueryResult> fetch_symbol_news(const SharedSettings& settings,
                                                      const nlohmann::json& args);
boost::asio::awaitable<QueryResult> fetch_article_content(const SharedSettings& settings,
                                                          const nlohmann::json& args);

// Pattern watchlist.
boost::asio::awaitable<QueryResult> add_to_pattern_watchlist(const SharedSettings& settings,
                                                             const nlohmann::json& args);
boost::asio::awaitable<QueryResult> remove_from_pattern_watchlist(const SharedSettings& settings,
                                                                  const nlohmann::json& args);

// How the queries connect (TLS trust, deadline). The program keeps the defaults; tests
// trust their own CA or shorten the deadline. Set before any query runs.
HttpOptions& query_http_options();

// Full Unicode upper-casing, independent of the locale ("ß" gives "SS").
std::string upper_case_symbol(std::string_view symbol);

}  // namespace ostrane_gui
