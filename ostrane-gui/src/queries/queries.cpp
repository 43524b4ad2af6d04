/*
 * Turns each command's JSON arguments into one HTTP request to the configured server, and the
 * answer into JSON or an error text. A command checks its arguments, copies what it needs from the
 * settings, builds the URL and awaits the request. Reads go through fetch_body; the answer is then
 * either parsed and passed on as it came, or read into typed records first. The two watchlist
 * changes share one routine steered by a table of texts. Settings and HTTP options are the shared
 * state, and the settings lock is not held while a request runs.
 */
#include "queries/queries.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include <glib.h>

#include <spdlog/logger.h>

#include "ostrane_core/formatter.hpp"
#include "ostrane_core/json_util.hpp"
#include "ostrane_core/log.hpp"
#include "ostrane_core/url.hpp"
#include "queries/queries_records.hpp"
#include "settings/endpoints.hpp"
#include "shared/args.hpp"

namespace ostrane_gui {

namespace asio = boost::asio;
using nlohmann::json;
using ostrane_core::Error;
using ostrane_core::Result;

// One object for the whole process, with no lock around it. Each call of http_send gets its own
// copy, so a later change does not touch a request already under way.
HttpOptions& query_http_options() {
  static HttpOptions options;
  return options;
}

// Text that is not valid UTF-8 still gives a result: only its ASCII letters change and the other
// bytes stay. For valid text the result can have more characters than the input: "ßx" becomes
// "SSX".
std::string upper_case_symbol(std::string_view symbol) {
  std::string text(symbol);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    for (auto& c : text) c = static_cast<char>(g_ascii_toupper(c));
    return text;
  }
  // Character by character, so that no locale's special casing applies (a Turkish
  // locale would otherwise turn "i" into a dotted capital I).
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // The step takes the character's length from its first byte, which can be relied on only
    // because the text passed the validation above.
    const char* next = g_utf8_next_char(p);
    if (static_cast<unsigned char>(*p) < 0x80) {
      out.push_back(g_ascii_toupper(*p));
    } else {
      // The length is in bytes, so just this one character is converted. The result is a newly
      // allocated string that has to be released with g_free.
      gchar* upper = g_utf8_strup(p, next - p);
      out += upper;
      g_free(upper);
    }
    p = next;
  }
  return out;
}

namespace {

std::shared_ptr<spdlog::logger> query_log() {
  return ostrane_core::logger("ostrane_gui::queries");
}

// What a query copies from the settings, under the read lock, before any network work.
struct RequestContext {
  std::string base_url;
  std::optional<std::string> api_key;
  std::int64_t startup_alerts_limit = 0;
  std::int64_t startup_news_limit = 0;
};

// The lock ends with this function, so no coroutine suspends while holding it. The request then
// works on a snapshot: a base URL or key changed meanwhile counts from the next query on.
RequestContext request_context(const SharedSettings& settings) {
  std::shared_lock lock(settings.mutex);
  const RuntimeSettings& s = settings.value;
  return RequestContext{api_url_or_default(s), s.api_key, s.startup_alerts_limit,
                        s.startup_news_limit};
}

std::string segment(std::string_view value) {
  return ostrane_core::percent_encode(value);
}
// Same encoding as segment; the two names mark at the call whether a value goes into the path or
// into the query string.
std::string query_value(std::string_view value) {
  return ostrane_core::percent_encode(value);
}

bool is_success(unsigned status) {
  return status >= 200 && status <= 299;
}

// Sends the request; the body of a 2xx answer, or the error text of the common
// procedure: the client's description, "HTTP request failed: ", "API returned status ",
// "Failed to parse response: ".
asio::awaitable<Result<std::string>> fetch_body(const RequestContext& ctx, std::string url) {
  HttpRequest request{HttpMethod::get, std::move(url), ctx.api_key, {}};
  // The body of an error answer is not asked for, since the error text below uses only the status.
  auto outcome = co_await http_send(std::move(request), query_http_options(), false);
  if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
    // A client failure already carries its whole text; only a transport failure gets the prefix.
    if (failure->stage == HttpFailure::Stage::client) co_return Error{failure->text};
    co_return Error{"HTTP request failed: " + failure->text};
  }
  auto& response = std::get<HttpResponse>(outcome);
  // Checked before body_error, so a refused request is reported by its status, and a body failure
  // is named only for a 2xx answer.
  if (!is_success(response.status))
    co_return Error{"API returned status " + status_text(response.status)};
  if (response.body_error) co_return Error{"Failed to parse response: " + *response.body_error};
  // response is a reference into outcome, so without the move the body would be copied.
  co_return std::move(response.body);
}

