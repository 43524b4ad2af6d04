// The HTTP query commands: the pure conversions first, then every command against the
// alert-server double (request lines, header, error forms, deadline, TLS).

#include "queries/queries.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_future.hpp>

#include "../../ostrane-core/tests/support/log_capture.hpp"
#include "../../ostrane-core/tests/support/test_certs.hpp"
#include "../../ostrane-core/tests/support/test_server.hpp"
#include "app/app_state.hpp"
#include "ostrane_core/formatter.hpp"
#include "ostrane_core/json_util.hpp"
#include "ostrane_core/url.hpp"
#include "queries/http_client.hpp"
#include "queries/queries_records.hpp"

namespace ostrane_gui {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using ostrane_core::AlertType;
using ostrane_core::DateTime;
using ostrane_core::QualityTier;
using ostrane_core::TradeRecommendation;
using ostrane_test::LogCapture;
using ostrane_test::TestServer;
namespace lvl = spdlog::level;

// ---------------------------------------------------------------------------------------
// Pure parts

TEST(QueryText, UpperCasingIsFullUnicode) {
  // The pairs are chosen so that a byte-by-byte or ASCII-only conversion fails: "ß" grows into the
  // two letters "SS", "é" and "ǆ" lie outside ASCII, and text already in upper case or empty has
  // to come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "ABC"}, {"brk.b", "BRK.B"}, {"straße", "STRASSE"}, {"émile", "ÉMILE"},
      {"ǆ", "Ǆ"},     {"nio", "NIO"},     {"ÄBC", "ÄBC"},        {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(upper_case_symbol(in), out) << in;
}

TEST(QueryText, ComponentsAreEncodedSoTheyCannotChangeTheUrl) {
  // The percent sign is encoded too, as %25, so a literal "%" in a symbol cannot be read back as
  // the start of an escape.
  EXPECT_EQ(ostrane_core::percent_encode("A,B/C D?x=1&y#z%"), "A%2CB%2FC%20D%3Fx%3D1%26y%23z%25");
  EXPECT_EQ(ostrane_core::percent_encode("BRK.B-x_y~"), "BRK.B-x_y~");
  // Encoding works on UTF-8 bytes, not on characters: the one letter "é" is the two bytes C3 A9
  // and so gives two escapes.
  EXPECT_EQ(ostrane_core::percent_encode("é"), "%C3%A9");
}

TEST(QueryText, StatusTextHasTheStandardReasonPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(204), "204 No Content");
  // A code without a known phrase gives the bare number, with no trailing space. Error messages
  // are built from this text, so a stray space would show up in them.
  EXPECT_EQ(status_text(799), "799");
}

TEST(QueryText, HttpUrlsSplit) {
  struct Case {
    const char* url;
    bool ok;
    // The values stand in this order: whether TLS is used, the host to connect to, the port, the
    // host as written with its port, and the request target.
    HttpEndpoint ep;
  };
  // The port defaults to 80 or 443 by scheme, and the scheme is matched without regard to case.
  // "[::1]:9443" loses its brackets in the host but keeps them in the fourth value. The fragment
  // "#f" and the user part "u:p@" are dropped, a doubled slash stays, and "h?q" gains the missing
  // "/" to become "/?q". Refused are a relative address, another scheme, port 99999 (above 65535)
  // and a raw space.
  const Case cases[] = {
      {"http://127.0.0.1:8080/api/news?x=1",
       true,
       {false, "127.0.0.1", "8080", "127.0.0.1:8080", "/api/news?x=1"}},
      {"HTTPS://alerts.example/p", true, {true, "alerts.example", "443", "alerts.example", "/p"}},
      {"https://[::1]:9443//api#f", true, {true, "::1", "9443", "[::1]:9443", "//api"}},
      {"http://u:p@h?q", true, {false, "h", "80", "h", "/?q"}},
      {"/api/news", false, {}},
      {"ftp://h/p", false, {}},
      {"http://h:99999/", false, {}},
      {"http://h/a b", false, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_http_url(c.url);
    // This has to be an assertion that stops the test: the next line reads the parsed value, which
    // a refused address does not have.
    ASSERT_EQ(r.ok(), c.ok) << c.url;
    if (c.ok) EXPECT_EQ(*r, c.ep) << c.url;
  }
}

TEST(QueryText, ErrorBodiesAreDecodedByTheirCharset) {
  EXPECT_EQ(decode_body_text("not found", "text/plain"), "not found");
  // The result is UTF-8 whatever the server declares: byte E9 is "é" in ISO-8859-1 and becomes C3
  // A9 here. With no content type, as in the next check, the body is read as UTF-8, and a byte
  // that does not fit is replaced while the text around it survives.
  EXPECT_EQ(decode_body_text("caf\xE9", "text/plain; charset=ISO-8859-1"), "café");
  EXPECT_EQ(decode_body_text("a\xFFz", ""), "a\xEF\xBF\xBDz");  // U+FFFD
}

// Base record for the conversion tests, which change one or more members of their own copy. It
// leaves the optional members unset, and its lower-case tier, UTC offset and half second make the
// conversion visible: an unconverted value would differ from the expected one.
RecentAlertApiResponse history_record() {
  RecentAlertApiResponse r;
  r.alert_id = "h1";
  r.symbol = "qrvl";
  r.alert_type = "squeeze";
  r.timestamp = "2024-03-05T09:30:00.5-05:00";
  r.price = 4.25;
  r.volume = 1'234'567;
  r.volume_ratio = 3.5;
  r.percent_move = 12.5;
  r.quality_tier = "a";
  return r;
}

TEST(HistoryConversion, FullRowFromARecord) {
  auto r = history_record();
  r.float_shares = 12'345'678;
  r.market_cap = 2.5e8;
  r.sector = "Tech";
  r.industry = "Chips";
  r.country = "US";
  r.recommendation = "TAKE";
  r.confidence = 0.75;
  r.company_name = "Quarnvale";
  r.data_source = "scanner";
  r.vwap_distance_pct = 1.5;
  r.break_count = 3;
  r.session = "pre";
  // The second argument is the time used when the record's own does not read. This timestamp does
  // read, so the default value must not appear in the row.
  const json row = ostrane_core::write_alert_row(to_alert_row(r, DateTime{}));
  // Both sides are compared as JSON values, so member order plays no part. Worked values:
  // 09:30:00.5 at -05:00 becomes 14:30:00.500Z, a volume of 1234567 is shown as "1.2M", a float of
  // 12345678 as "12.3M" and a market cap of 2.5e8 as "$250M". The tier "a" becomes "A", while the
  // symbol keeps its case. The session set above has no counterpart in the row, and members the
  // record cannot supply come out as null, zero or empty.
  EXPECT_EQ(row, json::parse(R"({"timestamp":"2024-03-05T14:30:00.500Z","bar_timestamp":null,
      "symbol":"qrvl","alert_type":"squeeze","alert_type_code":"S","alert_type_display":"Squeeze",
      "price":4.25,"move_amount":0.0,"move_percent":12.5,"volume":1234567,"volume_display":"1.2M",
      "volume_ratio":3.5,"tier":"A","tier_display":"A","details":"","country":"US",
      "float_display":"12.3M","float_shares":12345678,"short_percent":null,
      "reverse_split_date":null,"market_cap_display":"$250M","company_name":"Quarnvale",
      "sector":"Tech","industry":"Chips","data_source":"scanner","recommendation":"TAKE",
      "confidence_score":0.75,"historical_win_rate":null,"sample_size":null,"reasoning":[],
      "has_breaking_news":false,"break_count":3,"vwap_distance_pct":1.5})"));
}

TEST(HistoryConversion, MinimalRecordGetsTheDefaults) {
  const auto row = to_alert_row(history_record(), DateTime{});
  // A record that names no source is marked "historical"; the full record above shows that a given
  // source is kept.
  EXPECT_EQ(row.data_source, "historical");
  EXPECT_EQ(row.confidence_score, 0.0);
  EXPECT_EQ(row.recommendation, TradeRecommendation::Caution);
  EXPECT_FALSE(row.float_display);
  // The display texts derive from optional numbers, so an absent number leaves the text absent
  // instead of formatting a zero.
  EXPECT_FALSE(row.market_cap_display);
  EXPECT_FALSE(row.break_count);
}

TEST(HistoryConversion, CodesTiersAndRecommendations) {
  struct TypeCase {
    const char* code;
    AlertType type;
    char32_t letter;
    const char* display;
  };
  // The letter is not simply the first of the name: HodReversal is R and LodBounce is D, as H and
  // L are taken by the breaks. The last two rows fix the fallback: an unknown code becomes
  // HodBreak, and since matching is case-sensitive, "SQUEEZE" counts as unknown.
  const TypeCase types[] = {
      {"hod_break", AlertType::HodBreak, U'H', "HOD Break"},
      {"lod_break", AlertType::LodBreak, U'L', "LOD Break"},
      {"volume_acceleration", AlertType::VolumeAcceleration, U'V', "Volume Accel"},
      {"top_reversal", AlertType::TopReversal, U'T', "Top Reversal"},
      {"bottom_reversal", AlertType::BottomReversal, U'B', "Bottom Reversal"},
      {"squeeze", AlertType::Squeeze, U'S', "Squeeze"},
      {"micro_squeeze", AlertType::MicroSqueeze, U'M', "Micro Squeeze"},
      {"open_momentum", AlertType::OpenMomentum, U'O', "Open Momentum"},
      {"fade_entry", AlertType::FadeEntry, U'F', "Fade Entry"},
      {"hod_reversal", AlertType::HodReversal, U'R', "HOD Reversal"},
      {"lod_bounce", AlertType::LodBounce, U'D', "LOD Bounce"},
      {"foo", AlertType::HodBreak, U'H', "HOD Break"},
      {"SQUEEZE", AlertType::HodBreak, U'H', "HOD Break"},
  };
  for (const auto& c : types) {
    auto r = history_record();
    r.alert_type = c.code;
    const auto row = to_alert_row(r, DateTime{});
    EXPECT_EQ(row.alert_type, c.type) << c.code;
    EXPECT_EQ(row.alert_type_code, c.letter) << c.code;
    EXPECT_EQ(row.alert_type_display, c.display) << c.code;
  }

  // Unlike alert codes, tiers ignore case. Anything else falls to C, the lowest, and the whole
  // text must match: "AB" is C and not A.
  const std::pair<const char*, QualityTier> tiers[] = {
      {"A", QualityTier::A}, {"a", QualityTier::A}, {"b", QualityTier::B},
      {"C", QualityTier::C}, {"x", QualityTier::C}, {"AB", QualityTier::C}};
  for (const auto& [text, tier] : tiers) {
    auto r = history_record();
    r.quality_tier = text;
    const auto row = to_alert_row(r, DateTime{});
    EXPECT_EQ(row.tier, tier) << text;
    EXPECT_EQ(row.tier_display, std::string(ostrane_core::to_string(tier))) << text;
  }

  // Matching is case-sensitive here, so "take" does not become Take. Unknown and absent texts both
  // give Caution, which means a misread recommendation cannot turn into a trade signal.
  const std::pair<std::optional<std::string>, TradeRecommendation> recommendations[] = {
      {"TAKE", TradeRecommendation::Take},    {"PASS", TradeRecommendation::Pass},
      {"take", TradeRecommendation::Caution}, {"CAUTION", TradeRecommendation::Caution},
      {"?", TradeRecommendation::Caution},    {std::nullopt, TradeRecommendation::Caution}};
  for (const auto& [text, rec] : recommendations) {
    auto r = history_record();
    r.recommendation = text;
    EXPECT_EQ(to_alert_row(r, DateTime{}).recommendation, rec) << text.value_or("(none)");
  }
}

TEST(HistoryConversion, TimestampsInEitherFormElseTheCallTime) {
  // The fallback lies years after the dates in the table, so a row that took it cannot be mistaken
  // for one whose own time was read.
  const DateTime now = *ostrane_core::parse_rfc3339("2030-01-01T00:00:00Z");
  // With an offset, the time is moved to UTC: 09:30 at -05:00 and 16:30 at +02:00 are both 14:30Z.
  // Without one, it is taken as UTC already. A space or a lower-case "t" may stand between date
  // and time. An empty or unreadable text gives the call time and is not an error.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-03-05T14:30:00Z", "2024-03-05T14:30:00Z"},
      {"2024-03-05 14:30:00.250000", "2024-03-05T14:30:00.250Z"},
      {"2024-03-05 14:30:00", "2024-03-05T14:30:00Z"},
      {"2024-03-05t09:30:00-05:00", "2024-03-05T14:30:00Z"},
      {"2024-03-05 16:30:00+02:00", "2024-03-05T14:30:00Z"},
      {"2024-03-05 14:30:00.25", "2030-01-01T00:00:00Z"},  // the fraction has six digits
      {"05/03/2024 14:30", "2030-01-01T00:00:00Z"},
      {"", "2030-01-01T00:00:00Z"},
  };
  for (const auto& [in, out] : cases) {
    auto r = history_record();
    r.timestamp = in;
    EXPECT_EQ(ostrane_core::format_rfc3339(to_alert_row(r, now).timestamp), out) << in;
  }
}

TEST(HistoryConversion, RecordsMissingRequiredMembersAreRefused) {
  // The time "t" is accepted here because reading checks only that the members are present and of
  // the right kind; the time is interpreted later, by to_alert_row. A null float_shares passes as
  // an absent value.
  const json good = json::parse(R"({"alert_id":"1","symbol":"A","alert_type":"squeeze",
      "timestamp":"t","price":1,"volume":5,"volume_ratio":1,"percent_move":1,
      "quality_tier":"A","float_shares":null,"break_count":2})");
  ASSERT_TRUE(read_recent_alert(good));
  for (const char* key : {"alert_id", "symbol", "quality_tier", "volume", "percent_move"}) {
    // Starting from a fresh copy keeps a single member missing each time, so a refusal can have no
    // other cause.
    json bad = good;
    bad.erase(key);
    EXPECT_FALSE(read_recent_alert(bad)) << key;
  }
  json fractional = good;
  // A volume with a fraction is refused rather than cut to 5, and below a negative count is
  // refused rather than wrapped to a huge unsigned one.
  fractional["volume"] = 5.5;
  EXPECT_FALSE(read_recent_alert(fractional));
  json negative = good;
  negative["break_count"] = -1;
  EXPECT_FALSE(read_recent_alert(negative));
}

