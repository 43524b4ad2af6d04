// Commands called the way the shell calls them: by name, with an argument object, and
// answered through the reply.
#include <gtest/gtest.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "alerts/alert_store.hpp"
#include "app/app.hpp"
#include "app/bridge.hpp"
#include "app/commands.hpp"
#include "app/session_replay.hpp"
#include "settings/endpoints.hpp"
#include "settings/settings.hpp"

namespace ostrane_gui {
namespace {

namespace asio = boost::asio;
using ostrane_core::Result;
using Json = nlohmann::json;

// Exercises the command table by calling invoke_command with a name and a JSON argument object,
// then checking both the reply and its side effects. Each test gets a fresh AppState whose window,
// queues, flags and cache path belong to the fixture, so effects are read back from there. Nothing
// consumes the reconnect queues in the background: a test plays the supervisor by receiving from
// them itself. Asynchronous work moves forward only while a test runs io_, either through call()
// or in a loop of its own. Replies arrive through keep(), which fills an optional that stays empty
// until the command has answered.
ostrane_core::AlertRow row(const std::string& symbol) {
  auto r = ostrane_core::read_alert_row(Json::parse(R"({
    "timestamp":"2026-12-15T14:30:00Z","symbol":")" +
                                                    symbol + R"(","alert_type":"hod_break",
    "alert_type_code":"H","alert_type_display":"HOD Break","price":1.5,"move_amount":0.1,
    "move_percent":7.1,"volume":1000,"volume_display":"1K","volume_ratio":2.5,"tier":"A",
    "tier_display":"A","details":"d","recommendation":"TAKE","confidence_score":0.8,
    "reasoning":[]})"));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return *r;
}

// Keeps a command's answer as the tests look at it: the value read as plain JSON and, when
// asked, its text as the page receives it (members in the order written).
CommandReply keep(std::optional<Result<Json>>& answer, std::string* text = nullptr) {
  // The callback holds a reference to answer and a raw pointer to text, so both must outlive the
  // command, including one that is left pending while the test goes on.
  return [&answer, text](Result<PageValue> r) {
    // The error is wrapped again because the page's result type and the tests' one differ; text is
    // left as it was in this case.
    if (!r) {
      answer.emplace(ostrane_core::Error{r.error()});
      return;
    }
    // The text has to be taken before the conversion below: plain nlohmann::json sorts object
    // members by name, so the written order is lost there.
    if (text) *text = ostrane_core::dump_json_ordered(r.value());
    answer.emplace(Json(r.value()));
  };
}

// Stands in for the desktop window and records what the commands ask of it, in call order, so
// tests can compare whole vectors. It has no event loop and answers within the call.
class FakeWindow : public WindowOps {
 public:
  void set_always_on_top(bool v) { on_top.push_back(v); }
  void close() { ++closed; }
  void open_devtools() { ++devtools; }
  void set_title(const std::string& t) { title = t; }
  void show_notification(const std::string& id, const std::string& t, const std::string& body,
                         const std::string& symbol) override {
    // The order id, title, body, symbol is what the notification test compares against.
    notifications.push_back({id, t, body, symbol});
  }
  void choose_save_path(const std::string& suggested,
                        std::function<void(std::optional<std::string>)> done) override {
    suggested_names.push_back(suggested);
    // Answers before returning, as if the user had chosen at once. An empty save_path plays the
    // cancelled dialog.
    done(save_path);
  }
  std::vector<std::vector<std::string>> notifications;
  std::vector<std::string> suggested_names;
  std::optional<std::string> save_path;
  std::vector<bool> on_top;
  int closed = 0;
  int devtools = 0;
  std::string title;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run in parallel processes out of each
    // other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("bridge-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    state_ = std::make_shared<AppState>();
    state_->executor = io_.get_executor();
    state_->alerts = std::make_shared<AlertList>();
    state_->connected = std::make_shared<SharedFlag>();
    state_->pattern_connected = std::make_shared<SharedFlag>();
    state_->news_connected = std::make_shared<SharedFlag>();
    state_->shutdown_tx = std::make_shared<ostrane_core::ShutdownSignal>();
    // Starts from the built-in settings, so tests can compare against built_in_settings() whatever
    // the user has saved.
    state_->settings = std::make_shared<SharedSettings>(built_in_settings());
    // The queues hold one message each. That lets a test fill one and watch the next send wait
    // until it has received the first.
    state_->reconnect_tx = ostrane_core::make_queue<ReconnectConfig>(io_.get_executor(), 1);
    state_->pattern_reconnect_tx =
        ostrane_core::make_queue<WsReconnectConfig>(io_.get_executor(), 1);
    state_->news_reconnect_tx = ostrane_core::make_queue<WsReconnectConfig>(io_.get_executor(), 1);
    state_->cache_notify = std::make_shared<ostrane_core::Notify>(io_.get_executor());
    state_->cache_path = dir_ / "alert_cache.json";
    state_->events = std::make_shared<RecordingSink>();
    // The same object is held twice: the state sees it as the window, while window_ keeps the
    // concrete type so that tests can read the records.
    window_ = std::make_shared<FakeWindow>();
    state_->window = window_;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Invokes and runs the runtime until the reply arrives (or a deadline passes).
  std::optional<Result<Json>> call(const std::string& name, Json args = Json::object(),
                                   std::string* text = nullptr) {
    // Commands that answer at once have filled this before the loop below, which is then skipped.
    // An empty return value means no reply came within five seconds, so a stuck command fails its
    // test instead of hanging it.
    std::optional<Result<Json>> answer;
    bool known = invoke_command(state_, name, std::move(args), keep(answer, text));
    EXPECT_TRUE(known) << name;
    // An io_context that ran out of work stays stopped, and run_for would then return without
    // running anything, so it is restarted before each run.
    io_.restart();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!answer && std::chrono::steady_clock::now() < deadline) {
      // Short slices let the loop look at the answer often; it ends within about 10 ms of the
      // reply rather than at the deadline.
      io_.run_for(std::chrono::milliseconds(10));
      io_.restart();
    }
    return answer;
  }