// J decides the member order: json sorts the keys, PageValue keeps them as sent. The parser's
// exceptions end here as an error text instead of passing through the coroutines above.
template <class J>
Result<J> parse_body(const std::string& body) {
  try {
    return J::parse(body);
  } catch (const typename J::exception& e) {
    return Error{"Failed to parse response: " + std::string(e.what())};
  }
}

// GET, then the body as a JSON value to read records from.
asio::awaitable<Result<json>> fetch_json(const RequestContext& ctx, std::string url) {
  // ctx is used by reference across the wait, so the caller has to keep it until this coroutine
  // has finished, as the commands below do with their local ctx.
  auto body = co_await fetch_body(ctx, std::move(url));
  if (!body) co_return Error{body.error()};
  co_return parse_body<json>(*body);
}

// GET, then the body as a JSON value passed through unchanged, members in the server's
// order.
asio::awaitable<QueryResult> fetch_passed_through(const RequestContext& ctx, std::string url) {
  auto body = co_await fetch_body(ctx, std::move(url));
  if (!body) co_return Error{body.error()};
  co_return parse_body<PageValue>(*body);
}

// GET, then the body as a list of records of one kind.
template <class T, class Read>
asio::awaitable<Result<std::vector<T>>> fetch_list(const RequestContext& ctx, std::string url,
                                                   Read read) {
  auto value = co_await fetch_json(ctx, std::move(url));
  if (!value) co_return Error{value.error()};
  auto list = read_list<T>(*value, read);
  // A record that does not fit gets the same prefix as broken JSON, so the caller sees one kind of
  // message for an answer that cannot be used.
  if (!list) co_return Error{"Failed to parse response: " + list.error()};
  co_return std::move(*list);
}

// Takes the list by value because each article is moved into its message. Without articles the
// result is [] and not null, as out starts as an array.
PageValue news_list_json(std::vector<ApiNewsArticle> articles) {
  PageValue out = PageValue::array();
  for (auto& a : articles) out.push_back(to_json(to_news_article_message(std::move(a))));
  return out;
}

ostrane_core::DateTime now_utc() {
  return ostrane_core::DateTime{
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
      std::chrono::minutes{0}};
}

}  // namespace

// ---- market data ----

asio::awaitable<QueryResult> fetch_candles(const SharedSettings& settings, const json& args) {
  constexpr std::string_view kCommand = "fetch_candles";
  // The arguments are checked one at a time before the settings are read; the first bad one ends
  // the command and nothing is sent.
  auto symbol = required_arg<std::string>(args, "symbol", kCommand);
  if (!symbol) co_return Error{symbol.error()};
  auto timeframe = optional_arg<std::string>(args, "timeframe", kCommand);
  if (!timeframe) co_return Error{timeframe.error()};
  auto limit = optional_arg<std::int64_t>(args, "limit", kCommand);
  if (!limit) co_return Error{limit.error()};

  const auto ctx = request_context(settings);
  // With symbol "abc" and nothing else given, this ends in
  // /api/candles/ABC?timeframe=5s&limit=500. Upper-casing has to come before encoding, because a
  // character turned into %XX escapes could no longer be case-mapped.
  const std::string url = ctx.base_url + "/api/candles/" + segment(upper_case_symbol(*symbol)) +
                          "?timeframe=" + query_value(timeframe->value_or("5s")) +
                          "&limit=" + std::to_string(limit->value_or(500));
  query_log()->info("Fetching candles from: {}", url);
  co_return co_await fetch_passed_through(ctx, url);
}