TEST(NewsConversion, EmptyTextsBecomeNullAndCreatedAtIsNull) {
  // The empty summary and the missing url both become null, so the page has one form of "none" to
  // handle. The extra member `_has_content` is accepted and does not reach the output.
  auto a = read_api_news_article(json::parse(R"({"article_id":"n1","source":"wire",
      "symbols":["A"],"headline":"H","summary":"","author":"Q","timestamp":"t",
      "_has_content":true})"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(ostrane_core::dump_json(to_json(to_news_article_message(*a))),
            R"({"article_id":"n1","source":"wire","symbols":["A"],"headline":"H",)"
            R"("summary":null,"url":null,"author":"Q","timestamp":"t","created_at":null})");

  // A missing url was fine above, but `symbols` has no default. NewsHistoryAndArticleContent
  // leaves out that member alone and sees the whole list refused.
  EXPECT_FALSE(read_api_news_article(
      json::parse(R"({"article_id":"n1","source":"s","headline":"H","timestamp":"t"})")));
}

TEST(NewsConversion, ArticleWithContentNeedsAllTenMembers) {
  // Members in declared order, so the text written is the text read.
  const std::string good_text =
      R"({"article_id":"n1","source":"s","symbols":[],"headline":"h","summary":"s",)"
      R"("content":"<p>x</p>","url":"u","author":"a","timestamp":"t","has_content":true})";
  const json good = json::parse(good_text);
  auto a = read_article_with_content(good);
  ASSERT_TRUE(a) << a.error();
  // Comparing text and not values also checks that the writer keeps the declared member order.
  EXPECT_EQ(ostrane_core::dump_json(to_json(*a)), good_text);
  // Null and missing are tried separately because a reader can easily treat them differently; here
  // both are refused for each member. Empty values are another matter: the good record has an
  // empty `symbols` list.
  for (const auto& [key, _] : good.items()) {
    json nulled = good;
    nulled[key] = nullptr;
    EXPECT_FALSE(read_article_with_content(nulled)) << key;
    json missing = good;
    missing.erase(key);
    EXPECT_FALSE(read_article_with_content(missing)) << key;
  }
}

