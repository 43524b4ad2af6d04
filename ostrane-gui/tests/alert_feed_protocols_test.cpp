// The alert feed end to end below the page, with the real consumers against the
// alert-server double: the supervisor and the store turn the same alerts into the same
// "new-alert" events whether they come over WebSocket or over QUIC, and a protocol
// switch in the settings moves the feed from one to the other.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "../../ostrane-core/tests/support/quic_test_server.hpp"
#include "alerts/alert_store.hpp"
#include "alerts/alert_supervisor.hpp"
#include "ostrane_core/quic_consumer.hpp"

namespace ostrane_gui {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ostrane_core::ShutdownSignal;
using ostrane_core::Status;

class Feed {
 public:
  Feed(ReconnectConfig initial, ConsumerFactories factories) {
    auto value = built_in_settings();
    value.audio_alerts = false;
    settings = std::make_shared<SharedSettings>(value);
    asio::co_spawn(io,
                   start_consumer(io.get_executor(), sink, std::move(initial), shutdown, reconnect,
                                  alerts, settings, notify, connected, std::move(factories)),
                   [this](std::exception_ptr) { ended = true; });
  }
  ~Feed() {
    shutdown->set();
    run_until([&] { return ended; }, 10s);
  }

  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (io.stopped()) io.restart();
      io.run_one_for(10ms);
    }
    return true;
  }

  void switch_to(ReconnectConfig config) {
    asio::co_spawn(
        io,
        [q = reconnect, config = std::move(config)]() mutable -> asio::awaitable<void> {
          co_await ostrane_core::send_owned(*q, config);
        },
        asio::detached);
  }

  // The rows without their receive times, which differ from run to run, and their
  // sequence numbers, which differ from one feed to the other.
  std::vector<std::string> new_alerts() const {
    std::vector<std::string> out;
    for (auto e : sink->named("new-alert")) {
      e.payload.erase("received_at");
      e.payload.erase("seq");
      out.push_back(e.payload.dump());
    }
    return out;
  }

  // Every announced row carries the time its consumer read it, within [from, to].
  void expect_received_between(std::chrono::system_clock::time_point from,
                               std::chrono::system_clock::time_point to) const {
    for (const auto& e : sink->named("new-alert")) {
      ASSERT_TRUE(e.payload.contains("received_at")) << e.payload.dump();
      auto at = ostrane_core::parse_rfc3339(e.payload["received_at"].get<std::string>());
      ASSERT_TRUE(at) << at.error();
      EXPECT_GE(at->utc, std::chrono::floor<std::chrono::milliseconds>(from));
      EXPECT_LE(at->utc, to);
    }
  }

  asio::io_context io;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<ShutdownSignal> shutdown = std::make_shared<ShutdownSignal>();
  QueuePtr<ReconnectConfig> reconnect =
      ostrane_core::make_queue<ReconnectConfig>(io.get_executor(), 1);
  std::shared_ptr<AlertList> alerts = std::make_shared<AlertList>();
  std::shared_ptr<SharedSettings> settings;
  std::shared_ptr<ostrane_core::Notify> notify =
      std::make_shared<ostrane_core::Notify>(io.get_executor());
  std::shared_ptr<SharedFlag> connected = std::make_shared<SharedFlag>();
  bool ended = false;
};

