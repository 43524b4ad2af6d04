// The QUIC alert consumer against the alert-server double's QUIC feed on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ostrane_core/formatter.hpp"
#include "ostrane_core/quic_consumer.hpp"
#include "ostrane_core/server_message.hpp"
#include "support/log_capture.hpp"
#include "support/quic_test_server.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ostrane_core;
using ostrane_test::ConsumerRun;
using ostrane_test::event_kind;
using ostrane_test::LogCapture;
using ostrane_test::QuicServerOptions;
using ostrane_test::QuicTestServer;
using spdlog::level::level_enum;

constexpr const char* kModule = "ostrane_core::quic_consumer";

QuicConsumerOptions test_options() {
  return {ostrane_test::quic_test_ca(), std::chrono::milliseconds(200)};
}

// A valid "Alert" message text from the double's own builder.
std::string alert_text(const QuicTestServer& server) {
  // Built but sent to no connection: `conn` names one that does not exist.
  auto r = server.control("POST", "/_control/quic/emit", {{"count", 1}, {"conn", 999999}});
  return r["messages"][0].get<std::string>();
}

// Starts a consumer and waits for its Connected event.
void connect(ConsumerRun& run, QuicConsumer& consumer) {
  run.start(consumer.run());
  auto first = run.next();
  ASSERT_STREQ(event_kind(first), "Connected");
}

TEST(QuicConsumer, RefusesBadUrlsWithTheirTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"wss://127.0.0.1:4433", "QUIC URL must start with quic://"},
      {"quic://alerts.example.com", "QUIC URL must include port: alerts.example.com"},
      {"quic://alerts.example.com:70000",
       "Invalid port '70000': number too large to fit in target type"},
      {"quic://alerts.example.com:", "Invalid port '': cannot parse integer from empty string"},
      {"quic://no-such-host.invalid:4433", "DNS resolution failed for 'no-such-host.invalid': "},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    ConsumerRun run;
    QuicConsumer consumer(url, std::nullopt, run.events, run.shutdown, test_options());
    auto result = run.run_once(consumer.connect_and_consume());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().substr(0, error.size()), error);
  }
}

TEST(QuicConsumer, AuthenticatesWithTheKeyAndDeliversMessagesInOrder) {
  QuicTestServer server({.extra = {"--api-key", OSTRANE_MARKER_KEY "\"e\\y"}});
  ASSERT_TRUE(server.ok());
  LogCapture logs(kModule);
  ConsumerRun run;
  QuicConsumer consumer(server.quic_url(), std::string(OSTRANE_MARKER_KEY "\"e\\y"), run.events,
                        run.shutdown, test_options());
  connect(run, consumer);

  const auto conns = server.connections();
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_EQ(conns[0]["lines"][0]["line"],
            R"({"action":"auth","api_key":")" OSTRANE_MARKER_KEY R"(\"e\\y"})");
  EXPECT_TRUE(logs.has(level_enum::info, "QUIC alerts: connected to 127.0.0.1:" +
                                             std::to_string(server.quic_port())));
  EXPECT_TRUE(logs.has(level_enum::info, "QUIC alerts: authenticated"));

  // More messages than the initial stream credit (100): finished streams give it back.
  server.control("POST", "/_control/quic/emit",
                 {{"count", 250}, {"symbol", "ORDR"}, {"return_messages", false}});
  for (int i = 0; i < 250; ++i) {
    auto e = run.next();
    ASSERT_STREQ(event_kind(e), "Alert") << "message " << i;
    EXPECT_EQ(std::get<AlertEvent::Alert>(e->value).row.symbol, "ORDR");
  }
  server.control("POST", "/_control/quic/emit", {{"kind", "NewsContext"}, {"symbol", "NEWS"}});
  auto news = run.next();
  ASSERT_STREQ(event_kind(news), "NewsContext");
  EXPECT_EQ(std::get<AlertEvent::NewsContext>(news->value).record.symbol, "NEWS");
  EXPECT_TRUE(logs.has(level_enum::debug, "QUIC alert: received NewsContext for NEWS"));

  server.control("POST", "/_control/quic/status", {{"connected", false}});
  EXPECT_STREQ(event_kind(run.next()), "Disconnected");
  server.control("POST", "/_control/quic/status", {{"connected", true}});
  EXPECT_STREQ(event_kind(run.next()), "Connected");
  EXPECT_TRUE(logs.has(level_enum::debug, "QUIC alert: status connected=false"));
  EXPECT_EQ(server.control("GET", "/_control/quic")["total"], 1);
}