// ---------------------------------------------------------------------------------------
// Against the alert-server double

template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> a) {
  // When a coroutine throws, Asio's co_spawn still has to hand its completion handler a
  // default-made result. Wrapping the result in an optional supplies one, so T needs no default
  // constructor. The awaitable can only be moved, hence the std::move.
  co_return co_await std::move(a);
}

// Each test gets its own server, settings and two-thread event loop. The test thread starts a
// command on the loop and blocks until its result is there, so the checks after it read requests
// and log lines of a finished command.
class QueriesTest : public ::testing::Test {
 protected:
  // The guard keeps run() from returning while no command is pending; without it the threads could
  // end before the first one is started. They are started in the body, when all members exist.
  QueriesTest() : guard_(asio::make_work_guard(ioc_)) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
    RuntimeSettings s = built_in_settings();
    // server_ is declared before this point and is already running, so its address, with the port
    // it listens on, is known.
    s.api_url = server_.http_url("");
    state_.settings = std::make_shared<SharedSettings>(s);
  }

  ~QueriesTest() override {
    // The threads must be joined before the members go: destroying a joinable std::thread ends the
    // process, and the threads still use ioc_.
    guard_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
    // These options are shared by the whole process, so a test that changed them must not pass
    // them on to the next.
    query_http_options() = HttpOptions{};
  }

  // Changes a copy and swaps it in whole, so a reader on another thread does not see half a
  // change. The parameter is a plain function pointer, which accepts only lambdas without
  // captures.
  void set(void (*change)(RuntimeSettings&)) {
    auto s = state_.settings->copy();
    change(s);
    state_.settings->replace(s);
  }

  using Command = asio::awaitable<QueryResult> (*)(const SharedSettings&, const json&);

  QueryResult run(Command command, const json& args) {
    // The command receives references to the settings and arguments. Blocking in get() keeps both
    // alive until the coroutine has ended, even when the caller passed a temporary as `args`. The
    // outer star takes the result out of the optional added by boxed(); the result itself may
    // still be an error.
    return *asio::co_spawn(ioc_, boxed(command(*state_.settings, args)), asio::use_future).get();
  }

  ostrane_core::Result<std::vector<ostrane_core::AlertRow>> recent_rows(std::int64_t limit) {
    // This function takes the shared pointer to the settings, where the commands take a reference,
    // and gives typed rows in place of JSON for the page.
    return *asio::co_spawn(ioc_, boxed(fetch_recent_alert_rows(state_.settings, limit)),
                           asio::use_future)
                .get();
  }

  // Call it right after the command under test, before another request takes its place. Control
  // calls are not recorded themselves: ErrorForms clears the record and then finds it empty.
  json last_request() { return server_.control("GET", "/_control/http/last"); }
  void rule(const json& r) { server_.control("POST", "/_control/http/rule", r); }

  std::string base() const { return server_.http_url(""); }

  LogCapture logs_{"ostrane_gui::queries"};
  TestServer server_;
  AppState state_;

 private:
  // Declared before the guard and the threads because both use it; members are destroyed in
  // reverse order, so it also outlives them.
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