asio::awaitable<QueryResult> fetch_symbol_profile(const SharedSettings& settings,
                                                  const json& args) {
  auto symbol = required_arg<std::string>(args, "symbol", "fetch_symbol_profile");
  if (!symbol) co_return Error{symbol.error()};

  const auto ctx = request_context(settings);
  const std::string url =
      ctx.base_url + "/api/symbols/" + segment(upper_case_symbol(*symbol)) + "/profile";
  query_log()->info("Fetching symbol profile from: {}", url);
  // The profile's fields are not read here, so one added by the server reaches the page without a
  // change to this code.
  co_return co_await fetch_passed_through(ctx, url);
}

namespace {

// `timeless_rows_now`: a row whose time does not read gets the call's time (the start-up
// list shows it); otherwise it is left out.
asio::awaitable<Result<std::vector<ostrane_core::AlertRow>>> recent_alert_rows(
    RequestContext ctx, std::int64_t limit, bool timeless_rows_now) {
  const std::string url = ctx.base_url + "/api/alerts/recent?limit=" + std::to_string(limit);
  query_log()->info("Fetching recent alerts from: {}", url);
  auto records = co_await fetch_list<RecentAlertApiResponse>(ctx, url, read_recent_alert);
  if (!records) co_return Error{records.error()};

  // Taken once, after the answer, so that all rows without a readable time get the same one.
  const auto now = now_utc();
  std::vector<ostrane_core::AlertRow> rows;
  rows.reserve(records->size());
  for (const auto& record : *records) {
    // This is the parser to_alert_row uses as well, so a row let through with the flag off has a
    // time of its own and does not fall back to now.
    if (!timeless_rows_now && !parse_history_timestamp(record.timestamp)) continue;
    rows.push_back(to_alert_row(record, now));
  }
  query_log()->info("Fetched {} recent alerts", rows.size());
  co_return rows;
}

}  // namespace

// The shared pointer sits in this coroutine's frame and keeps the settings alive even if the
// caller lets go. The commands take a plain reference and rely on their caller for that.
asio::awaitable<Result<std::vector<ostrane_core::AlertRow>>> fetch_recent_alert_rows(
    std::shared_ptr<SharedSettings> settings, std::int64_t limit) {
  // A recovery places rows by their time and compares it with its floor: a row without a
  // time of its own would pass as the newest at every recovery.
  co_return co_await recent_alert_rows(request_context(*settings), limit, false);
}

// Without a limit argument the one from the settings applies, taken from the same snapshot as the
// base URL. No rows give [] and not null.
asio::awaitable<QueryResult> fetch_recent_alerts(const SharedSettings& settings, const json& args) {
  auto limit = optional_arg<std::int64_t>(args, "limit", "fetch_recent_alerts");
  if (!limit) co_return Error{limit.error()};

  const auto ctx = request_context(settings);
  auto rows = co_await recent_alert_rows(ctx, limit->value_or(ctx.startup_alerts_limit), true);
  if (!rows) co_return Error{rows.error()};
  PageValue out = PageValue::array();
  for (const auto& row : *rows) out.push_back(ostrane_core::write_alert_row_ordered(row));
  co_return out;
}

// The argument is spelled perPage, the server's parameter per_page. For "abc" alone the URL ends
// in /api/symbols/ABC/alerts?page=1&per_page=50.
asio::awaitable<QueryResult> fetch_symbol_alerts(const SharedSettings& settings, const json& args) {
  constexpr std::string_view kCommand = "fetch_symbol_alerts";
  auto symbol = required_arg<std::string>(args, "symbol", kCommand);
  if (!symbol) co_return Error{symbol.error()};
  auto page = optional_arg<std::int64_t>(args, "page", kCommand);
  if (!page) co_return Error{page.error()};
  auto per_page = optional_arg<std::int64_t>(args, "perPage", kCommand);
  if (!per_page) co_return Error{per_page.error()};

  const auto ctx = request_context(settings);
  const std::string url = ctx.base_url + "/api/symbols/" + segment(upper_case_symbol(*symbol)) +
                          "/alerts?page=" + std::to_string(page->value_or(1)) +
                          "&per_page=" + std::to_string(per_page->value_or(50));
  query_log()->info("Fetching symbol alerts from: {}", url);
  co_return co_await fetch_passed_through(ctx, url);
}

