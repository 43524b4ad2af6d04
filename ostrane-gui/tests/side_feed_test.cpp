// The pattern and news consumers against the alert-server double on loopback.

#include "side_feeds/side_feed.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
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
#include "ostrane_core/json_util.hpp"
#include "side_feeds/side_records.hpp"

namespace ostrane_gui {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using ostrane_test::LogCapture;
using ostrane_test::TestServer;
using Clock = std::chrono::steady_clock;
namespace lvl = spdlog::level;

// The ampersand and the space test that the key reaches the server unchanged, since the double
// must report this exact text as api_key. The word Secret is what TearDown searches the log for,
// so keep it in the key.
constexpr const char* kKey = OSTRANE_MARKER_KEY "&Secret 42";

// Every event with the time it arrived.
class TimedSink : public EventSink {
 public:
  struct Event {
    std::string name;
    json payload;
    Clock::time_point at;
    std::string text;  // as the page gets it
  };
  // Returns a copy made under the lock, so a test can walk through it while the io threads go on
  // adding events.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Keeps the order of arrival, so index 1 of the result is the second event of that name,
  // whatever came in between.
  std::vector<Event> named(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }

 private:
  // Runs on the consumer's thread. Parsing with exceptions off turns malformed text into a
  // discarded value instead of a throw inside the consumer, and it comes before the lock so
  // readers aren't held up by it.
  void deliver(const std::string& name, JsonText payload) override {
    auto value = json::parse(payload.text, nullptr, false);
    std::lock_guard lock(mutex_);
    // The time is taken under the lock, so the times in events_ never run backwards against their
    // positions. The text is moved last, once the parse above no longer needs it.
    events_.push_back({name, std::move(value), Clock::now(), std::move(payload.text)});
  }

  // Guards events_, which the io threads write and the test thread reads; mutable because the
  // const readers lock it too.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Polls on the calling thread with 10 ms sleeps, so the condition may run many times and should
// only look at state. The extra call after the loop counts a condition that came true during the
// last sleep.
bool eventually(const std::function<bool()>& condition, Clock::duration timeout = 10s) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

enum class Feed { pattern, news };

// One consumer on a two-thread io_context.
class FeedHarness {
 public:
  // The work guard has to exist before the threads start: without it run() would find nothing to
  // do and return before start() had spawned the consumer.
  FeedHarness() : guard_(asio::make_work_guard(ioc_)) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  // The order matters. The signal lets the consumer end by itself while the threads still run it;
  // stop() then makes run() return even if the consumer is still busy after 10 s, so the joins
  // can't hang on it. A test may have set the signal already.
  ~FeedHarness() {
    shutdown->set();
    // done_ has no state when start() was never called, and waiting on such a future is undefined.
    if (done_.valid()) done_.wait_for(10s);
    guard_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }

  // Call it once per harness, as done_ holds a single task. Just one arm of the conditional is
  // evaluated, so the moved arguments are used once. The returned coroutine does nothing for the
  // test until co_spawn puts it on ioc_.
  void start(Feed feed, std::string url, std::optional<std::string> key, SideFeedOptions options) {
    auto task = feed == Feed::news
                    ? start_news_consumer(events, std::move(url), std::move(key), shutdown, flag,
                                          queue, std::move(options))
                    : start_pattern_consumer(events, std::move(url), std::move(key), shutdown, flag,
                                             queue, std::move(options));
    done_ = asio::co_spawn(ioc_, std::move(task), asio::use_future);
  }

  // Needs an earlier start(). It waits without taking the result, so the destructor can wait on
  // the same future again.
  bool stopped_within(Clock::duration d) { return done_.wait_for(d) == std::future_status::ready; }

  std::shared_ptr<TimedSink> events = std::make_shared<TimedSink>();
  std::shared_ptr<ostrane_core::ShutdownSignal> shutdown =
      std::make_shared<ostrane_core::ShutdownSignal>();
  // The tests expect this to follow the last status event: true after connecting, false after the
  // server's own Status false, and still true after a shutdown, which sends no status.
  std::shared_ptr<SharedFlag> flag = std::make_shared<SharedFlag>();

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;

 public:
  // Must stay below ioc_: members are initialised in the order they are declared, and this
  // initialiser asks ioc_ for its executor. That is why the public and private sections alternate
  // here.
  QueuePtr<WsReconnectConfig> queue =
      ostrane_core::make_queue<WsReconnectConfig>(ioc_.get_executor(), 1);