TEST_F(QueriesTest, RequestLinesDefaultsCaseAndEncoding) {
  ASSERT_TRUE(server_.ok());
  set([](RuntimeSettings& s) {
    // Two different limits, neither of them a default used by the other commands, show that news
    // and alerts each read their own setting.
    s.startup_news_limit = 200;
    s.startup_alerts_limit = 7;
  });
  struct Case {
    Command command;
    json args;
    const char* path;
    const char* query;
    const char* log_prefix;
    bool ok = true;  // the double knows no symbol with a space or a comma
  };
  // Defaults first: candles use 5s and 500, paged lists page 1 with 50, and a null `perPage`
  // counts as not given. Symbols in a path are upper-cased before they are encoded: "straße" is
  // sent as STRASSE. In a symbol list each entry is encoded alone and then joined with bare
  // commas, so "A,B" and "C/D" give "A%2CB,C%2FD" and the server can tell separators from content,
  // while the log shows the raw text. An empty list still sends "symbols=".
  const Case cases[] = {
      {fetch_candles,
       {{"symbol", "abc"}},
       "/api/candles/ABC",
       "timeframe=5s&limit=500",
       "Fetching candles from: "},
      {fetch_candles,
       {{"symbol", "straße"}, {"timeframe", "1m"}, {"limit", 120}},
       "/api/candles/STRASSE",
       "timeframe=1m&limit=120",
       "Fetching candles from: "},
      {fetch_symbol_profile,
       {{"symbol", "a b,c"}},
       "/api/symbols/A%20B%2CC/profile",
       "",
       "Fetching symbol profile from: ",
       false},
      {fetch_symbol_alerts,
       {{"symbol", "msft"}, {"page", 2}, {"perPage", nullptr}},
       "/api/symbols/MSFT/alerts",
       "page=2&per_page=50",
       "Fetching symbol alerts from: "},
      {fetch_symbol_news,
       {{"symbol", "msft"}},
       "/api/symbols/MSFT/news",
       "page=1&per_page=50",
       "Fetching symbol news from: "},
      {fetch_recent_alerts, json::object(), "/api/alerts/recent", "limit=7",
       "Fetching recent alerts from: "},
      {fetch_recent_news, json::object(), "/api/news/recent", "limit=200",
       "Fetching recent news from: "},
      {fetch_news_for_symbols,
       {{"symbols", {"AAPL", "MSFT"}}},
       "/api/news",
       "symbols=AAPL,MSFT&limit=50",
       "Fetching news for symbols: AAPL,MSFT from: "},
      {fetch_news_for_symbols,
       {{"symbols", {"A,B", "C/D", "E F"}}, {"limit", 3}},
       "/api/news",
       "symbols=A%2CB,C%2FD,E%20F&limit=3",
       "Fetching news for symbols: A,B,C/D,E F from: "},
      {fetch_news_for_symbols,
       {{"symbols", json::array()}},
       "/api/news",
       "symbols=&limit=50",
       "Fetching news for symbols:  from: "},
  };
  for (const auto& c : cases) {
    auto r = run(c.command, c.args);
    if (c.ok)
      EXPECT_TRUE(r) << c.path << ": " << r.error();
    else
      EXPECT_FALSE(r) << c.path;
    // Checked even when the command failed: the server refuses the odd symbol, but its request
    // line still has to be right.
    const json req = last_request();
    EXPECT_EQ(req["method"], "GET") << c.path;
    EXPECT_EQ(req["path"], c.path);
    // A request without a query is recorded with something other than a string, so it is mapped to
    // empty text before comparing.
    EXPECT_EQ(req["query"].is_string() ? req["query"].get<std::string>() : "", c.query) << c.path;
    std::string url = base() + c.path + (*c.query ? std::string("?") + c.query : "");
    EXPECT_TRUE(logs_.has(lvl::info, c.log_prefix + url)) << c.log_prefix << url << "\n"
                                                          << logs_.dump();
  }

  // A slash in an article id stays inside its path segment.
  auto r = run(fetch_article_content, {{"articleId", "x/y z"}});
  ASSERT_FALSE(r);
  // The server has no such article, so the error is expected; what matters is the path checked
  // next, where the slash arrives as %2F.
  EXPECT_EQ(r.error(), "API returned status 404 Not Found");
  EXPECT_EQ(last_request()["path"], "/api/news/x%2Fy%20z");
}