// ---- news ----

asio::awaitable<QueryResult> fetch_recent_news(const SharedSettings& settings, const json& args) {
  auto limit = optional_arg<std::int64_t>(args, "limit", "fetch_recent_news");
  if (!limit) co_return Error{limit.error()};

  const auto ctx = request_context(settings);
  const std::string url = ctx.base_url + "/api/news/recent?limit=" +
                          std::to_string(limit->value_or(ctx.startup_news_limit));
  query_log()->info("Fetching recent news from: {}", url);
  auto articles = co_await fetch_list<ApiNewsArticle>(ctx, url, read_api_news_article);
  if (!articles) co_return Error{articles.error()};
  // Counted before the move below, after which the list's content can no longer be relied on.
  const auto count = articles->size();
  PageValue out = news_list_json(std::move(*articles));
  query_log()->info("Fetched {} recent news articles", count);
  co_return out;
}

// Unlike the commands for a single symbol, this one sends the symbols in the case they came in.
asio::awaitable<QueryResult> fetch_news_for_symbols(const SharedSettings& settings,
                                                    const json& args) {
  constexpr std::string_view kCommand = "fetch_news_for_symbols";
  auto symbols = required_arg<std::vector<std::string>>(args, "symbols", kCommand);
  if (!symbols) co_return Error{symbols.error()};
  auto limit = optional_arg<std::int64_t>(args, "limit", kCommand);
  if (!limit) co_return Error{limit.error()};

  // The separating commas are literal; a comma inside a symbol is encoded.
  std::string joined;
  // joined is for the log, encoded for the URL: ["AB", "C,D"] gives "AB,C,D" and "AB,C%2CD", so
  // the two symbols stay distinguishable from three. An empty list leaves "symbols=" without a
  // value, and the request is still sent.
  std::string encoded;
  for (std::size_t i = 0; i < symbols->size(); ++i) {
    if (i > 0) {
      joined += ',';
      encoded += ',';
    }
    joined += (*symbols)[i];
    encoded += query_value((*symbols)[i]);
  }

  const auto ctx = request_context(settings);
  const std::string url = ctx.base_url + "/api/news?symbols=" + encoded +
                          "&limit=" + std::to_string(limit->value_or(50));
  query_log()->info("Fetching news for symbols: {} from: {}", joined, url);
  auto articles = co_await fetch_list<ApiNewsArticle>(ctx, url, read_api_news_article);
  if (!articles) co_return Error{articles.error()};
  const auto count = articles->size();
  PageValue out = news_list_json(std::move(*articles));
  query_log()->info("Fetched {} news articles for {}", count, joined);
  co_return out;
}

// Passed on unread, so these articles keep the server's members, while the two news lists above
// are rebuilt from records.
asio::awaitable<QueryResult> fetch_symbol_news(const SharedSettings& settings, const json& args) {
  constexpr std::string_view kCommand = "fetch_symbol_news";
  auto symbol = required_arg<std::string>(args, "symbol", kCommand);
  if (!symbol) co_return Error{symbol.error()};
  auto page = optional_arg<std::int64_t>(args, "page", kCommand);
  if (!page) co_return Error{page.error()};
  auto per_page = optional_arg<std::int64_t>(args, "perPage", kCommand);
  if (!per_page) co_return Error{per_page.error()};

  const auto ctx = request_context(settings);
  const std::string url = ctx.base_url + "/api/symbols/" + segment(upper_case_symbol(*symbol)) +
                          "/news?page=" + std::to_string(page->value_or(1)) +
                          "&per_page=" + std::to_string(per_page->value_or(50));
  query_log()->info("Fetching symbol news from: {}", url);
  co_return co_await fetch_passed_through(ctx, url);
}

