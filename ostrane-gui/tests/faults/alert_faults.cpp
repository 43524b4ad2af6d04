// Faults of the alert server, injected through the alert-server double, against the
// program's own feed below the page: the real consumers (WebSocket, QUIC) with their
// real 5 s retry and 10 s connect bound, the supervisor and the store, on a two-thread
// runtime. "Reaches the page" is one "new-alert" event; every alert the double sends to
// a connected client must give exactly one, unless the minimum tier filter ("B" here)
// drops it. Each case is its own ctest test (faults.cmake), so the long ones overlap.

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "../../../ostrane-core/tests/support/log_capture.hpp"
#include "../../../ostrane-core/tests/support/quic_test_server.hpp"
#include "alerts/alert_supervisor.hpp"
#include "ostrane_core/quic_consumer.hpp"

namespace ostrane_gui {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using ostrane_core::ShutdownSignal;
using ostrane_core::Status;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// What the page would get: counts of "new-alert" (in all and per symbol) and the
// connection states with the time each was reported.
class PageSink : public EventSink {
 public:
  struct StatusChange {
    Clock::time_point at;
    bool connected;
  };
  long alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
  }
  std::map<std::string, long> by_symbol() const {
    std::lock_guard lock(mutex_);
    return by_symbol_;
  }
  std::vector<StatusChange> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  long connects() const {
    long n = 0;
    for (const auto& s : statuses()) n += s.connected;
    return n;
  }
  long disconnects() const {
    long n = 0;
    for (const auto& s : statuses()) n += !s.connected;
    return n;
  }

 private:
  void deliver(const std::string& name, JsonText text) override {
    const json payload = json::parse(text.text, nullptr, false);
    std::lock_guard lock(mutex_);
    if (name == "new-alert") {
      ++alerts_;
      ++by_symbol_[payload.value("symbol", std::string{})];
    } else if (name == "connection-status") {
      statuses_.push_back({Clock::now(), payload.value("connected", false)});
    }
  }