TEST_F(QueriesTest, KeyHeaderOnlyWithANonEmptyKeyAndNeverLogged) {
  ASSERT_TRUE(server_.ok());
  const json args = {{"symbol", "abc"}};
  ASSERT_TRUE(run(fetch_symbol_profile, args));
  // The built-in settings send no key. An empty key, set next, must behave the same and not
  // produce a header with an empty value.
  EXPECT_FALSE(last_request()["headers"].contains("x-api-key"));

  set([](RuntimeSettings& s) { s.api_key = ""; });
  ASSERT_TRUE(run(fetch_symbol_profile, args));
  EXPECT_FALSE(last_request()["headers"].contains("x-api-key"));

  set([](RuntimeSettings& s) { s.api_key = OSTRANE_MARKER_KEY "-Secret"; });
  ASSERT_TRUE(run(fetch_symbol_profile, args));
  EXPECT_EQ(last_request()["headers"]["x-api-key"], OSTRANE_MARKER_KEY "-Secret");
  // The watchlist commands send a body with another method, so the header is checked on that route
  // as well.
  ASSERT_TRUE(run(add_to_pattern_watchlist, args));
  EXPECT_EQ(last_request()["headers"]["x-api-key"], OSTRANE_MARKER_KEY "-Secret");

  // A key that would split the request is refused before anything is sent.
  set([](RuntimeSettings& s) { s.api_key = OSTRANE_MARKER_KEY "\r\nX-Other: 1"; });
  auto r = run(fetch_symbol_profile, args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("HTTP request failed: ", 0), 0u) << r.error();

  // Looking at the end covers the log lines of all five commands above, including the one refused
  // for its key.
  for (const auto& line : logs_.lines())
    EXPECT_EQ(line.text.find("k3y"), std::string::npos) << line.text;
}