  // Declared first so that it is destroyed last: the state below holds queues and a notifier built
  // on its executor.
  asio::io_context io_;
  std::filesystem::path dir_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<FakeWindow> window_;
};

TEST_F(BridgeTest, TableHoldsTheCommandsInOrder) {
  // The comparison covers order as well as content, so a new command must be added here at the
  // same position as in the table.
  const std::vector<std::string_view> expected = {"get_alerts",
                                                  "get_connection_status",
                                                  "get_pattern_connection_status",
                                                  "get_news_connection_status",
                                                  "clear_alerts",
                                                  "set_always_on_top",
                                                  "close_window",
                                                  "open_devtools",
                                                  "get_settings",
                                                  "update_settings",
                                                  "reconnect",
                                                  "open_tradingview",
                                                  "show_notification",
                                                  "save_export",
                                                  "speak_alert",
                                                  "get_speech_status",
                                                  "get_replay_status",
                                                  "fetch_article_content",
                                                  "fetch_news_for_symbols",
                                                  "fetch_recent_news",
                                                  "fetch_recent_alerts",
                                                  "fetch_candles",
                                                  "fetch_symbol_profile",
                                                  "fetch_symbol_alerts",
                                                  "fetch_symbol_news",
                                                  "add_to_pattern_watchlist",
                                                  "remove_from_pattern_watchlist",
                                                  "get_version"};
  EXPECT_EQ(command_names(), expected);
}

TEST_F(BridgeTest, AReplayReachesNoServerAndSavesNoSettings) {
  // With no replay in the state the status is a successful null, not an error.
  EXPECT_EQ(call("get_replay_status")->value(), Json(nullptr));

  ostrane_core::RecordingSummary summary;
  // Only these two fields are filled in; they come back in the status text below as "messages":3
  // and, from 20 seconds, "total_ms":20000.
  summary.messages = 3;
  summary.duration = std::chrono::seconds(20);
  state_->replay = std::make_shared<ReplayRun>(dir_ / "session-x.jsonl.gz", 20.0, summary);
  // The flag is set apart from the run object, so a test that wants a replay in progress has to
  // set both.
  state_->replaying = true;
  // One argument object carries the keys for several of these commands. Comparing the exact error
  // text makes sure the refusal is about the replay and not about an argument.
  for (const char* name :
       {"reconnect", "fetch_article_content", "fetch_news_for_symbols", "fetch_recent_news",
        "fetch_recent_alerts", "fetch_candles", "fetch_symbol_profile", "fetch_symbol_alerts",
        "fetch_symbol_news", "add_to_pattern_watchlist", "remove_from_pattern_watchlist"}) {
    auto answer = call(name, Json{{"symbol", "ABC"}, {"articleId", "1"}, {"symbols", {"ABC"}}});
    ASSERT_TRUE(answer && !answer->ok()) << name;
    EXPECT_EQ(answer->error(), kNotInReplay) << name;
  }

  // The refused commands above must not have counted as the page being ready; asking for the
  // replay status is what sets it, as checked after the call.
  EXPECT_FALSE(state_->replay->page_ready().is_set());
  std::string text;
  auto status = call("get_replay_status", Json::object(), &text);
  ASSERT_TRUE(status && status->ok());
  // Only the file's name is reported, without its directory. Nothing has been played yet, hence
  // position 0 and done false.
  EXPECT_EQ(text, R"({"file":"session-x.jsonl.gz","speed":20.0,"position_ms":0,"total_ms":20000,)"
                  R"("messages":3,"done":false,"error":null})");
  EXPECT_TRUE(state_->replay->page_ready().is_set()) << "the page listens: the replay may start";

  // New settings apply to this run only: no file, no restarted feed.
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  // Copied because the setenv below may invalidate the pointer getenv returned. old_config itself
  // is then used only to tell a variable that was unset from one that was set.
  const std::string kept = old_config ? old_config : "";
  ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  RuntimeSettings next = built_in_settings();
  next.min_tier = "A";
  // The feed addresses are derived from api_url, as the reconnect tests below show, so this change
  // gives a restart something to act on if one were attempted.
  next.api_url = "http://elsewhere.invalid";
  auto updated = call("update_settings", Json{{"settings", Json(write_runtime_settings(next))}});
  // The environment is restored before the first ASSERT, which would leave the test early and let
  // the changed variable reach later tests in this process.
  if (old_config) {
    ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ASSERT_TRUE(updated && updated->ok()) << (updated ? updated->error() : "no answer");
  EXPECT_EQ(state_->settings->copy().min_tier, "A");
  // This is where the file would be with XDG_CONFIG_HOME pointing at the test's directory.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ostrane-gui" / "settings.json"));
  EXPECT_FALSE(state_->reconnect_tx->try_receive());
  EXPECT_FALSE(state_->pattern_reconnect_tx->try_receive());
}

TEST_F(BridgeTest, ArticleIdUnderAnotherKeyIsRefusedNamingArticleId) {
  auto answer = call("fetch_article_content", {{"article_id", "abc"}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  // rfind with position 0 matches only at the start, so this is a prefix check. The reason after
  // the colon is left open and is shown if the check fails.
  EXPECT_EQ(
      answer->error().rfind("invalid args `articleId` for command `fetch_article_content`: ", 0),
      0u)
      << answer->error();
}

TEST_F(BridgeTest, UnknownNameIsLeftToTheShell) {
  bool replied = false;
  // An unknown name is reported by the return value alone. The callback is not used, so the caller
  // still has to produce an answer of its own.
  EXPECT_FALSE(invoke_command(state_, "drop_tables", Json::object(),
                              [&](Result<PageValue>) { replied = true; }));
  EXPECT_FALSE(replied);
}

TEST_F(BridgeTest, VersionIsAnsweredAtOnceOnTheCallingThread) {
  std::optional<Result<Json>> answer;
  // Uses invoke_command directly because call() would run io_ and hide whether the reply needed
  // it.
  ASSERT_TRUE(invoke_command(state_, "get_version", Json::object(), keep(answer)));
  ASSERT_TRUE(answer.has_value());  // before the runtime ran at all
  ASSERT_TRUE(answer->ok());
  // A literal, so this line has to be edited whenever the reported version changes.
  EXPECT_EQ(answer->value(), "0.9.330 (60ee8749)");
}

TEST_F(BridgeTest, ArgumentErrorsNameKeyAndCommand) {
  struct Case {
    std::string command;
    Json args;
    std::string prefix;
  };
  // The cases are a missing key, a value of the wrong type, a value under another key, and a
  // settings object that lacks members. In the last one the error names the outer argument,
  // settings, not the member inside it.
  const std::vector<Case> cases = {
      {"set_always_on_top", Json::object(),
       "invalid args `enabled` for command `set_always_on_top`: "},
      {"set_always_on_top",
       {{"enabled", "yes"}},
       "invalid args `enabled` for command `set_always_on_top`: "},
      {"open_tradingview",
       {{"ticker", "AAPL"}},
       "invalid args `symbol` for command `open_tradingview`: "},
      {"update_settings",
       {{"settings", {{"min_tier", "C"}}}},
       "invalid args `settings` for command `update_settings`: "},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_TRUE(answer.has_value()) << c.command;
    ASSERT_FALSE(answer->ok()) << c.command;
    EXPECT_EQ(answer->error().rfind(c.prefix, 0), 0u) << answer->error();
    EXPECT_GT(answer->error().size(), c.prefix.size()) << "a reason follows the colon";
  }
  // Both set_always_on_top cases were refused before the window was touched.
  EXPECT_TRUE(window_->on_top.empty());
}

TEST_F(BridgeTest, AlertsComeNewestFirstAndClearRemovesTheCacheFile) {
  // Rows are appended, so R1 is the oldest. The reply turns the list round: R3 is at index 0 and
  // R1 at index 2.
  for (auto s : {"R1", "R2", "R3"}) state_->alerts->rows.push_back(row(s));
  auto answer = call("get_alerts");
  ASSERT_TRUE(answer && answer->ok());
  ASSERT_EQ(answer->value().size(), 3u);
  EXPECT_EQ(answer->value()[0]["symbol"], "R3");
  EXPECT_EQ(answer->value()[2]["symbol"], "R1");
  EXPECT_EQ(state_->alerts->rows.front().row.symbol, "R1") << "the store stays oldest first";

  // Without a cache file.
  answer = call("clear_alerts");
  // A cache file that does not exist is no failure: clearing still succeeds with null.
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_TRUE(answer->value().is_null());

  // With one.
  state_->alerts->rows.push_back(row("R4"));
  std::ofstream(state_->cache_path) << "[]";
  answer = call("clear_alerts");
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_FALSE(std::filesystem::exists(state_->cache_path));
  // Asked again to show that the list in memory was emptied too, not just the file; an empty list
  // is an empty array, not null.
  answer = call("get_alerts");
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->value(), Json::array());
}

// The answers' text as the page receives it keeps each record's declared member order
// (the records' writers are pinned to fixture texts in their own tests).
TEST_F(BridgeTest, ResultsKeepTheDeclaredMemberOrder) {
  // 14 hours plus 31 * 60,000 + 5,120 ms gives 14:31:05.120, the received_at expected below.
  const std::chrono::system_clock::time_point at =
      std::chrono::sys_days{std::chrono::December / 15 / 2026} + std::chrono::hours{14} +
      std::chrono::milliseconds{31 * 60'000 + 5'120};
  state_->alerts->rows.emplace_back(row("R1"), at);
  state_->alerts->rows.emplace_back(row("R2"));  // from the cache: no receive time
  std::string text;
  // Sequence numbers follow the stored order, R1 = 1 and R2 = 2, while the reply lists the newest
  // first, so the numbers run downwards in the text.
  ASSERT_TRUE(call("get_alerts", Json::object(), &text));
  // Numbered in list order; received_at only where known, seq always, both last.
  EXPECT_EQ(text, "[" + alert_for_page_text(row("R2"), std::nullopt, 2) + "," +
                      alert_for_page_text(row("R1"), at, 1) + "]");
  // row() supplies no bar_timestamp, yet the member is written as null instead of being left out.
  EXPECT_EQ(
      text.rfind(R"([{"timestamp":"2026-12-15T14:30:00Z","bar_timestamp":null,"symbol":"R2",)", 0),
      0u)
      << text;
  // The text ends with R1, the older row, because of the reversal; it is the one that was given a
  // receive time.
  const std::string last =
      R"(,"has_breaking_news":false,"received_at":"2026-12-15T14:31:05.120Z","seq":1}])";
  // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
  // substr would throw.
  ASSERT_GT(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;

  RuntimeSettings settings = built_in_settings();
  settings.api_url = "https://host";
  settings.desktop_notifications = true;
  // Replaces the shared settings as a whole; the next command reads the new values without a
  // restart.
  state_->settings->replace(settings);
  ASSERT_TRUE(call("get_settings", Json::object(), &text));
  EXPECT_EQ(text, ostrane_core::dump_json_ordered(write_runtime_settings(settings)));
  EXPECT_EQ(
      text.rfind(R"({"websocket_url":"","api_key":null,"min_tier":"C","max_alerts":1000,)", 0), 0u)
      << text;
  // The address is taken from the settings so that the test does not depend on the built-in one.
  const std::string tail =
      R"(,"quic_url":")" + settings.quic_url + R"(","desktop_notifications":true})";
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;

  ASSERT_TRUE(call("get_connection_status", Json::object(), &text));
  EXPECT_EQ(text, R"({"connected":false,"protocol":"WebSocket"})");
}

TEST_F(BridgeTest, ConnectionStatusWithBuiltInSettings) {
  auto answer = call("get_connection_status");
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(ostrane_core::dump_json(answer->value()),
            R"({"connected":false,"protocol":"WebSocket"})");
  // Each feed has its own flag: setting the pattern feed's one must leave the news feed's answer
  // false.
  state_->pattern_connected->set(true);
  answer = call("get_pattern_connection_status");
  EXPECT_EQ(answer->value(), true);
  answer = call("get_news_connection_status");
  EXPECT_EQ(answer->value(), false);
}

TEST_F(BridgeTest, ReconnectTwiceWaitsForTheSupervisorToTakeTheFirst) {
  // The reply says that the message was queued, not that anything reconnected: it is ok here
  // although nothing has received it.
  auto first = call("reconnect");
  ASSERT_TRUE(first && first->ok());
  ASSERT_TRUE(state_->reconnect_tx->ready());

  // The second call waits while the first message is pending.
  std::optional<Result<Json>> second;
  // Called directly because call() would count the missing answer as a wait and run to its
  // five-second deadline. The 100 ms below give the command ample time to answer wrongly.
  invoke_command(state_, "reconnect", Json::object(), keep(second));
  io_.restart();
  io_.run_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second.has_value());

  int received = 0;
  // Empties all three queues. The side queues hold one message each as well, so leaving the first
  // reconnect's messages there could keep the second from finishing.
  auto take = [&] {
    if (auto c = state_->reconnect_tx->try_receive()) {
      ++received;
      // With the built-in settings the address is the default host with the alerts path, under
      // wss.
      EXPECT_EQ(c->ws_url, "wss://" OSTRANE_DEFAULT_SERVER_HOST "/api/ws/alerts");
      EXPECT_EQ(c->protocol, "ws");
    }
    state_->pattern_reconnect_tx->try_receive();
    state_->news_reconnect_tx->try_receive();
  };
  take();
  // Up to 50 slices of at most 10 ms; the freed slot lets the waiting send go through.
  for (int i = 0; i < 50 && !second; ++i) {
    io_.restart();
    io_.run_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->ok());
  // The second message sits in the queue by now. A count of 2 shows that the two calls were
  // neither merged into one message nor dropped.
  take();
  EXPECT_EQ(received, 2);
}

// The side feeds get the settings as they are when their turn comes: a Save that lands
// while reconnect waits for the supervisor is not undone for them.
TEST_F(BridgeTest, ReconnectReadsTheSettingsAgainForTheSideFeeds) {
  // A placeholder takes the queue's only slot, so the reconnect below stops at its first send and
  // the settings can be changed while it waits.
  ASSERT_TRUE(state_->reconnect_tx->try_send(ReconnectConfig{"pending", std::nullopt, "ws", ""}));
  std::optional<Result<Json>> answer;
  invoke_command(state_, "reconnect", Json::object(), keep(answer));
  io_.restart();
  io_.run_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(answer.has_value());

  RuntimeSettings saved = state_->settings->copy();
  saved.api_url = "https://saved.example";
  saved.api_key = OSTRANE_MARKER_KEY "-saved";
  state_->settings->replace(saved);
  // Taking the placeholder frees the slot; its address also proves that the waiting command had
  // not replaced it.
  EXPECT_EQ(state_->reconnect_tx->try_receive()->ws_url, "pending");
  for (int i = 0; i < 50 && !answer; ++i) {
    io_.restart();
    io_.run_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(answer && answer->ok());
  // The https address turns into wss with the feed's path appended, and the key comes from the
  // same saved settings. Values read before the wait would show the built-in host here.
  EXPECT_EQ(
      state_->pattern_reconnect_tx->try_receive(),
      (WsReconnectConfig{"wss://saved.example/api/ws/patterns", OSTRANE_MARKER_KEY "-saved"}));
  EXPECT_EQ(state_->news_reconnect_tx->try_receive(),
            (WsReconnectConfig{"wss://saved.example/api/ws/news", OSTRANE_MARKER_KEY "-saved"}));
}

// After resume or a network change every feed is told to reconnect, the side feeds
// without their pause; the reconnect command above keeps the pause.
TEST_F(BridgeTest, SystemEventReconnectsEveryFeedTheSideFeedsAtOnce) {
  // This call takes no reply callback, so the loop watches the news queue for the sign that the
  // work is done, for at most 500 slices.
  reconnect_after_system_event(state_, "System resumed from sleep");
  for (int i = 0; i < 500 && !state_->news_reconnect_tx->ready(); ++i) {
    io_.restart();
    io_.run_for(std::chrono::milliseconds(10));
  }
  const RuntimeSettings settings = state_->settings->copy();
  // The main feed gets the same message an ordinary reconnect sends; only the side feeds' messages
  // carry the extra skip_pause flag.
  EXPECT_EQ(state_->reconnect_tx->try_receive(), reconnect_config(settings));
  WsReconnectConfig patterns = ws_reconnect_config(settings, kPatternsWsPath);
  WsReconnectConfig news = ws_reconnect_config(settings, kNewsWsPath);
  patterns.skip_pause = news.skip_pause = true;
  EXPECT_EQ(state_->pattern_reconnect_tx->try_receive(), patterns);
  EXPECT_EQ(state_->news_reconnect_tx->try_receive(), news);
}

TEST_F(BridgeTest, ReconnectWithTheSupervisorGoneSaysChannelClosed) {
  // A closed queue plays the supervisor that has ended. The command must then fail at once instead
  // of waiting for a free slot.
  state_->reconnect_tx->close();
  auto answer = call("reconnect");
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), "channel closed");
}

TEST_F(BridgeTest, WindowCommandsReachTheWindow) {
  ASSERT_TRUE(call("set_always_on_top", {{"enabled", true}})->ok());
  ASSERT_TRUE(call("set_always_on_top", {{"enabled", false}})->ok());
  // Compared as a sequence: each call reached the window once, with its own value and in order.
  EXPECT_EQ(window_->on_top, (std::vector<bool>{true, false}));
  ASSERT_TRUE(call("open_devtools")->ok());
  ASSERT_TRUE(call("close_window")->ok());
  EXPECT_EQ(window_->devtools, 1);
  EXPECT_EQ(window_->closed, 1);
}

TEST_F(BridgeTest, NotificationsReachTheDesktopOnlyWhileTheOptionIsOn) {
  const Json args = {
      {"title", "QRVL HOD Break"}, {"body", "$1.50"}, {"symbol", "QRVL"}, {"tag", "alert-QRVL"}};
  // With the option off the command still succeeds, so the page cannot tell from the reply that
  // nothing was shown.
  auto off = call("show_notification", args);
  ASSERT_TRUE(off && off->ok());
  EXPECT_TRUE(window_->notifications.empty()) << "off by default";

  auto on = built_in_settings();
  on.desktop_notifications = true;
  state_->settings->replace(on);
  ASSERT_TRUE(call("show_notification", args)->ok());
  // The page's tag becomes the notification's id, the first of the four recorded fields.
  EXPECT_EQ(
      window_->notifications,
      (std::vector<std::vector<std::string>>{{"alert-QRVL", "QRVL HOD Break", "$1.50", "QRVL"}}));
  // A replayed alert never passes for a live one.
  state_->replaying = true;
  ASSERT_TRUE(call("show_notification", args)->ok());
  // The mark goes on the title only; id, body and symbol stay as the page sent them.
  EXPECT_EQ(window_->notifications.back(),
            (std::vector<std::string>{"alert-QRVL", "Replay: QRVL HOD Break", "$1.50", "QRVL"}));
  state_->replaying = false;
  // A title alone is not enough: the missing arguments are refused like those of other commands.
  auto bad = call("show_notification", {{"title", "t"}});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok());
}

TEST_F(BridgeTest, ExportWritesWhereTheUserChoseAndSuggestsANameOnly) {
  const auto path = dir_ / "chosen.csv";
  window_->save_path = path.string();
  // The page's name contains directories; only its last part, alerts.csv, may reach the dialog.
  // The place of writing comes from the dialog's answer alone.
  auto saved = call("save_export", {{"fileName", "../../etc/alerts.csv"}, {"text", "a,b\r\n"}});
  ASSERT_TRUE(saved && saved->ok()) << (saved && !saved->ok() ? saved->error() : "");
  // The first star opens the optional, the second the result, leaving the JSON reply: the chosen
  // path.
  EXPECT_EQ(**saved, Json(path.string()));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a,b\r\n");
  EXPECT_EQ(window_->suggested_names, std::vector<std::string>{"alerts.csv"});

  // Cancelling counts as success with null, so the page can tell it from a failed write.
  window_->save_path.reset();  // the user cancelled
  auto cancelled = call("save_export", {{"fileName", "x.csv"}, {"text", "t"}});
  ASSERT_TRUE(cancelled && cancelled->ok());
  EXPECT_TRUE((*cancelled)->is_null());
}

TEST_F(BridgeTest, ExportKeepsTheChosenFilesModeAndWritesThroughALink) {
  namespace fs = std::filesystem;
  const auto target = dir_ / "kept.csv";
  { std::ofstream(target) << "old"; }
  // Owner read and write only. A file newly created under a usual umask would be readable by
  // others, so a changed mode gives away a replaced file.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  const auto link = dir_ / "link.csv";
  // The link holds just a file name, which is resolved against the link's own directory and not
  // the working directory.
  fs::create_symlink(target.filename(), link);

  // The same export is done to the file directly and then through the link. The content is set
  // back to "old" after each pass, so the second cannot succeed on the first one's bytes.
  for (const auto& chosen : {target, link}) {
    SCOPED_TRACE(chosen.string());
    window_->save_path = chosen.string();
    auto saved = call("save_export", {{"fileName", "alerts.csv"}, {"text", "a,b\r\n"}});
    ASSERT_TRUE(saved && saved->ok()) << (saved && !saved->ok() ? saved->error() : "");
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
    // status() follows links, so in both passes this is the mode of the target itself.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a,b\r\n");
    { std::ofstream(target) << "old"; }
  }
}

// A link chosen before its target exists is followed, and the target created; a file
// made read-only is left as it is, with the reason.
TEST_F(BridgeTest, ExportCreatesALinksMissingTargetAndRefusesAReadOnlyFile) {
  namespace fs = std::filesystem;
  const auto target = dir_ / "later.csv";
  const auto link = dir_ / "to-later.csv";
  // The target does not exist yet, so the link dangles; following it has to create later.csv
  // beside it.
  fs::create_symlink(target.filename(), link);
  window_->save_path = link.string();
  auto saved = call("save_export", {{"fileName", "alerts.csv"}, {"text", "a,b\r\n"}});
  ASSERT_TRUE(saved && saved->ok()) << (saved && !saved->ok() ? saved->error() : "");
  EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
  {
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a,b\r\n");
  }

  const auto locked = dir_ / "locked.csv";
  { std::ofstream(locked) << "old"; }
  // No write permission for anyone, the owner included.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read);
  window_->save_path = locked.string();
  auto refused = call("save_export", {{"fileName", "alerts.csv"}, {"text", "new"}});
  ASSERT_TRUE(refused);
  ASSERT_FALSE(refused->ok());
  // Only the reason is pinned, so the message may carry more around it.
  EXPECT_NE(refused->error().find("the file is read-only"), std::string::npos) << refused->error();
  std::ifstream in(locked, std::ios::binary);
  // The old content also shows that the refusal came before the file was truncated.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

TEST(TradingViewUrl, SymbolIsEncodedAsAQueryValueWithItsCaseKept) {
  EXPECT_EQ(tradingview_url("aapl"), "https://www.tradingview.com/chart/?symbol=aapl");
  EXPECT_EQ(tradingview_url("BRK.B"), "https://www.tradingview.com/chart/?symbol=BRK.B");
  // Unencoded, the & would end the symbol's value and the # would start a fragment. Spaces become
  // %20, not a plus sign; the dot in BRK.B needs no encoding.
  EXPECT_EQ(tradingview_url("A&B #1"), "https://www.tradingview.com/chart/?symbol=A%26B%20%231");
}

TEST_F(BridgeTest, OpenerGetsTheAddressAsItsOnlyArgumentAndFailuresNameThePrograms) {
  auto record = dir_ / "argv.txt";
  auto script = dir_ / "fake-opener";
  // The script writes its argument count and then each argument on a line of its own. The stream
  // is a temporary, so the file is closed before anything runs it.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record.string()
                        << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The program list is shared by the whole process and handed out by reference, so it is saved
  // here and put back at the end.
  auto saved = url_opener_programs();
  // Tried in order: the first cannot be started, the second starts but exits with a failure, and
  // the third succeeds.
  url_opener_programs() = {"/nonexistent/opener", "/bin/false", script.string()};
  // The symbol is full of shell syntax. Were it to pass through a shell, the count or the text
  // recorded by the script would differ.
  auto answer = call("open_tradingview", {{"symbol", "a;b $(x)"}});
  ASSERT_TRUE(answer && answer->ok()) << (answer && !answer->ok() ? answer->error() : "");
  std::ifstream in(record);
  std::string count, arg;
  std::getline(in, count);
  std::getline(in, arg);
  EXPECT_EQ(count, "1");
  // The semicolon, space, dollar sign and parentheses arrive as %3B, %20, %24, %28 and %29.
  EXPECT_EQ(arg, "https://www.tradingview.com/chart/?symbol=a%3Bb%20%24%28x%29");

  // With no working program left, the error has to list every one that was tried.
  url_opener_programs() = {"/nonexistent/opener", "/bin/false"};
  answer = call("open_tradingview", {{"symbol", "X"}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_NE(answer->error().find("/nonexistent/opener"), std::string::npos);
  EXPECT_NE(answer->error().find("/bin/false"), std::string::npos);
  url_opener_programs() = saved;
}

// A browser that stays in the foreground holds only its own call: a later click opens at
// once. Openers start with the standard descriptors only: the program's sockets (opened
// without close-on-exec, as the runtime's are) stay behind.
TEST_F(BridgeTest, OpenersRunSideBySideWithTheStandardDescriptorsOnly) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);  // no close-on-exec
  // Fixed numbers let the script look for these descriptors by name under /proc. dup2 never copies
  // the close-on-exec flag, so 77 and 78 would pass to a child unless the opener code closes them.
  ASSERT_EQ(::dup2(pipe_fds[1], 77), 77);
  // Port 0 lets the system pick a free one; nothing ever connects to this listener.
  asio::ip::tcp::acceptor listener(io_, {asio::ip::address_v4::loopback(), 0});
  const int socket_fd = ::dup2(listener.native_handle(), 78);
  ASSERT_EQ(socket_fd, 78);

  const auto out = dir_ / "opener.out";
  const auto held_pid = dir_ / "held.pid";
  const auto script = dir_ / "opener";
  // For each of the two descriptors it finds open, the script appends a line to opener.out. On
  // HOLD it writes its process id and then replaces itself with sleep by exec, so that id stays
  // valid for the kill below.
  std::ofstream(script) << "#!/bin/sh\n"
                        << "for fd in 77 78; do [ -e /proc/$$/fd/$fd ] && echo \"$1 $fd\" >> '"
                        << out.string() << "'; done\n"
                        << "case \"$1\" in *HOLD*) echo $$ > '" << held_pid.string()
                        << "'; exec sleep 600;; esac\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto saved = url_opener_programs();
  url_opener_programs() = {script.string()};

  std::optional<Result<Json>> held, quick;
  invoke_command(state_, "open_tradingview", {{"symbol", "HOLD"}}, keep(held));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The id file shows that the first opener is really running before the second call is made.
  while (!std::filesystem::exists(held_pid) && std::chrono::steady_clock::now() < deadline) {
    io_.restart();
    io_.run_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(held_pid));
  invoke_command(state_, "open_tradingview", {{"symbol", "QUICK"}}, keep(quick));
  while (!quick && std::chrono::steady_clock::now() < deadline) {
    io_.restart();
    io_.run_for(std::chrono::milliseconds(10));
  }
  // The quick call finished while the held one was still waiting, so the two do not queue behind
  // each other.
  EXPECT_TRUE(quick && quick->ok());
  EXPECT_FALSE(held.has_value());

  pid_t pid = 0;
  std::ifstream(held_pid) >> pid;
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTERM);
  // Allows five seconds beyond the shared deadline, so a slow start above does not use up the time
  // for the signal to take effect.
  while (!(held && quick) &&
         std::chrono::steady_clock::now() < deadline + std::chrono::seconds(5)) {
    io_.restart();
    io_.run_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(held->ok());  // ended by a signal

  // The script creates this file only when it finds a descriptor. If it is missing, the read gives
  // an empty string, which is the expected result.
  std::ifstream in(out);
  std::string leaked((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(leaked, "") << "descriptors the openers inherited";
  ::close(77);
  ::close(78);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  url_opener_programs() = saved;
}

}  // namespace
}  // namespace ostrane_gui