  mutable std::mutex mutex_;
  long alerts_ = 0;
  std::map<std::string, long> by_symbol_;
  std::vector<StatusChange> statuses_;
};

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The supervisor with the program's consumers on a runtime of two threads.
class Feed {
 public:
  explicit Feed(ReconnectConfig initial, ConsumerFactories factories) {
    auto value = built_in_settings();
    value.audio_alerts = false;
    value.min_tier = "B";
    value.max_alerts = 1000;
    settings = std::make_shared<SharedSettings>(value);
    asio::co_spawn(io,
                   start_consumer(io.get_executor(), sink, std::move(initial), shutdown, reconnect,
                                  alerts, settings, notify, connected, std::move(factories)),
                   [this](std::exception_ptr e) {
                     threw = e != nullptr;
                     ended = true;
                   });
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Feed() {
    shutdown->set();
    EXPECT_TRUE(wait_for([&] { return ended.load(); }, 15s)) << "the supervisor did not stop";
    EXPECT_FALSE(threw.load());
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }

  // Waits for the next "connection-status" true after `before` of them.
  bool wait_connected(long before, std::chrono::milliseconds timeout = 20s) {
    return wait_for([&] { return sink->connects() > before && connected->get(); }, timeout);
  }
  bool wait_alerts(long n, std::chrono::milliseconds timeout = 20s) {
    return wait_for([&] { return sink->alerts() >= n; }, timeout);
  }

  asio::io_context io{2};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::shared_ptr<PageSink> sink = std::make_shared<PageSink>();
  std::shared_ptr<ShutdownSignal> shutdown = std::make_shared<ShutdownSignal>();
  QueuePtr<ReconnectConfig> reconnect =
      ostrane_core::make_queue<ReconnectConfig>(io.get_executor(), 1);
  std::shared_ptr<AlertList> alerts = std::make_shared<AlertList>();
  std::shared_ptr<SharedSettings> settings;
  std::shared_ptr<ostrane_core::Notify> notify =
      std::make_shared<ostrane_core::Notify>(io.get_executor());
  std::shared_ptr<SharedFlag> connected = std::make_shared<SharedFlag>();
  std::atomic<bool> ended{false};
  std::atomic<bool> threw{false};
  std::vector<std::thread> threads;
};

// The program's factories, with the QUIC consumer trusting the test CA (5 s retry kept).
ConsumerFactories program_factories() {
  ConsumerFactories factories = default_consumer_factories();
  factories.quic = [](std::string url, std::optional<std::string> key,
                      ostrane_core::AlertEventSender events,
                      std::shared_ptr<ShutdownSignal> sd) -> asio::awaitable<Status> {
    ostrane_core::QuicConsumer consumer(std::move(url), std::move(key), std::move(events),
                                        std::move(sd), {.ca_file = ostrane_test::quic_test_ca()});
    co_return co_await consumer.run();
  };
  return factories;
}

// Alerts the double sends, by tier: `expected` counts those the page must get.
struct Sent {
  long sent = 0;
  long below_tier = 0;
  long expected() const { return sent - below_tier; }
};

// Emits `a`, `b` and `c` alerts of tiers A, B and C on `route` (".../emit"); every one
// must have gone to exactly one connection.
template <class Server>
void emit_tiers(const Server& server, const std::string& route, Sent& sent, long a, long b, long c,
                const std::string& symbol = {}) {
  for (auto [tier, n] : {std::pair{"A", a}, std::pair{"B", b}, std::pair{"C", c}}) {
    if (n == 0) continue;
    json body = {{"count", n}, {"tier", tier}, {"return_messages", false}};
    if (!symbol.empty()) body["symbol"] = symbol;
    auto r = server.control("POST", route, body);
    ASSERT_EQ(r.value("connections", -1), 1) << r.dump();
    sent.sent += n;
    if (std::string(tier) == "C") sent.below_tier += n;
  }
}

std::string round_symbol(int i) {
  return std::string("FX") + static_cast<char>('A' + i / 26) + static_cast<char>('A' + i % 26);
}

// ---------------------------------------------------------------------------------------
// WebSocket

// 100 server-side endings in a row (a closing frame with a code, one without, a dropped
// socket, in turn) with alerts between them: every reconnect comes 5 s after its failure,
// nothing crashes, and every alert sent while connected reaches the page exactly once.
TEST(AlertFaults, WebSocketHundredClosesAndDrops) {
  constexpr int kRounds = 100;
  ostrane_test::TestServer server;
  ASSERT_TRUE(server.ok());
  const std::string url = server.ws_url("/api/ws/alerts");
  Feed feed(ReconnectConfig{url, std::nullopt, "ws", ""}, program_factories());
  ASSERT_TRUE(feed.wait_connected(0));

  Sent sent;
  std::vector<double> gaps;
  for (int i = 0; i < kRounds; ++i) {
    const long connects = feed.sink->connects();
    // Alerts of this round carry a symbol of their own, so a duplicate or a loss shows.
    const std::string symbol = round_symbol(i);
    const int kind = i % 3;
    emit_tiers(server, "/_control/alerts/emit", sent, 2, 1, 1, symbol);
    if (kind == 2) {
      // A dropped socket may take unread bytes with it: the alerts must be in first.
      ASSERT_TRUE(feed.wait_alerts(sent.expected())) << "round " << i;
      server.control("POST", "/_control/alerts/drop");
    } else {
      // A closing frame follows the alerts on the stream: they must all arrive anyway.
      json close = kind == 0 ? json{{"code", 1001}, {"reason", "going away"}} : json::object();
      server.control("POST", "/_control/alerts/close", close);
    }
    ASSERT_TRUE(feed.wait_connected(connects, 20s)) << "no reconnect in round " << i;
    ASSERT_TRUE(feed.wait_alerts(sent.expected())) << "round " << i;

    // The gap from the reported disconnect to the reported reconnect.
    const auto statuses = feed.sink->statuses();
    ASSERT_GE(statuses.size(), 2u);
    const auto& down = statuses[statuses.size() - 2];
    const auto& up = statuses.back();
    ASSERT_FALSE(down.connected);
    ASSERT_TRUE(up.connected);
    gaps.push_back(seconds_between(down.at, up.at));
  }
  // A last batch after the last reconnect.
  emit_tiers(server, "/_control/alerts/emit", sent, 2, 1, 1, round_symbol(kRounds));
  ASSERT_TRUE(feed.wait_alerts(sent.expected()));
  std::this_thread::sleep_for(300ms);  // a duplicate would come now

  EXPECT_EQ(feed.sink->alerts(), sent.expected());
  const auto by_symbol = feed.sink->by_symbol();
  for (int i = 0; i <= kRounds; ++i)
    EXPECT_EQ(by_symbol.count(round_symbol(i)) ? by_symbol.at(round_symbol(i)) : 0, 3)
        << round_symbol(i);
  EXPECT_EQ(feed.sink->disconnects(), kRounds);
  EXPECT_EQ(feed.sink->connects(), kRounds + 1);
  auto state = server.control("GET", "/_control/alerts?received=0");
  EXPECT_EQ(state.value("total_connections", -1), kRounds + 1);

  double lo = 1e9, hi = 0, sum = 0;
  for (double g : gaps) {
    lo = std::min(lo, g);
    hi = std::max(hi, g);
    sum += g;
  }
  std::printf(
      "faults: %d server endings survived; alerts sent %ld (%ld below the tier), "
      "new-alert %ld; disconnect to reconnect %.2f s min, %.2f s mean, %.2f s max\n",
      kRounds, sent.sent, sent.below_tier, feed.sink->alerts(), lo, sum / gaps.size(), hi);
  // The retry waits 5 s from the failure (the disconnect is reported just before the
  // wait starts); the upper bound only allows for a loaded machine.
  EXPECT_GE(lo, 4.9);
  EXPECT_LE(hi, 9.0);
}

// A server that stops answering without closing: its packets to the client are dropped
// (a blackhole rule for the client's port, in the network namespace of this test alone),
// so only TCP keep-alive can tell. Detection is bounded by 30 s of idleness, then one
// probe every 10 s, and the failure after tcp_keepalive_probes unanswered ones: 120 s
// with the usual 9, 60 s with the 3 that in_netns.sh sets to keep the test short.
TEST(AlertFaults, WebSocketHalfOpenConnection) {
  if (std::getenv("OSTRANE_FAULTS_NETNS") == nullptr)
    GTEST_SKIP() << "needs a network namespace of its own (run through in_netns.sh as root)";
  ostrane_test::TestServer server;
  ASSERT_TRUE(server.ok());
  Feed feed(ReconnectConfig{server.ws_url("/api/ws/alerts"), std::nullopt, "ws", ""},
            program_factories());
  ASSERT_TRUE(feed.wait_connected(0));
  Sent sent;
  emit_tiers(server, "/_control/alerts/emit", sent, 3, 2, 1);
  ASSERT_TRUE(feed.wait_alerts(sent.expected()));

  auto state = server.control("GET", "/_control/alerts?received=0");
  ASSERT_EQ(state["connections"].size(), 1u) << state.dump();
  const int client_port = state["connections"][0]["remote_port"].get<int>();
  // Local delivery is looked up after the blackhole rule, so the rule wins for the
  // server's packets to the client's port; everything else is delivered as before.
  const std::string rules = "ip rule add pref 10 ipproto tcp dport " + std::to_string(client_port) +
                            " blackhole && ip rule del pref 0 && ip rule add pref 100 lookup local";
  ASSERT_EQ(std::system(rules.c_str()), 0) << rules;
  const auto cut = Clock::now();

  int probes = 9;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/tcp_keepalive_probes", "r")) {
    if (std::fscanf(f, "%d", &probes) != 1) probes = 9;
    std::fclose(f);
  }
  const double bound = 30 + 10.0 * probes;
  ASSERT_TRUE(wait_for([&] { return !feed.connected->get(); },
                       std::chrono::milliseconds(static_cast<long>((bound + 15) * 1000))))
      << "not detected within " << bound + 15 << " s";
  const double detected = seconds_between(cut, Clock::now());
  ASSERT_TRUE(feed.wait_connected(1, 20s)) << "no reconnect after the half-open connection";
  const double reconnected = seconds_between(cut, Clock::now());
  std::printf(
      "faults: half-open connection detected after %.1f s (bound 30 + 10 x %d = %.0f s), "
      "reconnected after %.1f s\n",
      detected, probes, bound, reconnected);
  EXPECT_GE(detected, 30.0);
  EXPECT_LE(detected, bound + 5);