TEST(QuicConsumer, AbsentKeyIsSentEmpty) {
  QuicTestServer server;
  ASSERT_TRUE(server.ok());
  ConsumerRun run;
  QuicConsumer consumer(server.quic_url(), std::nullopt, run.events, run.shutdown, test_options());
  connect(run, consumer);
  EXPECT_EQ(server.connections()[0]["lines"][0]["line"], R"({"action":"auth","api_key":""})");
}

TEST(QuicConsumer, RefusedAuthenticationIsAnErrorAndRetried) {
  QuicTestServer server({.extra = {"--api-key", OSTRANE_MARKER_KEY}});
  ASSERT_TRUE(server.ok());
  LogCapture logs(kModule);
  ConsumerRun run;
  QuicConsumer consumer(server.quic_url(), std::string(OSTRANE_MARKER_KEY "-wrong"), run.events,
                        run.shutdown, test_options());
  run.start(consumer.run());
  EXPECT_STREQ(event_kind(run.next()), "Disconnected");
  EXPECT_STREQ(event_kind(run.next()), "Disconnected");  // the retry, 200 ms later
  EXPECT_TRUE(server.wait("refused=2"));
  EXPECT_TRUE(logs.has(
      level_enum::err,
      R"(QUIC alert error: QUIC auth failed: {"status":"error","message":"unauthorized"})"));
  EXPECT_TRUE(logs.has(level_enum::info, "Reconnecting to QUIC alerts..."));
  EXPECT_FALSE(logs.has(level_enum::info, "QUIC alerts: authenticated"));
}

TEST(QuicConsumer, ReplyChecksAreExact) {
  struct Case {
    std::string reply;
    bool newline;
    std::string error;  // empty: authenticated
  };
  const Case cases[] = {
      {R"({"status":"OK"})", true, R"(QUIC auth failed: {"status":"OK"})"},
      {R"("ok")", true, ""},
      {std::string(4097, 'x'), false, "Response too large"},
      {"no line feed", false, "read_line failed: "},
  };
  QuicTestServer server;
  ASSERT_TRUE(server.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 40));
    server.control("POST", "/_control/quic/refuse",
                   {{"reply", c.reply}, {"newline", c.newline}, {"count", 1}});
    ConsumerRun run;
    QuicConsumer consumer(server.quic_url(), std::nullopt, run.events, run.shutdown,
                          test_options());
    run.start(consumer.connect_and_consume());
    if (c.error.empty()) {
      EXPECT_STREQ(event_kind(run.next()), "Connected");
    } else {
      if (c.reply == "no line feed") {
        // The line never ends: the server closes the connection.
        ASSERT_TRUE(server.wait("refused=1&open=1"));
        server.control("POST", "/_control/quic/close", {{"code", 7}, {"reason", "bye"}});
      }
      auto result = run.result(10s);
      ASSERT_TRUE(result.has_value());
      ASSERT_FALSE(result->ok());
      EXPECT_EQ(result->error().substr(0, c.error.size()), c.error) << result->error();
    }
    server.control("POST", "/_control/reset");
  }
}