// The article is read into a record and written out again: a missing field becomes an error here,
// and members the record does not know are dropped. The id keeps its case.
asio::awaitable<QueryResult> fetch_article_content(const SharedSettings& settings,
                                                   const json& args) {
  auto article_id = required_arg<std::string>(args, "articleId", "fetch_article_content");
  if (!article_id) co_return Error{article_id.error()};

  const auto ctx = request_context(settings);
  const std::string url = ctx.base_url + "/api/news/" + segment(*article_id);
  query_log()->info("Fetching article content from: {}", url);
  auto value = co_await fetch_json(ctx, url);
  if (!value) co_return Error{value.error()};
  auto article = read_article_with_content(*value);
  if (!article) co_return Error{"Failed to parse response: " + article.error()};
  co_return to_json(*article);
}

// ---- pattern watchlist ----

namespace {

// The texts and the method in which the two changes differ. The views point at string literals,
// which last for the whole program, so the tables can be compile-time constants.
struct WatchlistChange {
  std::string_view command;
  HttpMethod method;
  std::string_view request_line;  // "Adding symbol " ... " to pattern watchlist via: "
  std::string_view request_tail;
  std::string_view success_line;  // "Successfully added "
  std::string_view result;        // "Added "
  std::string_view result_tail;   // " to pattern watchlist"
};

constexpr WatchlistChange kAdd{
    "add_to_pattern_watchlist",    HttpMethod::post,      "Adding symbol ",
    " to pattern watchlist via: ", "Successfully added ", "Added ",
    " to pattern watchlist"};
constexpr WatchlistChange kRemove{
    "remove_from_pattern_watchlist", HttpMethod::del,         "Removing symbol ",
    " from pattern watchlist via: ", "Successfully removed ", "Removed ",
    " from pattern watchlist"};

// A 2xx status alone makes the change a success; the server's body is then not looked at. For
// "abc" with kAdd the request carries {"symbols":["abc"]} and the result is "Added abc to pattern
// watchlist", composed from the table.
asio::awaitable<QueryResult> change_watchlist(const WatchlistChange& change,
                                              const SharedSettings& settings, const json& args) {
  auto symbol = required_arg<std::string>(args, "symbol", change.command);
  if (!symbol) co_return Error{symbol.error()};

  const auto ctx = request_context(settings);
  const std::string url = ctx.base_url + "/api/watchlist/symbols/patterns";
  query_log()->info("{}{}{}{}", change.request_line, *symbol, change.request_tail, url);

  // The symbol goes as given: no case change, no trimming.
  const std::string body = ostrane_core::dump_json(json{{"symbols", json::array({*symbol})}});
  HttpRequest request{change.method, url, ctx.api_key, body};  // named: see fetch_body
  // Here the body of an error answer is asked for, because it becomes part of the error text
  // below.
  auto outcome = co_await http_send(std::move(request), query_http_options(), true);
  if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
    if (failure->stage == HttpFailure::Stage::client) co_return Error{failure->text};
    co_return Error{"HTTP request failed: " + failure->text};
  }
  auto& response = std::get<HttpResponse>(outcome);
  if (!is_success(response.status)) {
    // An unreadable body counts as empty.
    const std::string text = response.body_error
                                 ? std::string()
                                 : decode_body_text(response.body, response.content_type);
    co_return Error{"API returned status " + status_text(response.status) + ": " + text};
  }
  const std::string suffix = std::string(change.result_tail);
  query_log()->info("{}{}{}", change.success_line, *symbol, suffix);
  co_return PageValue(std::string(change.result) + *symbol + suffix);
}

}  // namespace

asio::awaitable<QueryResult> add_to_pattern_watchlist(const SharedSettings& settings,
                                                      const json& args) {
  // Not a coroutine itself: it hands on the awaitable of change_watchlist, which keeps references
  // to its arguments. kAdd lasts as long as the program; settings and args must last until the
  // awaitable has finished.
  return change_watchlist(kAdd, settings, args);
}

asio::awaitable<QueryResult> remove_from_pattern_watchlist(const SharedSettings& settings,
                                                           const json& args) {
  return change_watchlist(kRemove, settings, args);
}

}  // namespace ostrane_gui