  emit_tiers(server, "/_control/alerts/emit", sent, 3, 2, 1);
  ASSERT_TRUE(feed.wait_alerts(sent.expected()));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(feed.sink->alerts(), sent.expected());
}

// A handshake the server accepts on TCP and never answers: the attempt ends after 10 s,
// and the retry comes 5 s later.
TEST(AlertFaults, WebSocketUnansweredHandshake) {
  ostrane_test::TestServer server;
  ASSERT_TRUE(server.ok());
  server.control("POST", "/_control/alerts/hold", {{"count", 1}});
  const auto start = Clock::now();
  Feed feed(ReconnectConfig{server.ws_url("/api/ws/alerts"), std::nullopt, "ws", ""},
            program_factories());
  auto first = server.request("GET", "/_control/alerts/wait?held=1&timeout_ms=10000");
  ASSERT_EQ(first.status, 200) << first.body.dump();
  const auto held_at = Clock::now();
  ASSERT_TRUE(wait_for([&] { return feed.sink->disconnects() >= 1; }, 20s));
  const auto failed_at = feed.sink->statuses().front().at;
  auto second = server.request("GET", "/_control/alerts/wait?upgrades=2&timeout_ms=15000");
  ASSERT_EQ(second.status, 200) << second.body.dump();
  const auto retried_at = Clock::now();
  ASSERT_TRUE(feed.wait_connected(0));

  const double bound = seconds_between(held_at, failed_at);
  const double retry = seconds_between(failed_at, retried_at);
  std::printf(
      "faults: unanswered handshake given up after %.2f s, retried %.2f s later "
      "(%.2f s from start)\n",
      bound, retry, seconds_between(start, retried_at));
  EXPECT_GE(bound, 9.8);
  EXPECT_LE(bound, 12.0);
  EXPECT_GE(retry, 4.9);
  EXPECT_LE(retry, 8.0);

  Sent sent;
  emit_tiers(server, "/_control/alerts/emit", sent, 2, 2, 2);
  ASSERT_TRUE(feed.wait_alerts(sent.expected()));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(feed.sink->alerts(), sent.expected());
}