TEST(QuicConsumer, MessageSizeLimitAndBadStreamsLeaveTheConnectionUp) {
  QuicTestServer server;
  ASSERT_TRUE(server.ok());
  const std::string alert = alert_text(server);
  LogCapture logs(kModule);
  ConsumerRun run;
  QuicConsumer consumer(server.quic_url(), std::nullopt, run.events, run.shutdown, test_options());
  connect(run, consumer);

  // Exactly 1,000,000 bytes (the alert and trailing blanks) is read.
  server.control("POST", "/_control/quic/send",
                 {{"text", alert + std::string(1'000'000 - alert.size(), ' ')}});
  EXPECT_STREQ(event_kind(run.next()), "Alert");

  // One byte more is refused unread; then a truncated stream, one shorter than its
  // prefix, a payload that is not UTF-8 and one that is no message are skipped.
  server.control("POST", "/_control/quic/send",
                 {{"text", alert + std::string(1'000'001 - alert.size(), ' ')}});
  server.control("POST", "/_control/quic/raw", {{"length", 50}, {"text", "{\"type\""}});
  server.control("POST", "/_control/quic/raw", {{"omit_prefix", true}, {"text", "ab"}});
  server.control("POST", "/_control/quic/send", {{"text_base64", "/3siYSI6MX0="}});
  server.control("POST", "/_control/quic/send", {{"text", R"({"type":"Nope","data":{}})"}});
  server.control("POST", "/_control/quic/send", {{"text", alert}});
  EXPECT_STREQ(event_kind(run.next()), "Alert");

  EXPECT_TRUE(logs.has(level_enum::warn, "QUIC alert: payload too large: 1000001 bytes"));
  EXPECT_TRUE(
      logs.has(level_enum::debug,
               "QUIC alert: invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"));
  EXPECT_EQ(logs.starting_with(level_enum::warn, "QUIC alert: failed to parse message: ").size(),
            1u);
  EXPECT_EQ(server.control("GET", "/_control/quic")["total"], 1);
  EXPECT_TRUE(logs.starting_with(level_enum::err, "").empty()) << logs.dump();
}