TEST(AlertFeedProtocols, QuicDeliversTheSameAlertsAsWebSocket) {
  ostrane_test::QuicTestServer server;
  ASSERT_TRUE(server.ok());
  // The program's factories, but the QUIC consumer trusts the test CA.
  ConsumerFactories factories = default_consumer_factories();
  factories.quic = [](std::string url, std::optional<std::string> key,
                      ostrane_core::AlertEventSender events,
                      std::shared_ptr<ShutdownSignal> sd) -> asio::awaitable<Status> {
    ostrane_core::QuicConsumer consumer(std::move(url), std::move(key), std::move(events),
                                        std::move(sd), {.ca_file = ostrane_test::quic_test_ca()});
    co_return co_await consumer.run();
  };
  const auto started = std::chrono::system_clock::now();
  const std::string ws_url = server.ws_url("/api/ws/alerts");
  Feed feed(ReconnectConfig{ws_url, std::nullopt, "ws", server.quic_url()}, factories);
  ASSERT_TRUE(feed.run_until([&] { return feed.connected->get(); }));

  // The same seed and clock give the same alerts on either feed.
  const nlohmann::json emit = {{"count", 25},
                               {"seed", 42},
                               {"time_ms", 1765800000000},
                               {"tier", "A"},
                               {"return_messages", false}};
  server.control("POST", "/_control/alerts/emit", emit);
  ASSERT_TRUE(feed.run_until([&] { return feed.new_alerts().size() == 25; }));
  // The same alerts again are not listed twice: the list starts afresh for the QUIC feed.
  clear_alert_list(*feed.alerts,
                   std::filesystem::temp_directory_path() / "alert_feed_protocols_test.json");

  feed.switch_to(ReconnectConfig{ws_url, std::nullopt, "quic", server.quic_url()});
  ASSERT_TRUE(feed.run_until([&] { return server.wait("authenticated=1", 50); }));
  ASSERT_TRUE(feed.run_until([&] { return feed.connected->get(); }));
  server.control("POST", "/_control/quic/emit", emit);
  ASSERT_TRUE(feed.run_until([&] { return feed.new_alerts().size() == 50; }));

  const auto rows = feed.new_alerts();
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 25),
            std::vector<std::string>(rows.begin() + 25, rows.end()));
  EXPECT_EQ(feed.alerts->rows.size(), 25u);
  feed.expect_received_between(started, std::chrono::system_clock::now());
  const auto status = feed.sink->named("connection-status");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.back().payload, (nlohmann::json{{"connected", true}, {"protocol", "QUIC"}}))
      << status.back().payload.dump();
}

// The settings dialog never waits for the alert feed's next round: configurations sent
// while the consumer is connecting to a handshake the server holds are taken at once,
// one after another, and the feed ends on the last of them.
TEST(AlertFeedProtocols, ReconfigurationsSentWhileConnectingAreTakenAtOnce) {
  ostrane_test::QuicTestServer server;
  ASSERT_TRUE(server.ok());
  server.control("POST", "/_control/alerts/hold", {{"count", 10}});
  const std::string ws_url = server.ws_url("/api/ws/alerts");
  Feed feed(ReconnectConfig{ws_url, "key-0", "ws", server.quic_url()},
            default_consumer_factories());
  const auto attempts = [&] {
    return server.control("GET", "/_control/alerts")["upgrade_requests"].get<int>();
  };
  ASSERT_TRUE(feed.run_until([&] { return attempts() == 1; }, 10s));

  constexpr int kSends = 3;
  for (int i = 1; i <= kSends; ++i) {
    bool sent = false;
    asio::co_spawn(
        feed.io,
        [&, config = ReconnectConfig{ws_url, "key-" + std::to_string(i), "ws",
                                     server.quic_url()}]() mutable -> asio::awaitable<void> {
          co_await ostrane_core::send_owned(*feed.reconnect, config);
          sent = true;
        },
        asio::detached);
    EXPECT_TRUE(feed.run_until([&] { return sent; }, 2s)) << "send " << i << " waited";
    // Each configuration starts a consumer of its own, held at its handshake in turn.
    EXPECT_TRUE(feed.run_until([&] { return attempts() == i + 1; }, 5s))
        << "the supervisor did not take send " << i;
    EXPECT_FALSE(feed.connected->get());
  }

  server.control("POST", "/_control/alerts/hold", {{"count", 0}});
  server.control("POST", "/_control/alerts/release");
  ASSERT_TRUE(feed.run_until([&] { return feed.connected->get(); }, 20s));
  const auto connections = server.control("GET", "/_control/alerts")["connections"];
  ASSERT_FALSE(connections.empty());
  EXPECT_EQ(connections.back()["api_key"], "key-" + std::to_string(kSends)) << connections.dump();
}

}  // namespace
}  // namespace ostrane_gui