// Malformed traffic between good alerts. Each case: alerts, the fault, (after the
// reconnect when the fault ends the connection) alerts again; new-alert plus the alerts
// below the tier equals what was sent while connected.
struct TrafficCase {
  const char* name;
  // What the fault sends, and the alerts it carries.
  std::function<Sent(const ostrane_test::TestServer&)> fault;
  bool ends_connection;
};

class WebSocketTraffic : public ::testing::TestWithParam<TrafficCase> {};

TEST_P(WebSocketTraffic, EveryAlertSentIsCounted) {
  const auto& c = GetParam();
  ostrane_test::TestServer server;
  ASSERT_TRUE(server.ok());
  Feed feed(ReconnectConfig{server.ws_url("/api/ws/alerts"), std::nullopt, "ws", ""},
            program_factories());
  ASSERT_TRUE(feed.wait_connected(0));
  Sent sent;
  emit_tiers(server, "/_control/alerts/emit", sent, 5, 5, 5);
  ASSERT_TRUE(feed.wait_alerts(sent.expected()));

  const auto fault_start = Clock::now();
  const Sent carried = c.fault(server);
  sent.sent += carried.sent;
  sent.below_tier += carried.below_tier;
  if (c.ends_connection) {
    ASSERT_TRUE(feed.wait_connected(1, 30s)) << "no reconnect after " << c.name;
    EXPECT_EQ(feed.sink->disconnects(), 1);
  } else {
    ASSERT_TRUE(feed.wait_alerts(sent.expected(), 120s))
        << c.name << ": " << feed.sink->alerts() << " of " << sent.expected();
  }
  const double fault_seconds = seconds_between(fault_start, Clock::now());
  emit_tiers(server, "/_control/alerts/emit", sent, 5, 5, 5);
  ASSERT_TRUE(feed.wait_alerts(sent.expected(), 30s))
      << c.name << ": " << feed.sink->alerts() << " of " << sent.expected();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(feed.sink->alerts(), sent.expected());
  EXPECT_EQ(feed.sink->disconnects(), c.ends_connection ? 1 : 0);
  std::printf("faults: %s: alerts sent %ld (%ld below the tier), new-alert %ld, %s after %.2f s\n",
              c.name, sent.sent, sent.below_tier, feed.sink->alerts(),
              c.ends_connection ? "reconnected" : "all in", fault_seconds);
}