TEST(QuicConsumer, InterleavedLargeMessagesKeepTheFeedFlowing) {
  QuicTestServer server;
  ASSERT_TRUE(server.ok());
  const std::string alert = alert_text(server);
  LogCapture logs(kModule);
  ConsumerRun run;
  QuicConsumer consumer(server.quic_url(), std::nullopt, run.events, run.shutdown, test_options());
  connect(run, consumer);

  // The double sends the streams side by side, so every one of them is under way while
  // the first is still being read: together they are far more than any window.
  constexpr int kLarge = 12;
  server.control("POST", "/_control/quic/send",
                 {{"text", alert + std::string(999'000 - alert.size(), ' ')}, {"repeat", kLarge}});
  server.control("POST", "/_control/quic/emit", {{"count", 1}, {"symbol", "LAST"}});
  for (int i = 0; i < kLarge; ++i) ASSERT_STREQ(event_kind(run.next(20s)), "Alert") << i;
  auto last = run.next(20s);
  ASSERT_STREQ(event_kind(last), "Alert");
  EXPECT_EQ(std::get<AlertEvent::Alert>(last->value).row.symbol, "LAST");
  EXPECT_TRUE(logs.starting_with(level_enum::err, "").empty()) << logs.dump();
}

// Messages that arrive while the channel is full wait in order (the consumer stops
// reading), and a consumer held there still ends at the shutdown signal.
TEST(QuicConsumer, FullChannelHoldsTheConsumerWithoutLosingEventsAndShutdownStillWorks) {
  QuicTestServer server;
  ASSERT_TRUE(server.ok());
  LogCapture logs(kModule);
  ConsumerRun run(1);
  QuicConsumer consumer(server.quic_url(), std::nullopt, run.events, run.shutdown, test_options());
  connect(run, consumer);

  const auto sent = server.control("POST", "/_control/quic/emit", {{"count", 5}})["messages"];
  ASSERT_EQ(sent.size(), 5u);
  std::this_thread::sleep_for(200ms);  // the consumer is now held by the full channel
  for (const auto& text : sent) {
    auto event = run.next();
    ASSERT_STREQ(event_kind(event), "Alert");
    EXPECT_EQ(std::get<AlertEvent::Alert>(event->value).row.symbol,
              nlohmann::json::parse(text.get<std::string>())["data"]["symbol"]);
  }

  server.control("POST", "/_control/quic/emit", {{"count", 3}});
  std::this_thread::sleep_for(200ms);
  run.shutdown->set();
  auto result = run.result(10s);
  ASSERT_TRUE(result.has_value()) << "consumer stuck on the full channel";
  EXPECT_TRUE(result->ok());
  ASSERT_TRUE(server.wait("closed=1"));
}

TEST(QuicConsumer, PingIsAnsweredWithThePongLine) {
  QuicTestServer server;
  ASSERT_TRUE(server.ok());
  LogCapture logs(kModule);
  ConsumerRun run;
  QuicConsumer consumer(server.quic_url(), std::nullopt, run.events, run.shutdown, test_options());
  connect(run, consumer);
  server.control("POST", "/_control/quic/app-ping");
  ASSERT_TRUE(server.wait("pongs=1"));
  const auto lines = server.connections()[0]["lines"];
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["line"], R"({"action":"pong"})");
  EXPECT_EQ(lines[1]["line"].get<std::string>().size(), 17u);
  EXPECT_EQ(run.next(300ms), std::nullopt);  // a ping reaches nobody
}

TEST(QuicConsumer, ShutdownClosesWithCodeZeroAndNoDisconnected) {
  QuicTestServer server;
  ASSERT_TRUE(server.ok());
  LogCapture logs(kModule);
  ConsumerRun run;
  QuicConsumer consumer(server.quic_url(), std::nullopt, run.events, run.shutdown, test_options());
  connect(run, consumer);
  run.shutdown->set();
  auto result = run.result(5s);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok());
  ASSERT_TRUE(server.wait("closed=1"));
  const auto close = server.connections()[0]["close"];
  EXPECT_EQ(close["by"], "peer") << close.dump();
  EXPECT_EQ(close["is_app"], true);
  EXPECT_EQ(close["code"], 0);
  EXPECT_EQ(close["reason"], "shutdown");
  EXPECT_TRUE(logs.has(level_enum::info, "QUIC alerts: shutdown signal"));
  EXPECT_EQ(run.next(300ms), std::nullopt);
}

TEST(QuicConsumer, IdleConnectionEndsWithTheStreamErrorAndIsRetried) {
  // The server's idle timeout (1 s) is the one that applies: the lower of the two.
  QuicTestServer server({.idle_ms = 1000});
  ASSERT_TRUE(server.ok());
  LogCapture logs(kModule);
  ConsumerRun run;
  QuicConsumer consumer(server.quic_url(), std::nullopt, run.events, run.shutdown, test_options());
  connect(run, consumer);
  EXPECT_STREQ(event_kind(run.next(5s)), "Disconnected");
  EXPECT_STREQ(event_kind(run.next(5s)), "Connected");
  const auto accept_errors =
      logs.starting_with(level_enum::err, "QUIC alert: uni stream accept error: ");
  ASSERT_FALSE(accept_errors.empty()) << logs.dump();
  EXPECT_FALSE(
      logs.starting_with(level_enum::err, "QUIC alert error: QUIC uni stream error: ").empty());
}

TEST(QuicConsumer, ServerCloseIsAStreamError) {
  QuicTestServer server;
  ASSERT_TRUE(server.ok());
  LogCapture logs(kModule);
  ConsumerRun run;
  QuicConsumer consumer(server.quic_url(), std::nullopt, run.events, run.shutdown, test_options());
  connect(run, consumer);
  server.control("POST", "/_control/quic/close", {{"code", 42}, {"reason", "maintenance"}});
  EXPECT_STREQ(event_kind(run.next()), "Disconnected");
  EXPECT_TRUE(logs.has(level_enum::err,
                       "QUIC alert error: QUIC uni stream error: closed by peer: application error "
                       "42: maintenance"))
      << logs.dump();
}

TEST(QuicConsumer, CertificateMustChainToTheTrustStoreAndNameTheHost) {
  struct Case {
    std::string cert, key, url_host, expected;
  };
  const Case cases[] = {
      {"other.pem", "other.key", "127.0.0.1",
       "TLS handshake failed: certificate not valid for 127.0.0.1"},
      {"wrongname.pem", "server.key", "127.0.0.1",
       "TLS handshake failed: certificate not valid for 127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert);
    QuicTestServer server({.cert = c.cert, .key = c.key});
    ASSERT_TRUE(server.ok());
    ConsumerRun run;
    QuicConsumer consumer(server.quic_url(), std::nullopt, run.events, run.shutdown,
                          test_options());
    auto result = run.run_once(consumer.connect_and_consume());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().substr(0, c.expected.size()), c.expected) << result.error();
    EXPECT_EQ(server.control("GET", "/_control/quic")["authenticated"], 0);
  }
  // The system's roots do not know the test CA.
  QuicTestServer server;
  ConsumerRun run;
  QuicConsumer consumer(server.quic_url(), std::nullopt, run.events, run.shutdown,
                        {.ca_file = "", .retry_delay = 200ms});
  auto result = run.run_once(consumer.connect_and_consume());
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("certificate not valid"), std::string::npos) << result.error();
}

TEST(QuicConsumer, ConnectsOverIpv6) {
  QuicTestServer server({.host = "::1"});
  ASSERT_TRUE(server.ok());
  LogCapture logs(kModule);
  ConsumerRun run;
  QuicConsumer consumer(server.quic_url(), std::nullopt, run.events, run.shutdown, test_options());
  connect(run, consumer);
  EXPECT_TRUE(logs.has(level_enum::info,
                       "QUIC alerts: connected to [::1]:" + std::to_string(server.quic_port())));
  server.control("POST", "/_control/quic/emit", {{"count", 1}});
  EXPECT_STREQ(event_kind(run.next()), "Alert");
}

TEST(QuicConsumer, ShutdownWhileWaitingEndsWithoutAnotherAttempt) {
  LogCapture logs(kModule);
  ConsumerRun run;
  // Nothing listens there: the handshake times out; shutdown cuts the wait short.
  QuicConsumer consumer("quic://127.0.0.1:9", std::nullopt, run.events, run.shutdown,
                        {.ca_file = ostrane_test::quic_test_ca(), .retry_delay = 60s});
  run.start(consumer.run());
  std::this_thread::sleep_for(200ms);
  run.shutdown->set();
  auto result = run.result(5s);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok());
}