 private:
  std::vector<std::thread> threads_;
  std::future<void> done_;
};

// Changes the reconnect pause alone; the other options keep their defaults.
SideFeedOptions delay(Clock::duration d) {
  SideFeedOptions o;
  o.reconnect_delay = d;
  return o;
}

class SideFeedTest : public ::testing::Test {
 protected:
  // Runs after each test of this fixture, so a key written to the news log fails whichever test
  // caused it. Destroying the harness joins its threads, and only then is the list of lines final.
  void TearDown() override {
    harness_.reset();  // stopped: no more log lines
    for (const auto& line : news_log_.lines())
      EXPECT_EQ(line.text.find("Secret"), std::string::npos) << "key in log: " << line.text;
  }

  FeedHarness& h() { return *harness_; }

  json news() { return server_.control("GET", "/_control/news"); }
  // Leaves the waiting to the server, for up to 10 s, instead of polling it from here. The query
  // names what to wait for, such as texts=1&pongs=1.
  json wait_news(const std::string& query) {
    return server_.control("GET", "/_control/news/wait?timeout_ms=10000&" + query);
  }
  // The status history in order of arrival, so {true, false, true} reads as connected, lost,
  // connected again. Each payload must be a bare JSON boolean, as get<bool>() throws on another
  // type.
  std::vector<bool> statuses(const char* event = "news-connection-status") {
    std::vector<bool> out;
    for (const auto& e : h().events->named(event)) out.push_back(e.payload.get<bool>());
    return out;
  }
  std::size_t count(const char* event) { return h().events->named(event).size(); }

  void start_news(SideFeedOptions options = delay(200ms)) {
    h().start(Feed::news, server_.ws_url("/api/ws/news"), kKey, std::move(options));
  }
  // Returns void because the ASSERT macros leave the function they stand in with a plain return.
  // Waiting for the first status of either value, and then comparing it, makes a failed first
  // attempt show at once instead of after the timeout.
  void connect_news(SideFeedOptions options = delay(200ms)) {
    start_news(std::move(options));
    ASSERT_TRUE(eventually([&] { return count("news-connection-status") == 1; }));
    ASSERT_EQ(statuses(), std::vector<bool>{true});
  }