TEST_F(QueriesTest, ErrorForms) {
  ASSERT_TRUE(server_.ok());
  const json args = {{"symbol", "abc"}};
  rule({{"path", "/api/symbols/ABC/profile"}, {"status", 500}, {"body", "boom"}});
  auto r = run(fetch_symbol_profile, args);
  ASSERT_FALSE(r);
  // The body "boom" is left out of the message. The watchlist commands differ: they append the
  // body.
  EXPECT_EQ(r.error(), "API returned status 500 Internal Server Error");

  // 204 counts as success, so the command goes on to parse the empty body and fails there, with
  // the parse error and not the status error.
  rule({{"path", "/api/symbols/ABC/profile"}, {"status", 204}});
  r = run(fetch_symbol_profile, args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to parse response: ", 0), 0u) << r.error();

  rule({{"path", "/api/symbols/ABC/profile"}, {"malformed", true}});
  r = run(fetch_symbol_profile, args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to parse response: ", 0), 0u) << r.error();

  // A bad argument is refused before any request.
  server_.control("DELETE", "/_control/http/requests");
  // Argument names are in camel case as the page sends them, so the snake-case spelling counts as
  // a missing field.
  r = run(fetch_article_content, {{"article_id", "n1"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `articleId` for command `fetch_article_content`: missing field "
            "`articleId`");
  // The text "5" is not turned into a number; the error names both the argument and the command.
  r = run(fetch_candles, {{"symbol", "abc"}, {"limit", "5"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("invalid args `limit` for command `fetch_candles`: ", 0), 0u);
  // The record was cleared before the two bad calls. A 404 here means it is still empty, so
  // neither of them reached the server.
  EXPECT_EQ(server_.request("GET", "/_control/http/last").status, 404);

  // Nothing listening, and a base URL that is not http(s).
  server_.stop();
  // A refused connection and, below, an unusable base address share one prefix, so the caller
  // handles both as a failed request.
  r = run(fetch_symbol_profile, args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("HTTP request failed: ", 0), 0u) << r.error();
  set([](RuntimeSettings& s) { s.api_url = "ftp://127.0.0.1"; });
  r = run(fetch_symbol_profile, args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("HTTP request failed: ", 0), 0u) << r.error();
}

TEST_F(QueriesTest, AServerSlowerThanTenSecondsFailsAtTenSeconds) {
  ASSERT_TRUE(server_.ok());
  // The delay is two seconds longer than the deadline, which leaves room to tell the deadline's
  // error from a late answer.
  rule({{"path", "/api/symbols/ABC/profile"}, {"delay_ms", 12000}});
  const auto start = std::chrono::steady_clock::now();
  auto r = run(fetch_symbol_profile, {{"symbol", "abc"}});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("HTTP request failed: ", 0), 0u) << r.error();
  // The lower bound catches a command that fails early for some other reason; the half second
  // below ten allows for timer tolerance.
  EXPECT_GE(took, 9500ms);
  EXPECT_LT(took, 11900ms);  // the deadline, not the server, ended it
}

TEST_F(QueriesTest, AlertHistoryBecomesRowsLikeTheLiveFeed) {
  ASSERT_TRUE(server_.ok());
  auto r = run(fetch_recent_alerts, {{"limit", 5}});
  ASSERT_TRUE(r) << r.error();
  // Fetches the same list directly, so the expected rows are computed from what the server sends
  // and not from fixed values.
  const auto raw = server_.request("GET", "/api/alerts/recent?limit=5");
  ASSERT_EQ(raw.status, 200);
  ASSERT_EQ(r->size(), raw.body.size());
  // An empty list would make the loop below pass without checking anything.
  ASSERT_GT(r->size(), 0u);
  for (std::size_t i = 0; i < r->size(); ++i) {
    auto record = read_recent_alert(raw.body[i]);
    ASSERT_TRUE(record) << record.error();
    auto row = ostrane_core::read_alert_row((*r)[i]);
    ASSERT_TRUE(row) << row.error();
    // The row's own time is passed as the fallback because the moment of the command's call is not
    // known here. For a record whose time reads, the fallback is not used and the comparison is a
    // full one.
    EXPECT_EQ(*row, to_alert_row(*record, row->timestamp)) << i;
    EXPECT_EQ(row->symbol, raw.body[i]["symbol"]);
  }
  EXPECT_TRUE(logs_.has(lvl::info, "Fetched " + std::to_string(r->size()) + " recent alerts"));

  // One bad record fails the whole list.
  rule({{"path", "/api/alerts/recent"}, {"omit", {"quality_tier"}}, {"omit_in", "first"}});
  r = run(fetch_recent_alerts, json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to parse response: ", 0), 0u) << r.error();

  // No alerts is a success and gives an empty array, which the page can loop over, not null or an
  // error.
  rule({{"path", "/api/alerts/recent"}, {"status", 200}, {"json", json::array()}});
  r = run(fetch_recent_alerts, json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ostrane_core::dump_json(*r), "[]");
  EXPECT_TRUE(logs_.has(lvl::info, "Fetched 0 recent alerts"));
}

// A recovery places rows by their own time: a row whose time does not read would pass
// every floor as "now" and come back at each recovery, so the recovery's fetch leaves it
// out (the start-up list still shows it at the call's time).
TEST_F(QueriesTest, TheRecoveryLeavesOutHistoryRowsWhoseTimeDoesNotRead) {
  const auto raw = server_.request("GET", "/api/alerts/recent?limit=3");
  ASSERT_EQ(raw.body.size(), 3u);
  json body = raw.body;
  // The middle row is spoiled so that both neighbours can be checked: they must survive, in their
  // old order.
  body[1]["timestamp"] = "05/03/2024 14:30";
  rule({{"path", "/api/alerts/recent"}, {"status", 200}, {"json", body}});
  auto rows = recent_rows(3);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].symbol, body[0]["symbol"]);
  EXPECT_EQ((*rows)[1].symbol, body[2]["symbol"]);

  auto listed = run(fetch_recent_alerts, {{"limit", 3}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 3u);
}

// The server's body reaches the page as the server wrote it: members in its order, not
// sorted by name.
TEST_F(QueriesTest, PassedThroughBodiesKeepTheServersMemberOrder) {
  ASSERT_TRUE(server_.ok());
  // The names are out of alphabetical order at both levels: "symbol" comes before "name", and "z"
  // before "a" inside "meta". A parser that sorts members would put "alerts" first.
  const std::string body =
      R"({"symbol":"ABC","name":"Zeta","bars":[{"time":3,"open":2.5,"close":1.25}],)"
      R"("meta":{"z":true,"a":null},"alerts":[],"count":2})";
  struct Case {
    Command command;
    const char* path;
  };
  const Case cases[] = {
      {fetch_candles, "/api/candles/ABC"},
      {fetch_symbol_profile, "/api/symbols/ABC/profile"},
      {fetch_symbol_alerts, "/api/symbols/ABC/alerts"},
      {fetch_symbol_news, "/api/symbols/ABC/news"},
  };
  for (const auto& c : cases) {
    // One body serves all four commands although it fits none of them exactly, which shows that
    // they pass the reply on without checking its members.
    rule({{"path", c.path}, {"status", 200}, {"body", body}});
    auto r = run(c.command, {{"symbol", "abc"}});
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    // Compared as text because two JSON objects can be equal as values and still differ in member
    // order.
    EXPECT_EQ(ostrane_core::dump_json(*r), body) << c.path;
  }
}

TEST_F(QueriesTest, NewsHistoryAndArticleContent) {
  ASSERT_TRUE(server_.ok());
  auto r = run(fetch_recent_news, {{"limit", 4}});
  ASSERT_TRUE(r) << r.error();
  const auto raw = server_.request("GET", "/api/news/recent?limit=4");
  ASSERT_EQ(r->size(), raw.body.size());
  ASSERT_GT(r->size(), 0u);
  for (std::size_t i = 0; i < r->size(); ++i) {
    auto article = read_api_news_article(raw.body[i]);
    ASSERT_TRUE(article) << article.error();
    // The expected text comes from the same conversion that NewsConversion tests alone, so this
    // checks that the command applies it to each article and keeps their order.
    EXPECT_EQ(ostrane_core::dump_json((*r)[i]),
              ostrane_core::dump_json(to_json(to_news_article_message(*article))));
    EXPECT_TRUE((*r)[i]["created_at"].is_null());
  }
  EXPECT_TRUE(
      logs_.has(lvl::info, "Fetched " + std::to_string(r->size()) + " recent news articles"));

  // An id taken from the server's own list is sure to have an article behind it.
  const std::string id = raw.body[0]["article_id"];
  auto content = run(fetch_article_content, {{"articleId", id}});
  ASSERT_TRUE(content) << content.error();
  EXPECT_EQ(content->size(), 10u);
  EXPECT_EQ((*content)["article_id"], id);
  EXPECT_TRUE(logs_.has(lvl::info, "Fetching article content from: " + base() + "/api/news/" +
                                       ostrane_core::percent_encode(id)));

  // An article missing `symbols` fails the list; a detail with a null member is refused.
  rule({{"path", "/api/news/recent"}, {"omit", {"symbols"}}, {"omit_in", "first"}});
  r = run(fetch_recent_news, json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to parse response: ", 0), 0u) << r.error();

  rule({{"path", "/api/news/" + ostrane_core::percent_encode(id)}, {"null_members", {"author"}}});
  content = run(fetch_article_content, {{"articleId", id}});
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().rfind("Failed to parse response: ", 0), 0u) << content.error();
  // The message has to name the bad member, or a refused article would give no hint of what the
  // server got wrong.
  EXPECT_NE(content.error().find("author"), std::string::npos) << content.error();
}

TEST_F(QueriesTest, WatchlistChanges) {
  ASSERT_TRUE(server_.ok());
  auto r = run(add_to_pattern_watchlist, {{"symbol", "abc"}});
  ASSERT_TRUE(r) << r.error();
  // Unlike the symbol queries, the watchlist commands do not upper-case: "abc" goes into the body,
  // the message and the log as typed.
  EXPECT_EQ(*r, "Added abc to pattern watchlist");
  json req = last_request();
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["path"], "/api/watchlist/symbols/patterns");
  EXPECT_EQ(req["body"], R"({"symbols":["abc"]})");
  EXPECT_EQ(req["headers"]["content-type"], "application/json");
  const std::string url = base() + "/api/watchlist/symbols/patterns";
  EXPECT_TRUE(logs_.has(lvl::info, "Adding symbol abc to pattern watchlist via: " + url));
  EXPECT_TRUE(logs_.has(lvl::info, "Successfully added abc to pattern watchlist"));

  r = run(remove_from_pattern_watchlist, {{"symbol", "abc"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Removed abc from pattern watchlist");
  req = last_request();
  EXPECT_EQ(req["method"], "DELETE");
  // The symbol travels in a JSON body with DELETE too, not in the address, so the client has to
  // send a body with that method.
  EXPECT_EQ(req["body"], R"({"symbols":["abc"]})");
  EXPECT_TRUE(logs_.has(lvl::info, "Removing symbol abc from pattern watchlist via: " + url));
  EXPECT_TRUE(logs_.has(lvl::info, "Successfully removed abc from pattern watchlist"));

  rule({{"path", "/api/watchlist/symbols/patterns"}, {"status", 404}, {"body", "not found"}});
  r = run(add_to_pattern_watchlist, {{"symbol", "abc"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "API returned status 404 Not Found: not found");

  rule({{"path", "/api/watchlist/symbols/patterns"}, {"status", 404}});
  r = run(remove_from_pattern_watchlist, {{"symbol", "abc"}});
  ASSERT_FALSE(r);
  // Without a body the separator stays, so the message ends in a colon and a space. Code that
  // compares these messages has to expect that.
  EXPECT_EQ(r.error(), "API returned status 404 Not Found: ");
}

TEST(QueriesTls, HttpsTrustsOnlyWhatItIsTold) {
  // The certificate is issued for the name localhost alone; the last part of this test depends on
  // the address not being listed.
  const auto certs = ostrane_test::make_test_certificates("DNS:localhost");
  const auto dir = std::filesystem::path(OSTRANE_BINARY_DIR) / "queries_test_tls";
  ostrane_test::write_server_files(certs, dir);
  TestServer server({"--cert", (dir / "cert.pem").string(), "--key", (dir / "key.pem").string()});
  ASSERT_TRUE(server.ok());

  asio::io_context ioc;
  AppState state;
  RuntimeSettings s = built_in_settings();
  s.api_url = "https://localhost:" + std::to_string(server.port());
  state.settings = std::make_shared<SharedSettings>(s);
  const json args = {{"symbol", "abc"}};
  // Runs the loop on the test's own thread. Once run() is out of work the loop counts as stopped,
  // and without restart() the next run() would return at once and f.get() would wait forever.
  // Settings and HTTP options are read anew at each call, so changes between calls take effect.
  auto run = [&] {
    auto f =
        asio::co_spawn(ioc, boxed(fetch_symbol_profile(*state.settings, args)), asio::use_future);
    ioc.restart();
    ioc.run();
    return *f.get();
  };

  // The system's roots do not know the test CA.
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("HTTP request failed: ", 0), 0u) << r.error();

  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  ctx->add_certificate_authority(asio::buffer(certs.ca_cert_pem));
  // Needs to be set explicitly: a new OpenSSL context does not verify the peer, and the success
  // below would then prove nothing about the added authority.
  ctx->set_verify_mode(asio::ssl::verify_peer);
  query_http_options().ssl_context = ctx;
  r = run();
  EXPECT_TRUE(r) << r.error();

  // The certificate names localhost, not the address.
  auto other = state.settings->copy();
  // The same server is reached and its authority is now trusted, so the name check is what is left
  // to refuse the connection.
  other.api_url = "https://127.0.0.1:" + std::to_string(server.port());
  state.settings->replace(other);
  r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("HTTP request failed: TLS handshake", 0), 0u) << r.error();
  // This test does not use the fixture, whose destructor would do this, so it puts the shared
  // options back itself.
  query_http_options() = HttpOptions{};
}

}  // namespace
}  // namespace ostrane_gui