// ---- Renewal: the feed moves to a fresh connection without a gap -----------------------

// The alert rows of "Alert" message texts, written back as JSON (one text per row), in
// the order sent.
std::vector<std::string> rows_of(const nlohmann::json& texts) {
  std::vector<std::string> rows;
  for (const auto& t : texts) {
    auto parsed = parse_server_message(t.get<std::string>());
    rows.push_back(write_alert_row(std::get<ServerMessage::Alert>(parsed->value).row).dump());
  }
  return rows;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Collects `count` alerts in arrival order; any other event fails the test.
std::vector<std::string> take_alerts(ConsumerRun& run, std::size_t count) {
  std::vector<std::string> rows;
  while (rows.size() < count) {
    auto e = run.next();
    if (std::string(event_kind(e)) != "Alert") {
      ADD_FAILURE() << "after " << rows.size() << " alerts: " << event_kind(e);
      break;
    }
    rows.push_back(write_alert_row(std::get<AlertEvent::Alert>(e->value).row).dump());
  }
  return rows;
}

// Where two ordered lists first differ, for a readable failure.
std::string first_difference(const std::vector<std::string>& got,
                             const std::vector<std::string>& want) {
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (got[i] != want[i]) {
      return "at " + std::to_string(i) + ": got " + got[i].substr(0, 120) + ", want " +
             want[i].substr(0, 120);
    }
  }
  return std::to_string(got.size()) + " received, " + std::to_string(want.size()) + " sent";
}

