// Recovery of alerts missed while the alert feed was down, end to end below the page: the
// real WebSocket consumer, the supervisor, the store, the cache writer and the history
// query against the alert-server double. Alerts "in the gap" are sent to nobody, so they
// exist only in the double's history.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "../../ostrane-core/tests/support/test_server.hpp"
#include "alerts/alert_cache.hpp"
#include "alerts/alert_store.hpp"
#include "alerts/alert_supervisor.hpp"
#include "ostrane_core/log.hpp"
#include "queries/queries.hpp"

namespace ostrane_gui {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using ostrane_core::AlertIdentity;
using ostrane_core::AlertRow;
using ostrane_core::ShutdownSignal;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class LogLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

AlertIdentity identity_of(const json& alert) {
  auto row = ostrane_core::read_alert_row(alert);
  EXPECT_TRUE(row.ok()) << alert.dump();
  return row.ok() ? ostrane_core::alert_identity(*row) : AlertIdentity{};
}

// The alerts in the messages an emit returned.
std::set<AlertIdentity> identities_of_messages(const json& emitted) {
  std::set<AlertIdentity> out;
  for (const auto& text : emitted.at("messages"))
    out.insert(identity_of(json::parse(text.get<std::string>()).at("data")));
  return out;
}

std::vector<AlertRow> rows_of_messages(const json& emitted) {
  std::vector<AlertRow> out;
  for (const auto& text : emitted.at("messages"))
    out.push_back(
        ostrane_core::read_alert_row(json::parse(text.get<std::string>()).at("data")).value());
  return out;
}

// The supervisor with the program's WebSocket consumer and history query, a cache writer
// with a short delay, on a runtime of two threads.
class Feed {
 public:
  Feed(const ostrane_test::TestServer& server, const std::vector<AlertRow>& cached) {
    auto value = built_in_settings();
    value.audio_alerts = false;
    value.min_tier = "C";
    value.max_alerts = 1000;
    value.api_url = server.http_url("");
    settings = std::make_shared<SharedSettings>(value);
    for (const auto& row : cached) alerts->rows.emplace_back(row);
    char tmpl[] = "/tmp/alert_recovery_test.XXXXXX";
    dir = ::mkdtemp(tmpl);
    ostrane_core::logger("ostrane_gui::alert_supervisor")->sinks().push_back(log);

    ConsumerFactories factories = default_consumer_factories();
    factories.recent_alerts = [s = settings](std::uint64_t limit) {
      return fetch_recent_alert_rows(s, static_cast<std::int64_t>(limit));
    };
    config = ReconnectConfig{server.ws_url("/api/ws/alerts"), std::nullopt, "ws", ""};
    asio::co_spawn(io,
                   start_consumer(io.get_executor(), sink, config, shutdown, reconnect, alerts,
                                  settings, notify, connected, std::move(factories)),
                   [this](std::exception_ptr e) {
                     threw = e != nullptr;
                     ended = true;
                   });
    asio::co_spawn(io, start_cache_writer(alerts, cache(), notify, shutdown, {.delay = 50ms}),
                   asio::detached);
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Feed() {
    shutdown->set();
    EXPECT_TRUE(wait_for([&] { return ended.load(); }, 15s));
    EXPECT_FALSE(threw.load());
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    ostrane_core::logger("ostrane_gui::alert_supervisor")->sinks().pop_back();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path cache() const { return dir / "alert_cache.json"; }

  long count(const std::string& name) const { return static_cast<long>(sink->named(name).size()); }
  bool wait_connected(long connects_before) {
    return wait_for(
        [&] {
          long n = 0;
          for (const auto& e : sink->named("connection-status"))
            n += e.payload.value("connected", false);
          return n > connects_before && connected->get();
        },
        20s);
  }
  long connects() const {
    long n = 0;
    for (const auto& e : sink->named("connection-status")) n += e.payload.value("connected", false);
    return n;
  }
  // Every alert the list holds, once per identity (a second row would be a duplicate).
  std::multiset<AlertIdentity> listed() {
    std::multiset<AlertIdentity> out;
    for (const auto& a : alerts_newest_first(*alerts)) out.insert(identity_of(json(a)));
    return out;
  }
  // As reconnect_after_system_event does.
  void restart() {
    asio::co_spawn(
        io,
        [q = reconnect, c = config]() mutable -> asio::awaitable<void> {
          co_await ostrane_core::send_owned(*q, c);
        },
        asio::detached);
  }

  asio::io_context io{2};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<LogLines> log = std::make_shared<LogLines>();
  std::shared_ptr<ShutdownSignal> shutdown = std::make_shared<ShutdownSignal>();
  QueuePtr<ReconnectConfig> reconnect =
      ostrane_core::make_queue<ReconnectConfig>(io.get_executor(), 1);
  std::shared_ptr<AlertList> alerts = std::make_shared<AlertList>();
  std::shared_ptr<SharedSettings> settings;
  std::shared_ptr<ostrane_core::Notify> notify =
      std::make_shared<ostrane_core::Notify>(io.get_executor());
  std::shared_ptr<SharedFlag> connected = std::make_shared<SharedFlag>();
  ReconnectConfig config;
  std::filesystem::path dir;
  std::atomic<bool> ended{false};
  std::atomic<bool> threw{false};
  std::vector<std::thread> threads;
};

enum class Interruption { kDrop, kClose, kResume, kStatusWhileConnected, kStartUp };

struct Case {
  const char* name;
  Interruption how;
  // The double's clock behind the local one, for every alert the test has it stamp: a cut
  // on the local clock would miss the gap. (Less than the minute by which the double's
  // own start-up history ends before now, which must stay older than the live alerts.)
  long server_behind_ms = 0;
  // Live alerts written with this UTC offset; the history has them in UTC.
  int live_offset_minutes = 0;
  // The page clears the list while the history is being fetched.
  bool clear_during_fetch = false;
};

const Case kCases[] = {
    {"drop", Interruption::kDrop},
    {"server_close", Interruption::kClose},
    {"resume", Interruption::kResume},
    {"status_while_connected", Interruption::kStatusWhileConnected},
    {"server_clock_behind", Interruption::kDrop, 30'000},
    {"live_rows_with_offset", Interruption::kDrop, 0, -300},
    {"clear_during_fetch", Interruption::kDrop, 0, 0, true},
    {"startup_history_failed", Interruption::kStartUp},
};

class Recovery : public ::testing::TestWithParam<Case> {};

TEST_P(Recovery, MissedAlertsComeBackOnceAndNothingElse) {
  const Case& c = GetParam();
  ostrane_test::TestServer server;
  ASSERT_TRUE(server.ok());
  const auto now_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() -
           c.server_behind_ms;
  };
  // Alerts sent to nobody: they exist only in the history.
  const auto emit_missed = [&](int count, long time_ms) {
    return server.control("POST", "/_control/alerts/emit",
                          {{"count", count}, {"conn", 999999}, {"time_ms", time_ms}});
  };

  std::vector<AlertRow> cached;
  std::set<AlertIdentity> expected;  // what the recovery must bring
  json startup_missed;
  if (c.how == Interruption::kStartUp) {
    // The last run cached three alerts (the page's own start-up fetch failed this time);
    // two more came while the program was not running.
    cached = rows_of_messages(emit_missed(3, now_ms() - 2000));
    startup_missed = emit_missed(2, now_ms());
    expected = identities_of_messages(startup_missed);
  }

  Feed feed(server, cached);
  ASSERT_TRUE(feed.wait_connected(0));
  // The first connection recovers from the newest cached alert (before the live ones
  // below, which would otherwise be in the history it fetches too).
  if (c.how == Interruption::kStartUp)
    ASSERT_TRUE(wait_for([&] { return feed.count("alerts-recovered") >= 1; }, 15s));

  // Live alerts reach the list first.
  json live_body = {{"count", 3}, {"time_ms", now_ms()}};
  if (c.live_offset_minutes != 0) live_body["offset_minutes"] = c.live_offset_minutes;
  auto live = server.control("POST", "/_control/alerts/emit", live_body);
  ASSERT_EQ(live.value("connections", 0), 1);
  const long live_time = now_ms();
  ASSERT_TRUE(wait_for([&] { return feed.count("new-alert") >= 3; }, 10s));

  if (c.clear_during_fetch)
    server.control("POST", "/_control/http/rule",
                   {{"path", "/api/alerts/recent"}, {"delay_ms", 1500}});

  const long connects = feed.connects();
  switch (c.how) {
    case Interruption::kDrop:
    case Interruption::kClose: {
      if (c.how == Interruption::kDrop)
        server.control("POST", "/_control/alerts/drop");
      else
        server.control("POST", "/_control/alerts/close",
                       {{"code", 1001}, {"reason", "going away"}});
      ASSERT_TRUE(wait_for([&] { return !feed.connected->get(); }, 10s));
      auto gap = emit_missed(4, live_time + 500);
      expected = identities_of_messages(gap);
      // Stamped a minute before the newest live alert: later than the slack allows, so
      // it is not taken for a missed one.
      emit_missed(1, live_time - 60'000);
      break;
    }
    case Interruption::kResume: {
      auto gap = emit_missed(4, live_time + 500);
      expected = identities_of_messages(gap);
      feed.restart();
      break;
    }
    case Interruption::kStatusWhileConnected:
      emit_missed(2, live_time + 500);  // not to be fetched: nothing was interrupted
      server.control("POST", "/_control/alerts/status", {{"connected", true}});
      break;
    case Interruption::kStartUp:
      break;
  }

  if (c.how == Interruption::kStatusWhileConnected) {
    ASSERT_TRUE(wait_for([&] { return feed.connects() > connects; }, 5s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(feed.count("alerts-recovered"), 0);
    auto requests = server.control("GET", "/_control/http/requests?path=%2Fapi%2Falerts%2Frecent");
    EXPECT_EQ(requests["requests"].size(), 0u) << "history fetched without an interruption";
    EXPECT_EQ(feed.listed().size(), 3u);
    return;
  }

  if (c.how != Interruption::kStartUp) ASSERT_TRUE(feed.wait_connected(connects));
  if (c.clear_during_fetch) {
    server.control("GET", "/_control/http/wait?path=%2Fapi%2Falerts%2Frecent&count=1");
    // Cleared at a moment after the live alerts and before the gap's: the live ones stay
    // cleared, the gap's still come.
    clear_alert_list(
        *feed.alerts, feed.cache(),
        std::chrono::system_clock::time_point(std::chrono::milliseconds(live_time + 250)));
  }
  ASSERT_TRUE(wait_for([&] { return feed.count("alerts-recovered") >= 1; }, 15s));
  std::this_thread::sleep_for(300ms);  // a second recovery would come now

  const auto events = feed.sink->named("alerts-recovered");
  ASSERT_EQ(events.size(), 1u);
  const json& recovered = events[0].payload;
  EXPECT_TRUE(recovered["error"].is_null()) << recovered.dump();
  EXPECT_GE(recovered["fetched"].get<long>(), static_cast<long>(expected.size()));
  std::set<AlertIdentity> got;
  std::uint64_t previous_seq = UINT64_MAX;
  for (const auto& row : recovered["rows"]) {
    got.insert(identity_of(row));
    EXPECT_FALSE(row.contains("received_at"));
    EXPECT_LT(row["seq"].get<std::uint64_t>(), previous_seq) << "newest first";
    previous_seq = row["seq"].get<std::uint64_t>();
  }
  EXPECT_EQ(got, expected);
  EXPECT_LE(recovered["from"].get<std::string>(), recovered["to"].get<std::string>());

  // The list holds every alert once: the live ones (unless cleared), the cached ones
  // and the recovered ones, whatever offset the live rows were written with.
  const auto listed = feed.listed();
  std::set<AlertIdentity> want = expected;
  if (!c.clear_during_fetch) want.merge(identities_of_messages(live));
  for (const auto& row : cached) want.insert(ostrane_core::alert_identity(row));
  EXPECT_EQ(std::set<AlertIdentity>(listed.begin(), listed.end()), want);
  EXPECT_EQ(listed.size(), want.size()) << "an alert is listed twice";

  const std::string line = "Recovered " + std::to_string(expected.size()) + " missed alerts from " +
                           recovered["fetched"].dump() + " fetched";
  const auto lines = feed.log->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;

  // A restart finds the recovered alerts in the cache.
  ASSERT_TRUE(wait_for(
      [&] {
        std::set<AlertIdentity> in_cache;
        for (const auto& row : load_alert_cache(feed.cache()))
          in_cache.insert(ostrane_core::alert_identity(row));
        return std::includes(in_cache.begin(), in_cache.end(), expected.begin(), expected.end());
      },
      5s))
      << "recovered alerts are not in the cache";
}

INSTANTIATE_TEST_SUITE_P(Cases, Recovery, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrane_gui