  // Declared before harness_, so it captures from before the consumer starts and, as members are
  // destroyed in reverse, outlives the harness.
  LogCapture news_log_{"ostrane_gui::news_consumer"};
  TestServer server_;
  // Held by pointer so that TearDown can end it early and the looping tests can replace it for
  // each round.
  std::unique_ptr<FeedHarness> harness_ = std::make_unique<FeedHarness>();
};

TEST_F(SideFeedTest, NewsConnectsWithTheKeyAndEmitsArticles) {
  ASSERT_TRUE(server_.ok());
  connect_news();
  EXPECT_TRUE(h().flag->get());
  const json c = news();
  ASSERT_EQ(c["connections"].size(), 1u);
  EXPECT_EQ(c["connections"][0]["api_key"], kKey);
  EXPECT_EQ(c["connections"][0]["path"], "/api/ws/news");
  EXPECT_TRUE(
      news_log_.has(lvl::info, "Connecting to news WebSocket: " + server_.ws_url("/api/ws/news")))
      << news_log_.dump();
  EXPECT_TRUE(
      news_log_.has(lvl::info, "News WebSocket connected (status: 101 Switching Protocols)"));

  // Optional members left out: empty symbols and four nulls.
  const json sent =
      server_.control("POST", "/_control/news/emit",
                      {{"omit", {"symbols", "summary", "url", "author", "created_at"}}});
  ASSERT_TRUE(eventually([&] { return count("new-news") == 1; }));
  // Built from the text the server says it sent, so the test needs no knowledge of the values the
  // double makes up. Only the omitted members are filled in by hand.
  json expected = json::parse(sent["messages"][0].get<std::string>())["data"];
  expected["symbols"] = json::array();
  for (const char* k : {"summary", "url", "author", "created_at"}) expected[k] = nullptr;
  EXPECT_EQ(h().events->named("new-news")[0].payload, expected);
  // The text as the page gets it: the record's own writer, members in declared order.
  EXPECT_EQ(h().events->named("new-news")[0].text,
            ostrane_core::dump_json(to_json(*read_news_article(expected))));
  EXPECT_TRUE(
      news_log_.has(lvl::debug, "Received news: " + expected["headline"].get<std::string>()));

  // A broken article is logged with its text and skipped; the connection stays.
  const json broken = server_.control("POST", "/_control/news/emit", {{"omit", {"headline"}}});
  const std::string text = broken["messages"][0];
  ASSERT_TRUE(eventually([&] {
    return !news_log_.starting_with(lvl::warn, "Failed to parse news message: ").empty();
  }));
  const auto warning = news_log_.starting_with(lvl::warn, "Failed to parse news message: ")[0];
  // The warning must end with the refused text after a three-character separator. With a
  // 100-character warning and a 60-character text, the tail starts at 100 - 60 - 3 = 37.
  EXPECT_EQ(warning.substr(warning.size() - text.size() - 3), " - " + text);
  EXPECT_NE(warning.find("headline"), std::string::npos) << warning;

  // The server's own Status false changes the indicator, not the connection.
  server_.control("POST", "/_control/news/status", {{"connected", false}});
  ASSERT_TRUE(eventually([&] { return statuses().size() == 2; }));
  EXPECT_EQ(statuses(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(h().flag->get());
  EXPECT_TRUE(news_log_.has(lvl::debug, "News status: connected=false"));
  server_.control("POST", "/_control/news/emit");
  // The count is 2 and not 3, because the broken article produced no event. Arriving after the
  // Status false, this article also shows that the feed still reads.
  ASSERT_TRUE(eventually([&] { return count("new-news") == 2; }));

  // Keep-alives: the text pong exactly, and a pong frame with the ping's payload.
  server_.control("POST", "/_control/news/app-ping");
  server_.control("POST", "/_control/news/ping", {{"payload", "abc"}});
  // The replies travel back on their own time, so the snapshot below is taken only after the
  // server has seen both.
  wait_news("texts=1&pongs=1");
  std::vector<json> texts, pongs;
  const json after = news();
  // Sorting by kind leaves the order of the two replies open, while the exact counts below catch a
  // reply sent twice or in both forms.
  for (const auto& r : after["connections"][0]["received"]) {
    if (r["kind"] == "text") texts.push_back(r);
    if (r["kind"] == "pong") pongs.push_back(r);
  }
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]["data"], R"({"type":"Pong"})");
  ASSERT_EQ(pongs.size(), 1u);
  EXPECT_EQ(pongs[0]["payload"], "abc");
  EXPECT_TRUE(news_log_.has(lvl::info, "News: app-level ping received, sending text pong"));
  EXPECT_TRUE(news_log_.has(lvl::info, "News: WS ping received, sending WS pong"));

  // Checked last, so it covers the whole test: neither the broken article, the Status false nor
  // the pings led to a second connection.
  EXPECT_EQ(news()["total_connections"], 1);
  EXPECT_EQ(statuses(), (std::vector<bool>{true, false}));
}

TEST_F(SideFeedTest, PatternRecordsAndWording) {
  ASSERT_TRUE(server_.ok());
  // The fixture's capture listens to the news logger, so the pattern logger needs its own, set up
  // before start() to catch the first line.
  LogCapture log("ostrane_gui::pattern_consumer");
  h().start(Feed::pattern, server_.ws_url("/api/ws/patterns"), std::nullopt, delay(200ms));
  ASSERT_TRUE(eventually([&] { return count("pattern-connection-status") == 1; }));
  EXPECT_TRUE(
      log.has(lvl::info, "Connecting to pattern WebSocket: " + server_.ws_url("/api/ws/patterns")));
  EXPECT_TRUE(log.has(lvl::info, "Pattern WebSocket connected (status: 101 Switching Protocols)"));
  // The feed was started with nullopt, and the server must then see no key at all, which it
  // reports as null.
  EXPECT_TRUE(server_.control("GET", "/_control/patterns")["connections"][0]["api_key"].is_null());

  const json sent = server_.control(
      "POST", "/_control/patterns/emit",
      {{"symbol", "QRVL"}, {"omit", {"stop_loss", "target", "timeframe", "notes"}}});
  ASSERT_TRUE(eventually([&] { return count("new-pattern") == 1; }));
  const json payload = h().events->named("new-pattern")[0].payload;
  json expected = json::parse(sent["messages"][0].get<std::string>())["data"];
  for (const char* k : {"stop_loss", "target", "timeframe", "notes"}) expected[k] = nullptr;
  EXPECT_EQ(payload, expected);
  // The record has eleven members, and the four omitted ones are still written, as nulls, so the
  // page finds the same members in each pattern.
  EXPECT_EQ(payload.size(), 11u);
  EXPECT_EQ(h().events->named("new-pattern")[0].text,
            ostrane_core::dump_json(to_json(*read_pattern_alert(expected))));
  // rfind with position 0 can match only at the start of the text, so this checks that symbol and
  // pattern_type come first. The parsed payload couldn't show that, as nlohmann::json sorts the
  // members of an object.
  EXPECT_EQ(
      h().events->named("new-pattern")[0].text.rfind(R"({"symbol":"QRVL","pattern_type":)", 0), 0u);
  EXPECT_TRUE(
      log.has(lvl::debug, "Received pattern: QRVL " + expected["pattern_type"].get<std::string>()));

  // Unlike the four members left out above, tier is required, so this pattern is refused with a
  // warning.
  server_.control("POST", "/_control/patterns/emit", {{"omit", {"tier"}}});
  ASSERT_TRUE(eventually(
      [&] { return !log.starting_with(lvl::warn, "Failed to parse pattern message: ").empty(); }));
  server_.control("POST", "/_control/patterns/emit");
  // The good pattern was sent after the broken one on the same connection, so its arrival as
  // number 2 shows that the broken one was skipped and the feed went on.
  ASSERT_TRUE(eventually([&] { return count("new-pattern") == 2; }));
  EXPECT_EQ(log.starting_with(lvl::warn, "").size(), 1u);
  // The pattern feed reports under its own event names and must not touch the news indicator.
  EXPECT_EQ(count("news-connection-status"), 0u);

  h().shutdown->set();
  ASSERT_TRUE(h().stopped_within(5s));
  EXPECT_TRUE(log.has(lvl::info, "Pattern consumer shutting down"));
}

TEST_F(SideFeedTest, ServerCloseLeadsToAPauseAndANewAttempt) {
  ASSERT_TRUE(server_.ok());
  server_.control("POST", "/_control/news/on-connect",
                  {{"close", {{"code", 1000}, {"reason", "bye"}}}});
  start_news(delay(700ms));
  // At least three, not exactly three, as further changes may arrive between this look and the
  // next.
  ASSERT_TRUE(eventually([&] { return statuses().size() >= 3; }));
  const auto events = h().events->named("news-connection-status");
  EXPECT_EQ(statuses()[0], true);
  EXPECT_EQ(statuses()[1], false);
  EXPECT_EQ(statuses()[2], true);
  // Measured from the loss to the next connection. The pause is 700 ms; the 100 ms of slack allows
  // for the loss being reported a little apart from the start of the pause.
  EXPECT_GE(events[2].at - events[1].at, 600ms);
  EXPECT_TRUE(
      news_log_.has(lvl::info, "News WebSocket closed by server: code 1000, reason \"bye\""))
      << news_log_.dump();
  EXPECT_TRUE(news_log_.has(lvl::info, "Reconnecting to news WebSocket..."));
}

TEST_F(SideFeedTest, FailuresAreLoggedAndRetried) {
  ASSERT_TRUE(server_.ok());
  // With a count of 1 just the first handshake is refused, so the retry after 200 ms gets through
  // and the history starts with false, true.
  server_.control("POST", "/_control/news/refuse", {{"status", 401}, {"count", 1}});
  start_news(delay(200ms));
  ASSERT_TRUE(eventually([&] { return statuses().size() >= 2; }));
  EXPECT_EQ(statuses()[0], false);
  EXPECT_EQ(statuses()[1], true);
  EXPECT_TRUE(news_log_.has(
      lvl::err,
      "Failed to connect to news WebSocket: WebSocket handshake failed: HTTP 401 Unauthorized"))
      << news_log_.dump();
  // The window says why, before the badge turns red.
  {
    // One snapshot of the events of every name, since the check below compares positions across
    // two names.
    const auto all = h().events->events();
    auto down = std::find_if(all.begin(), all.end(), [](auto& e) { return e.name == "feed-down"; });
    ASSERT_NE(down, all.end());
    EXPECT_EQ(down->text,
              R"({"feed":"news","reason":"WebSocket handshake failed: HTTP 401 Unauthorized"})");
    auto status = std::find_if(all.begin(), all.end(),
                               [](auto& e) { return e.name == "news-connection-status"; });
    // Distances from the same begin() are positions in order of arrival, so the smaller one came
    // first.
    EXPECT_LT(down - all.begin(), status - all.begin());
  }

  // The socket goes away without a closing frame.
  server_.control("POST", "/_control/news/drop");
  ASSERT_TRUE(eventually([&] { return statuses().size() >= 4; }));
  EXPECT_EQ(statuses()[2], false);
  EXPECT_EQ(statuses()[3], true);
  // A socket that vanishes can show up as the end of the stream or as a read error, so either line
  // is accepted.
  const bool ended = news_log_.has(lvl::info, "News WebSocket stream ended");
  const bool errored = !news_log_.starting_with(lvl::err, "News WebSocket error: ").empty();
  EXPECT_TRUE(ended || errored) << news_log_.dump();
  // One for the refused handshake and one for the dropped socket; the successful connections add
  // none.
  EXPECT_EQ(h().events->named("feed-down").size(), 2u);
}

TEST_F(SideFeedTest, ReconfigurationWhileWaitingConnectsAtOnce) {
  ASSERT_TRUE(server_.ok());
  // The attempt on port 1 is expected to fail quickly. With a pause of 60 s, a second status
  // within the 8 s allowed below can come only from the queued configuration.
  h().start(Feed::news, "ws://127.0.0.1:1/api/ws/news", std::nullopt, delay(60s));
  ASSERT_TRUE(eventually([&] { return statuses().size() == 1; }));
  EXPECT_FALSE(news_log_.starting_with(lvl::err, "Failed to connect to news WebSocket: ").empty());

  // Taken before the send, so the measured time includes the handover to the feed.
  const auto asked = Clock::now();
  ASSERT_TRUE(h().queue->try_send(
      WsReconnectConfig{server_.ws_url("/api/ws/news"), OSTRANE_MARKER_KEY "-second"}));
  ASSERT_TRUE(eventually([&] { return statuses().size() == 2; }, 8s));
  EXPECT_EQ(statuses()[1], true);
  EXPECT_LT(h().events->named("news-connection-status")[1].at - asked, 5s);
  EXPECT_TRUE(
      news_log_.has(lvl::info, "News consumer: reconnect with new config (skipping delay)"));
  EXPECT_TRUE(
      news_log_.has(lvl::info, "Connecting to news WebSocket: " + server_.ws_url("/api/ws/news")));
  // The failed attempt went to another port, so the first connection this server knows is already
  // the one with the new key.
  EXPECT_EQ(news()["connections"][0]["api_key"], OSTRANE_MARKER_KEY "-second");
}

TEST_F(SideFeedTest, ReconfigurationWhileConnectedClosesThenWaits) {
  ASSERT_TRUE(server_.ok());
  connect_news(delay(1s));
  ASSERT_TRUE(h().queue->try_send(
      WsReconnectConfig{server_.ws_url("/api/ws/news"), OSTRANE_MARKER_KEY "-second"}));
  ASSERT_TRUE(eventually([&] { return statuses().size() == 3; }));
  EXPECT_EQ(statuses(), (std::vector<bool>{true, false, true}));
  const auto events = h().events->named("news-connection-status");
  // Here the configuration does not skip the pause: of the 1 s pause at least 900 ms must pass
  // between the loss and the new connection.
  EXPECT_GE(events[2].at - events[1].at, 900ms);
  EXPECT_TRUE(news_log_.has(lvl::info, "News consumer: reconnect requested with new config"));

  const json c = news();
  ASSERT_EQ(c["connections"].size(), 2u);
  // The feed took leave with a closing frame instead of just dropping the socket, and the frame
  // carried no code, which the server reports as null.
  EXPECT_EQ(c["connections"][0]["close"]["frame_received"], true);
  EXPECT_TRUE(c["connections"][0]["close"]["code"].is_null());
  EXPECT_EQ(c["connections"][1]["api_key"], OSTRANE_MARKER_KEY "-second");

  // A queue whose senders are gone is no longer waited on; the feed keeps working.
  h().queue->close();
  server_.control("POST", "/_control/news/emit");
  ASSERT_TRUE(eventually([&] { return count("new-news") == 1; }));
}

// A reconnect after resume or a network change connects again at once; every other
// configuration that ends a connection keeps the pause before the next one, and so does
// the next loss after a reconnect at once.
TEST_F(SideFeedTest, OnlyAReconnectAtOnceSkipsThePause) {
  ASSERT_TRUE(server_.ok());
  for (const bool skip_pause : {true, false}) {
    SCOPED_TRACE(skip_pause ? "at once" : "ordinary");
    // Each round gets a new feed with an empty event history, while server_ and its counters carry
    // on from the round before.
    harness_ = std::make_unique<FeedHarness>();
    connect_news(delay(60s));
    // The server's total runs across both rounds. The first round starts at 1 and ends at 2, so
    // its second round starts at 3; hence the comparisons with before instead of fixed numbers.
    const int before = news()["total_connections"];
    WsReconnectConfig config{server_.ws_url("/api/ws/news"), OSTRANE_MARKER_KEY "-second"};
    config.skip_pause = skip_pause;
    ASSERT_TRUE(h().queue->try_send(std::move(config)));
    ASSERT_TRUE(eventually([&] { return statuses().size() >= 2; }));
    if (!skip_pause) {
      // That nothing happens can only be shown by waiting. One second is far below the 60 s pause,
      // so a new connection in that time would mean the pause was skipped.
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(statuses(), (std::vector<bool>{true, false}));
      EXPECT_EQ(news()["total_connections"], before);
      continue;
    }
    // Far sooner than the 60 s pause.
    ASSERT_TRUE(eventually([&] { return statuses().size() == 3; })) << news_log_.dump();
    EXPECT_EQ(statuses(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(news()["total_connections"], before + 1);
    EXPECT_EQ(news()["connections"].back()["api_key"], OSTRANE_MARKER_KEY "-second");
    EXPECT_TRUE(
        news_log_.has(lvl::info, "News consumer: reconnect with new config (skipping delay)"));

    // The request to skip the pause must be used up by one reconnect. After this drop the feed has
    // to sit out the 60 s again, so the total stays at before + 1.
    server_.control("POST", "/_control/news/drop");
    ASSERT_TRUE(eventually([&] { return statuses().size() == 4; }));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(statuses(), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(news()["total_connections"], before + 1);
  }
}

// After resume the old connection is presumed dead: a server that no longer reads (so
// never answers a closing frame) must not hold the new connection back for the closing
// handshake's 5 s.
TEST_F(SideFeedTest, AReconnectAtOnceDropsAConnectionWhosePeerStoppedAnswering) {
  ASSERT_TRUE(server_.ok());
  connect_news(delay(60s));
  server_.control("POST", "/_control/news/pause");
  // Address and key are the ones already in use, so the reconnect must come from the request
  // itself and not from a difference in the configuration.
  WsReconnectConfig config{server_.ws_url("/api/ws/news"), kKey};
  config.skip_pause = true;
  const auto asked = Clock::now();
  ASSERT_TRUE(h().queue->try_send(std::move(config)));
  ASSERT_TRUE(eventually([&] { return statuses().size() == 3; })) << news_log_.dump();
  EXPECT_EQ(statuses(), (std::vector<bool>{true, false, true}));
  const auto back = h().events->named("news-connection-status")[2].at;
  // Half of the closing handshake's 5 s, so a feed that waited for the silent peer can't pass.
  EXPECT_LT(back - asked, 2500ms) << "waited for the closing handshake";
}

TEST_F(SideFeedTest, ShutdownWhileConnectedSendsACloseFrameAndNoStatus) {
  ASSERT_TRUE(server_.ok());
  connect_news();
  h().shutdown->set();
  ASSERT_TRUE(h().stopped_within(5s));
  // The feed's task can end before the server has handled the closing frame, so wait for the
  // server's side before reading it.
  wait_news("closed=1");
  const json close = news()["connections"][0]["close"];
  EXPECT_EQ(close["frame_received"], true);
  EXPECT_TRUE(close["code"].is_null());
  // A shutdown is not a loss: no false follows, and the flag below keeps its last value.
  EXPECT_EQ(statuses(), std::vector<bool>{true});
  EXPECT_TRUE(h().flag->get());
  EXPECT_TRUE(news_log_.has(lvl::info, "News consumer shutting down"));
}

TEST_F(SideFeedTest, ShutdownWhileWaitingEndsAtTheNextCheck) {
  ASSERT_TRUE(server_.ok());
  h().start(Feed::news, "ws://127.0.0.1:1/api/ws/news", std::nullopt, delay(60s));
  ASSERT_TRUE(eventually([&] { return statuses().size() == 1; }));
  h().shutdown->set();
  // Five seconds against a pause of 60 s: the feed must notice the signal during the pause, not
  // after it.
  ASSERT_TRUE(h().stopped_within(5s));
  // This wording differs from the line logged when a connected feed shuts down, so it also shows
  // that the feed ended from its pause.
  EXPECT_TRUE(news_log_.has(lvl::info, "News consumer shutdown requested"));
  EXPECT_EQ(statuses(), std::vector<bool>{false});
}

TEST_F(SideFeedTest, SecureFeedTrustsTheGivenAuthority) {
  // The certificate is made out to localhost, which is why the addresses below use that name and
  // not 127.0.0.1.
  const auto certs = ostrane_test::make_test_certificates("DNS:localhost");
  const auto dir = std::filesystem::path(OSTRANE_BINARY_DIR) / "side_feed_test_tls";
  ostrane_test::write_server_files(certs, dir);
  // A second server beside the fixture's plain one. It ends with the test body, before TearDown
  // stops harness_, so the first feed may still lose its connection after the last check.
  TestServer tls_server(
      {"--cert", (dir / "cert.pem").string(), "--key", (dir / "key.pem").string()});
  ASSERT_TRUE(tls_server.ok());

  auto options = delay(200ms);
  options.ssl_context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  // The authority goes into this context alone, so the second feed below, which is given no
  // context, doesn't know it.
  options.ssl_context->add_certificate_authority(asio::buffer(certs.ca_cert_pem));
  h().start(Feed::news, "wss://localhost:" + std::to_string(tls_server.port()) + "/api/ws/news",
            kKey, options);
  ASSERT_TRUE(eventually([&] { return statuses().size() == 1; }));
  EXPECT_EQ(statuses(), std::vector<bool>{true});

  // Without that authority the system's roots refuse the server.
  FeedHarness untrusted;
  // The long pause keeps this feed to a single attempt, so exactly one status is there to be
  // checked.
  untrusted.start(Feed::news,
                  "wss://localhost:" + std::to_string(tls_server.port()) + "/api/ws/news",
                  std::nullopt, delay(60s));
  ASSERT_TRUE(
      eventually([&] { return untrusted.events->named("news-connection-status").size() == 1; }));
  EXPECT_EQ(untrusted.events->named("news-connection-status")[0].payload, false);
  EXPECT_FALSE(
      news_log_
          .starting_with(lvl::err, "Failed to connect to news WebSocket: TLS handshake failed: ")
          .empty())
      << news_log_.dump();
}

// The double's names of one feed.
struct FeedNames {
  Feed feed;
  // Without a slash at the end, as the tests append "/emit", "/hold" and the like.
  const char* control;  // "/_control/news"
  const char* path;
  const char* item_event;
  const char* status_event;
};
constexpr FeedNames kFeeds[] = {
    {Feed::news, "/_control/news", "/api/ws/news", "new-news", "news-connection-status"},
    {Feed::pattern, "/_control/patterns", "/api/ws/patterns", "new-pattern",
     "pattern-connection-status"},
};

// Sends one configuration from a thread of its own; the future is ready once the send
// has returned.
class Sender {
 public:
  Sender(QueuePtr<WsReconnectConfig> queue, WsReconnectConfig config)
      : queue_(std::move(queue)), config_(std::move(config)) {
    // The send is spawned before the thread starts, so run() finds work and needs no guard; it
    // returns once the send is done. The coroutine works on queue_ and config_, which therefore
    // have to be members that outlive it.
    done_ = asio::co_spawn(io_, ostrane_core::send_owned(*queue_, config_), asio::use_future);
    thread_ = std::thread([this] { io_.run(); });
  }
  // Joins until the send has finished, so a Sender may only be destroyed once the queue can take
  // its configuration; otherwise this blocks.
  ~Sender() { thread_.join(); }
  bool returned_within(Clock::duration d) { return done_.wait_for(d) == std::future_status::ready; }

 private:
  asio::io_context io_;
  QueuePtr<WsReconnectConfig> queue_;
  WsReconnectConfig config_;
  std::future<boost::system::error_code> done_;
  std::thread thread_;
};

// The settings dialog must never wait for a feed's next round: a new configuration sent
// while the feed is connecting (here to a handshake the server holds) is held for it at
// once, also after the feed's earlier waits on its queue lost their races.
TEST_F(SideFeedTest, ReconfigurationSentWhileConnectingReturnsAtOnce) {
  ASSERT_TRUE(server_.ok());
  for (const FeedNames& f : kFeeds) {
    SCOPED_TRACE(f.path);
    harness_ = std::make_unique<FeedHarness>();
    const std::string control = f.control;
    SideFeedOptions options = delay(100ms);
    // Long enough that the feed doesn't give up the held handshake by itself while the test looks
    // at it.
    options.connect_timeout = 60s;
    h().start(f.feed, server_.ws_url(f.path), std::nullopt, options);
    ASSERT_TRUE(eventually([&] { return count(f.status_event) == 1; }));
    // A frame wins the feed's wait, then the pause's timer does.
    server_.control("POST", control + "/emit");
    ASSERT_TRUE(eventually([&] { return count(f.item_event) == 1; }));
    // The hold must be in place before the drop below, or the feed could reconnect before the
    // server starts holding. It applies to the next handshake only.
    server_.control("POST", control + "/hold", {{"count", 1}});
    server_.control("POST", control + "/drop");
    // From here on the feed is known to be in the middle of connecting, which is the state under
    // test.
    ASSERT_EQ(server_.control("GET", control + "/wait?timeout_ms=10000&held=1")["held"], 1);

    {
      Sender sender(h().queue,
                    WsReconnectConfig{server_.ws_url(f.path), OSTRANE_MARKER_KEY "-next"});
      EXPECT_TRUE(sender.returned_within(5s));
      // Read after the send returned: the handshake is still held, so the send can't have waited
      // for the feed's next round.
      EXPECT_EQ(server_.control("GET", control)["held_handshakes"].size(), 1u)
          << "the feed is still connecting";
      // Inside the block on purpose: if the send were still waiting, the release lets the feed go
      // on and take it, so that the Sender's join can end.
      server_.control("POST", control + "/release");
    }
    // Once the held attempt has failed the feed takes the configuration.
    ASSERT_TRUE(eventually([&] {
      const json c = server_.control("GET", control);
      return c["open_connections"] == 1 && c["connections"].back()["api_key"] == OSTRANE_MARKER_KEY
                                               "-next";
    }));
  }
}

// Leaving a connection while frames flow releases it: many reconfigurations under a
// steady feed leave exactly one open connection on the server.
TEST_F(SideFeedTest, ReconfigurationsUnderAFlowingFeedLeaveOneConnection) {
  ASSERT_TRUE(server_.ok());
  // A short pause keeps the fifteen rounds quick.
  connect_news(delay(10ms));
  const std::string url = server_.ws_url("/api/ws/news");
  constexpr int kRounds = 15;
  for (int i = 0; i < kRounds; ++i) {
    // The 300 articles are still on their way when the configuration arrives, so the feed has to
    // leave a connection with frames in flight.
    server_.control("POST", "/_control/news/emit", {{"count", 300}, {"return_messages", false}});
    Sender sender(h().queue, WsReconnectConfig{url, OSTRANE_MARKER_KEY "-" + std::to_string(i)});
    ASSERT_TRUE(sender.returned_within(10s));
    ASSERT_TRUE(eventually(
        [&] {
          // The first connection makes the total 1, so round 0 must bring it to 2 and round 14 to
          // 16.
          return server_.control("GET", "/_control/news?received=0")["total_connections"] == i + 2;
        },
        15s))
        << i;
  }
  // Old connections may take a moment to close, so the server waits up to 15 s for the number of
  // open ones to reach 1.
  const json open = server_.control("GET", "/_control/news/wait?timeout_ms=15000&open=1");
  EXPECT_EQ(open["open"], 1) << open.dump();
  // Fifteen rounds and the first connection make 16: no configuration was lost and none caused a
  // second reconnect.
  EXPECT_EQ(open["total"], kRounds + 1);
}

// Shutting down while frames flow leaves nothing behind: once the feed has ended, its
// io_context runs out of work. A reader left waiting to hand over a frame would keep its
// task, and the connection it holds, for ever.
TEST_F(SideFeedTest, ShutdownUnderAFlowingFeedLeavesNoTaskBehind) {
  ASSERT_TRUE(server_.ok());
  for (const FeedNames& f : kFeeds) {
    // Whether a frame is being handed over at the moment of shutdown depends on timing, so each
    // feed gets three tries.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(f.path) + " round " + std::to_string(round));
      asio::io_context ioc;  // no work guard: run() returns once nothing is pending
      auto events = std::make_shared<TimedSink>();
      auto shutdown = std::make_shared<ostrane_core::ShutdownSignal>();
      auto flag = std::make_shared<SharedFlag>();
      auto queue = ostrane_core::make_queue<WsReconnectConfig>(ioc.get_executor(), 1);
      const std::string url = server_.ws_url(f.path);
      auto task = f.feed == Feed::news ? start_news_consumer(events, url, std::nullopt, shutdown,
                                                             flag, queue, delay(60s))
                                       : start_pattern_consumer(events, url, std::nullopt, shutdown,
                                                                flag, queue, delay(60s));
      // Spawned before the runner starts; with no work guard, run() would otherwise return at once
      // and the test would prove nothing.
      auto ended = asio::co_spawn(ioc, std::move(task), asio::use_future);
      std::promise<void> ran_out;
      auto out_of_work = ran_out.get_future();
      // The thread uses ioc and ran_out by reference, so it must be joined before they go out of
      // scope.
      std::thread runner([&] {
        ioc.run();
        ran_out.set_value();
      });

      // Kept in a variable and asserted after the join: an ASSERT that returned here would destroy
      // a running std::thread, which ends the program.
      const bool connected = eventually([&] { return events->named(f.status_event).size() == 1; });
      if (connected) {
        server_.control("POST", std::string(f.control) + "/emit",
                        {{"count", 3000}, {"return_messages", false}});
        // Twenty of the 3000 items are enough to know that frames are flowing, with most of them
        // still to come. The result is ignored, as the shutdown has to follow either way.
        eventually([&] { return events->named(f.item_event).size() >= 20; });
      }
      shutdown->set();
      const bool task_ended = ended.wait_for(10s) == std::future_status::ready;
      const bool drained = out_of_work.wait_for(10s) == std::future_status::ready;
      // Only when work is left over does run() need to be stopped so that the join can return.
      // drained was recorded before, so the stop can't turn a failure into a pass.
      if (!drained) ioc.stop();
      runner.join();
      ASSERT_TRUE(connected);
      ASSERT_TRUE(task_ended);
      ASSERT_TRUE(drained) << "work left on the io_context after the feed ended";
    }
  }
}

}  // namespace
}  // namespace ostrane_gui