#define EXPECT_SAME_ORDER(got, want)                             \
  do {                                                           \
    const std::vector<std::string> got_ = (got), want_ = (want); \
    EXPECT_TRUE(got_ == want_) << first_difference(got_, want_); \
  } while (false)

// A consumer that renews its connection, against a double of its own.
class QuicConsumerRenewal : public ::testing::Test {
 protected:
  // Starts the consumer, renewing every `every` messages, and waits for its Connected.
  void start(std::uint64_t every, std::chrono::milliseconds quiet = 300ms,
             std::chrono::milliseconds overlap_limit = 30s, std::size_t hold_messages = 10'000) {
    ASSERT_TRUE(server.ok());
    QuicConsumerOptions options = test_options();
    options.renew_after_messages = every;
    options.renew_quiet_period = quiet;
    options.renew_overlap_limit = overlap_limit;
    options.renew_hold_messages = hold_messages;
    consumer = std::make_unique<QuicConsumer>(server.quic_url(), std::nullopt, run.events,
                                              run.shutdown, options);
    connect(run, *consumer);
  }

  QuicTestServer server;
  LogCapture logs{kModule};
  ConsumerRun run;
  std::unique_ptr<QuicConsumer> consumer;
};

TEST_F(QuicConsumerRenewal, EveryMessageArrivesOnceWhileTheFeedMovesAcrossConnections) {
  ASSERT_NO_FATAL_FAILURE(start(25));

  // A steady feed while the consumer renews every 25 messages: some batches are sent
  // while both connections are open, some while a new one is being opened. How many
  // messages a hand-over takes depends on the pace, so the feed goes on (30 batches at
  // least, 150 at most) until the server has seen 10 connections.
  constexpr int kBatch = 20;
  std::vector<std::string> sent;
  std::atomic<int> batches{0};
  std::atomic<bool> fed{false};
  std::thread feeder([&] {
    for (int batch = 0; batch < 150; ++batch) {
      if (batch >= 30 && server.control("GET", "/_control/quic")["authenticated"] >= 10) break;
      auto r = server.control("POST", "/_control/quic/emit", {{"count", kBatch}});
      append(sent, rows_of(r["messages"]));
      batches = batch + 1;
      std::this_thread::sleep_for(20ms);
    }
    fed = true;
  });
  std::vector<std::string> received;
  while (!fed || received.size() < static_cast<std::size_t>(batches) * kBatch) {
    if (received.size() >= static_cast<std::size_t>(batches) * kBatch) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    auto more = take_alerts(run, kBatch);
    if (more.size() < kBatch) break;  // take_alerts reported why
    append(received, std::move(more));
  }
  feeder.join();
  EXPECT_EQ(run.next(500ms), std::nullopt) << "a message arrived twice";
  EXPECT_SAME_ORDER(received, sent);

  EXPECT_GE(server.control("GET", "/_control/quic")["authenticated"], 10);
  int renewed = 0;
  for (const auto& c : server.connections()) {
    if (c["close"].is_object() && c["close"]["reason"] == "renewed") {
      EXPECT_EQ(c["close"]["code"], 0);
      ++renewed;
    }
  }
  EXPECT_GE(renewed, 8);
  EXPECT_TRUE(logs.has(level_enum::info, "QUIC alerts: renewing the connection after 25 messages"));
}