// A valid alert message, as the double builds it.
template <class Server>
std::string alert_text(const Server& server) {
  // Built with a fixed seed on a feed nobody listens to: nothing reaches the client.
  auto r = server.control("POST", "/_control/news/emit",
                          {{"kind", "Alert"}, {"tier", "A"}, {"seed", 7}, {"count", 1}});
  return r["messages"][0].template get<std::string>();
}

void send(const ostrane_test::TestServer& server, const json& body) {
  auto r = server.control("POST", "/_control/alerts/send", body);
  EXPECT_EQ(r.value("connections", -1), 1) << r.dump();
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    AlertFaults, WebSocketTraffic,
    ::testing::Values(
        // Alerts split over many frames.
        TrafficCase{
            "fragmented",
            [](const ostrane_test::TestServer& s) {
              const std::string text = alert_text(s);
              // Twenty alerts of their own (one alert sent twice is listed once).
              send(s, {{"text", text}, {"fragments", 7}, {"repeat", 20}, {"distinct", true}});
              send(s, {{"text", text}, {"fragments", static_cast<int>(text.size())}});
              return Sent{21, 0};
            },
            false},
        // Binary frames, one of them an alert's bytes: ignored, the connection stays.
        TrafficCase{"binary",
                    [](const ostrane_test::TestServer& s) {
                      send(s, {{"binary_size", 100'000}});
                      send(s, {{"binary_hex", "00ff7b7d"}, {"repeat", 10}});
                      send(s, {{"binary_hex", hex(alert_text(s))}});
                      return Sent{};
                    },
                    false},
        // A text message that is not UTF-8: the client fails the connection.
        TrafficCase{"not-utf8",
                    [](const ostrane_test::TestServer& s) {
                      send(s, {{"text_base64", "eyJ0eXBlIjoiQWxlcnQiLP/+"}});
                      return Sent{};
                    },
                    true},
        // Larger than the client's 16 MiB message limit: the client fails the connection.
        TrafficCase{"oversized",
                    [](const ostrane_test::TestServer& s) {
                      send(s, {{"text_size", 17 * 1024 * 1024}});
                      return Sent{};
                    },
                    true},
        // 50,000 alerts at full speed, a third of them below the tier.
        TrafficCase{"burst-50000",
                    [](const ostrane_test::TestServer& s) {
                      Sent n;
                      for (const char* tier : {"A", "B", "C"}) {
                        auto r = s.control("POST", "/_control/alerts/emit",
                                           {{"count", tier[0] == 'A' ? 16'668 : 16'666},
                                            {"tier", tier},
                                            {"return_messages", false}});
                        EXPECT_EQ(r.value("connections", -1), 1);
                        n.sent += r.value("sent", 0L);
                        if (tier[0] == 'C') n.below_tier += r.value("sent", 0L);
                      }
                      return n;
                    },
                    false}),
    [](const ::testing::TestParamInfo<TrafficCase>& info) {
      std::string name = info.param.name;
      for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// ---------------------------------------------------------------------------------------
// QUIC

struct QuicCase {
  const char* name;
  std::function<void(const ostrane_test::QuicTestServer&)> fault;
  bool ends_connection;
  // Warnings the consumer must log for the fault (their start), and how many.
  const char* warning = nullptr;
  std::size_t warnings = 0;
};

class QuicTraffic : public ::testing::TestWithParam<QuicCase> {};

void quic_post(const ostrane_test::QuicTestServer& server, const std::string& action,
               const json& body) {
  auto r = server.control("POST", "/_control/quic/" + action, body);
  EXPECT_EQ(r.value("connections", -1), 1) << action << " " << r.dump();
}

TEST_P(QuicTraffic, EveryAlertSentIsCounted) {
  const auto& c = GetParam();
  // The server would wait longer than the client: the client's own 30 s idle bound acts.
  ostrane_test::QuicServerOptions options;
  options.idle_ms = 60'000;
  ostrane_test::QuicTestServer server(options);
  ASSERT_TRUE(server.ok());
  // Attached before the feed starts and detached after it stopped.
  ostrane_test::LogCapture log("ostrane_core::quic_consumer");
  Feed feed(ReconnectConfig{"", std::nullopt, "quic", server.quic_url()}, program_factories());
  ASSERT_TRUE(feed.wait_connected(0, 30s));
  Sent sent;
  emit_tiers(server, "/_control/quic/emit", sent, 5, 5, 5);
  ASSERT_TRUE(feed.wait_alerts(sent.expected()));

  const auto fault_start = Clock::now();
  c.fault(server);
  std::optional<double> detected;
  if (c.ends_connection) {
    ASSERT_TRUE(wait_for([&] { return feed.sink->disconnects() >= 1; }, 45s))
        << c.name << ": the connection was not given up";
    detected = seconds_between(fault_start, feed.sink->statuses().back().at);
    ASSERT_TRUE(feed.wait_connected(1, 30s)) << "no reconnect after " << c.name;
  }
  // Alerts after the fault come after it on the same connection (or on the new one).
  emit_tiers(server, "/_control/quic/emit", sent, 5, 5, 5);
  ASSERT_TRUE(feed.wait_alerts(sent.expected(), 60s))
      << c.name << ": " << feed.sink->alerts() << " of " << sent.expected();
  const double fault_seconds = seconds_between(fault_start, Clock::now());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(feed.sink->alerts(), sent.expected());
  EXPECT_EQ(feed.sink->disconnects(), c.ends_connection ? 1 : 0);
  auto state = server.control("GET", "/_control/quic");
  EXPECT_EQ(state.value("total", -1), c.ends_connection ? 2 : 1) << state.dump();
  if (c.warning != nullptr) {
    std::size_t n = 0;
    for (const auto& line : log.lines())
      n += line.level == spdlog::level::warn && line.text.rfind(c.warning, 0) == 0;
    EXPECT_EQ(n, c.warnings) << c.warning;
  }
  std::printf(
      "faults: QUIC %s: alerts sent %ld (%ld below the tier), new-alert %ld, streams %ld, "
      "%s%.2f s to the last alert\n",
      c.name, sent.sent, sent.below_tier, feed.sink->alerts(), state.value("streams", 0L),
      detected ? ("given up after " + std::to_string(*detected) + " s, ").c_str() : "",
      fault_seconds);
}

INSTANTIATE_TEST_SUITE_P(
    AlertFaults, QuicTraffic,
    ::testing::Values(
        // Streams reset mid-message: in the prefix, right after it, and halfway.
        QuicCase{"reset-mid-message",
                 [](const ostrane_test::QuicTestServer& s) {
                   const std::string text = alert_text(s);
                   quic_post(s, "reset", {{"text", text}, {"after", 2}});
                   quic_post(s, "reset", {{"text", text}, {"after", 4}});
                   quic_post(s, "reset", {{"text", text}});
                   quic_post(s, "reset", {{"size", 200'000}, {"code", 7}});
                 },
                 false},
        // Over the 1,000,000-byte limit: sent in full, and only announced.
        QuicCase{"over-the-limit",
                 [](const ostrane_test::QuicTestServer& s) {
                   quic_post(s, "raw", {{"size", 1'000'001}});
                   quic_post(s, "raw", {{"length", 4'000'000'000LL}, {"text", "{}"}});
                 },
                 false, "QUIC alert: payload too large: ", 2},
        // A server that sends nothing more: the client's idle timeout gives it up.
        QuicCase{"silent-server",
                 [](const ostrane_test::QuicTestServer& s) {
                   quic_post(s, "silent", {{"enabled", true}});
                 },
                 true},
        // Thousands of empty streams, and some with a length and nothing after it.
        QuicCase{"empty-streams",
                 [](const ostrane_test::QuicTestServer& s) {
                   quic_post(s, "raw", {{"omit_prefix", true}, {"repeat", 5000}});
                   quic_post(s, "raw", {{"length", 10}, {"repeat", 100}});
                 },
                 false}),
    [](const ::testing::TestParamInfo<QuicCase>& info) {
      std::string name = info.param.name;
      for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
}  // namespace ostrane_gui