TEST_F(QuicConsumerRenewal, QuietFeedHandsOverAfterTheQuietPeriod) {
  ASSERT_NO_FATAL_FAILURE(start(10));
  server.control("POST", "/_control/quic/emit", {{"count", 10}, {"return_messages", false}});
  take_alerts(run, 10);
  // Nothing more is sent: the old connection goes once the new one has been up 300 ms.
  ASSERT_TRUE(server.wait("authenticated=2"));
  ASSERT_TRUE(server.wait("peer_closes=1"));
  const auto first = server.connections()[0];
  EXPECT_EQ(first["close"]["reason"], "renewed") << first.dump();

  auto r = server.control("POST", "/_control/quic/emit", {{"count", 5}});
  EXPECT_SAME_ORDER(take_alerts(run, 5), rows_of(r["messages"]));
  EXPECT_EQ(run.next(300ms), std::nullopt);
}

TEST_F(QuicConsumerRenewal, ABacklogQueuedForTheOldConnectionIsReadToItsEnd) {
  // A loaded test machine may pause the server longer than the short quiet period of
  // the other cases, which would end the old connection before its backlog.
  ASSERT_NO_FATAL_FAILURE(start(20, 1500ms));
  // The 20th message starts a renewal; the 600 after it are all queued for the old
  // connection before the new one exists, and the consumer cannot deliver them faster
  // than the test takes them (the event channel holds 512). Messages sent once the new
  // connection is up go to both and come after the whole backlog.
  auto r = server.control("POST", "/_control/quic/emit", {{"count", 20}});
  auto sent = rows_of(r["messages"]);
  r = server.control("POST", "/_control/quic/emit", {{"count", 600}});
  append(sent, rows_of(r["messages"]));
  ASSERT_TRUE(server.wait("authenticated=2"));
  r = server.control("POST", "/_control/quic/emit", {{"count", 100}});
  append(sent, rows_of(r["messages"]));
  EXPECT_SAME_ORDER(take_alerts(run, 720), sent);
  ASSERT_TRUE(server.wait("peer_closes=1"));
  EXPECT_EQ(server.connections()[0]["close"]["reason"], "renewed");
  EXPECT_EQ(run.next(300ms), std::nullopt);
}

TEST_F(QuicConsumerRenewal, ANewConnectionLostDuringTheHandOverLeavesTheFeedOnTheOldOne) {
  ASSERT_NO_FATAL_FAILURE(start(10, 5s));  // the hand-over stays open while the test acts
  server.control("POST", "/_control/quic/emit", {{"count", 10}, {"return_messages", false}});
  take_alerts(run, 10);
  ASSERT_TRUE(server.wait("authenticated=2"));
  const int second = server.connections()[1]["id"].get<int>();
  server.control("POST", "/_control/quic/close", {{"conn", second}, {"reason", "bye"}});
  ASSERT_TRUE(server.wait("closed=1"));

  auto r = server.control("POST", "/_control/quic/emit", {{"count", 5}});
  EXPECT_SAME_ORDER(take_alerts(run, 5), rows_of(r["messages"]));
  EXPECT_EQ(run.next(300ms), std::nullopt);  // no Disconnected, nothing twice
  EXPECT_EQ(logs.starting_with(level_enum::warn,
                               "QUIC alerts: renewal failed, the current connection stays: ")
                .size(),
            1u);
  EXPECT_EQ(server.connections()[0]["open"], true);
}

TEST_F(QuicConsumerRenewal, RefusedRenewalKeepsTheFeedAndIsTriedAgain) {
  ASSERT_NO_FATAL_FAILURE(start(20));
  server.control("POST", "/_control/quic/refuse", {{"reply", "no"}, {"count", 1}});

  auto r = server.control("POST", "/_control/quic/emit", {{"count", 20}});
  EXPECT_SAME_ORDER(take_alerts(run, 20), rows_of(r["messages"]));
  ASSERT_TRUE(server.wait("refused=1"));
  // The next try comes a quarter of the interval (5 messages) later, and succeeds.
  r = server.control("POST", "/_control/quic/emit", {{"count", 5}});
  EXPECT_SAME_ORDER(take_alerts(run, 5), rows_of(r["messages"]));
  ASSERT_TRUE(server.wait("authenticated=2"));
  EXPECT_TRUE(logs.has(level_enum::warn,
                       "QUIC alerts: renewal failed, the current connection stays: "
                       "QUIC auth failed: no"));
  EXPECT_EQ(run.next(300ms), std::nullopt);
}

TEST_F(QuicConsumerRenewal, ShutdownDuringAHandOverClosesBothAndSaysSoOnce) {
  ASSERT_NO_FATAL_FAILURE(start(10, 5s));  // the hand-over stays open while the test acts
  server.control("POST", "/_control/quic/emit", {{"count", 10}, {"return_messages", false}});
  take_alerts(run, 10);
  ASSERT_TRUE(server.wait("authenticated=2"));
  run.shutdown->set();
  auto result = run.result(5s);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok());
  ASSERT_TRUE(server.wait("closed=2")) << server.connections().dump() << logs.dump();
  for (const auto& c : server.connections())
    EXPECT_EQ(c["close"]["reason"], "shutdown") << c.dump();
  EXPECT_EQ(logs.count(level_enum::info, "QUIC alerts: shutdown signal"), 1) << logs.dump();
}

// A server that does not send the same messages to both connections: the hand-over is
// never proven, so the new connection is dropped once a bound is reached, the feed
// stays on the old one in order, and the renewal is tried again later.
TEST(QuicConsumerRenewalBound, AHandOverThatIsNotProvenDropsTheNewConnection) {
  struct Case {
    const char* name;
    std::chrono::milliseconds overlap_limit;
    std::size_t hold_messages;
    int new_only;  // messages sent to the new connection alone
    std::string reason;
  };
  const Case cases[] = {
      {"time", 1s, 10'000, 1, "no hand-over within 1000 ms"},
      {"size", 30s, 5, 6, "no hand-over within 5 messages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuicTestServer server;
    ASSERT_TRUE(server.ok());
    LogCapture logs(kModule);
    ConsumerRun run;
    QuicConsumerOptions options = test_options();
    options.renew_after_messages = 10;
    options.renew_quiet_period = 5s;
    options.renew_overlap_limit = c.overlap_limit;
    options.renew_hold_messages = c.hold_messages;
    QuicConsumer consumer(server.quic_url(), std::nullopt, run.events, run.shutdown, options);
    connect(run, consumer);
    server.control("POST", "/_control/quic/emit", {{"count", 10}, {"return_messages", false}});
    take_alerts(run, 10);
    ASSERT_TRUE(server.wait("authenticated=2"));
    const auto conns = server.connections();
    const int old_id = conns[0]["id"].get<int>();
    const int new_id = conns[1]["id"].get<int>();
    server.control("POST", "/_control/quic/emit",
                   {{"count", c.new_only}, {"conn", new_id}, {"return_messages", false}});
    // The old connection keeps carrying messages of its own, so it never falls quiet.
    std::vector<std::string> sent;
    for (int i = 0; i < 15; ++i) {
      auto r = server.control("POST", "/_control/quic/emit", {{"count", 1}, {"conn", old_id}});
      append(sent, rows_of(r["messages"]));
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_SAME_ORDER(take_alerts(run, sent.size()), sent);
    EXPECT_EQ(run.next(300ms), std::nullopt);
    EXPECT_GE(logs.count(level_enum::warn,
                         "QUIC alerts: renewal failed, the current connection stays: " + c.reason),
              1)
        << logs.dump();
    ASSERT_TRUE(server.wait("peer_closes=1"));
    const auto dropped = server.connections()[1];
    EXPECT_EQ(dropped["close"]["reason"], "renewal failed") << dropped.dump();
    EXPECT_EQ(server.connections()[0]["open"], true);
    EXPECT_TRUE(server.wait("authenticated=3")) << "the renewal is tried again";
  }
}

}  // namespace
