// The WebSocket alert consumer against the real alert-server double on loopback, plus
// its URL handling and socket options.

// GCC 12 reports moving an AlertEvent variant into or out of a channel as a possibly
// uninitialised read (a known false positive for std::variant under optimisation).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "ostrane_core/ws_consumer.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "ostrane_core/formatter.hpp"
#include "ostrane_core/url.hpp"
#include "support/log_capture.hpp"
#include "support/test_certs.hpp"
#include "support/test_server.hpp"

namespace ostrane_core {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using nlohmann::json;
using ostrane_test::LogCapture;
using ostrane_test::TestServer;
namespace lvl = spdlog::level;

// ---------------------------------------------------------------------------------------
// URL handling (pure)

struct UrlCase {
  std::string url;
  bool ok;
  // Compared only when `ok` is true, so rejected URLs leave it as `{}`. As the table shows, it
  // holds the TLS flag, the host without brackets, the port, the authority and the request target.
  WsEndpoint expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so a
// failing case shows its URL instead of a dump of the struct's bytes.
void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << c.url;
}

class ParseWsUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseWsUrl, Splits) {
  const auto& c = GetParam();
  const auto r = parse_ws_url(c.url);
  // This has to be an ASSERT: `*r` is read below when `c.ok` is true, and a wrongly rejected URL
  // must leave the test before that.
  ASSERT_EQ(r.ok(), c.ok) << c.url << ": " << (r ? "accepted" : r.error());
  if (c.ok) {
    EXPECT_EQ(*r, c.expected) << c.url;
  }
}

// The accepted rows cover defaults and removals: a missing port becomes 443 for wss and 80 for ws,
// and a missing path becomes "/", so "?x=1" turns into "/?x=1". User info and fragment disappear.
// An IPv6 host loses its brackets for connecting but keeps them in the authority. The rejected
// rows cover other schemes, an empty host, ports that are 0, above 65535 or not numeric, and a
// space in the target.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseWsUrl,
    ::testing::Values(
        UrlCase{"ws://127.0.0.1:8080/api/ws/alerts?api_key=k%26y",
                true,
                {false, "127.0.0.1", "8080", "127.0.0.1:8080", "/api/ws/alerts?api_key=k%26y"}},
        UrlCase{"wss://alerts.example/api/ws/alerts",
                true,
                {true, "alerts.example", "443", "alerts.example", "/api/ws/alerts"}},
        UrlCase{"WS://host", true, {false, "host", "80", "host", "/"}},
        UrlCase{"ws://host?x=1", true, {false, "host", "80", "host", "/?x=1"}},
        UrlCase{"wss://[::1]:9443/p#frag", true, {true, "::1", "9443", "[::1]:9443", "/p"}},
        UrlCase{"ws://user:pw@host:81/p", true, {false, "host", "81", "host:81", "/p"}},
        UrlCase{"http://host/p", false, {}}, UrlCase{"/api/ws/alerts", false, {}},
        UrlCase{"ws:///p", false, {}}, UrlCase{"ws://host:0/p", false, {}},
        UrlCase{"ws://host:70000/p", false, {}}, UrlCase{"ws://host:8x/p", false, {}},
        UrlCase{"ws://host/a b", false, {}}));

TEST(RedactApiKey, LeavesOutOnlyTheKeyValue) {
  // The parameter name stays and only its value goes. A percent-encoded name counts as the same
  // name (%5F is an underscore), while a longer name that merely ends in it does not. Text after
  // '#' is no longer query and is left as it was.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ws://h/api/ws/alerts?api_key=" OSTRANE_MARKER_KEY, "ws://h/api/ws/alerts?api_key="},
      {"wss://h/p?x=1&api_key=a%26b&y=2", "wss://h/p?x=1&api_key=&y=2"},
      {"wss://h/p?api%5Fkey=" OSTRANE_MARKER_KEY, "wss://h/p?api%5Fkey="},
      {"wss://h/p?api_key=" OSTRANE_MARKER_KEY "#api_key=s3cr3t",
       "wss://h/p?api_key=#api_key=s3cr3t"},
      {"wss://h/p?my_api_key=visible", "wss://h/p?my_api_key=visible"},
      {"wss://h/api/ws/alerts", "wss://h/api/ws/alerts"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_api_key(in), out) << in;
}

TEST(FeedSocketOptions, NoDelayAndKeepAliveThirtyTen) {
  // `addr` is bound with port 0, so the kernel picks a free port and getsockname reads it back for
  // the connect below. No accept is needed, because the kernel completes the handshake for a
  // listening socket by itself.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  EXPECT_TRUE(configure_feed_socket(fd));
  auto get = [fd](int level, int name) {
    int v = -1;
    socklen_t l = sizeof v;
    ::getsockopt(fd, level, name, &v, &l);
    return v;
  };
  // For on/off options the kernel only promises a nonzero value when they are set, hence the
  // comparison with 0 and not with 1.
  EXPECT_NE(get(IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_NE(get(SOL_SOCKET, SO_KEEPALIVE), 0);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), 30);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPINTVL), 10);
  ::close(fd);
  ::close(listener);

  EXPECT_FALSE(configure_feed_socket(-1));  // no socket: keep-alive unavailable
}

// The shared_ptr is taken by value so that the coroutine frame itself owns the consumer until
// `run()` has finished. The optional gives the result a default value, which co_spawn needs in
// order to call its handler when the task ends with an exception.
asio::awaitable<std::optional<Status>> run_boxed(std::shared_ptr<WebSocketConsumer> consumer) {
  co_return co_await consumer->run();
}

// The supervisor stops a consumer by setting its stop signal and then cancelling the
// task from the task's own strand. The consumer ends on the signal, on a strand of its
// own, at the same moment: the cancellation must never reach a consumer that is gone.
TEST(WsConsumerStop, SignalAndCancellationTogetherNeverTouchAFinishedConsumer) {
  asio::io_context ioc;
  auto guard = asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  // Several threads are needed for the race: with a single one, the consumer's strand and the
  // task's strand could never run at the same moment.
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { ioc.run(); });

  // Binding to port 0 and closing again yields a port that was just free, so connection attempts
  // fail quickly and the consumer soon reaches its retry wait.
  asio::ip::tcp::acceptor probe(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/api/ws/alerts";

  constexpr int kRounds = 300;
  int stopped = 0;
  for (int i = 0; i < kRounds; ++i) {
    auto events = std::make_shared<AlertEventChannel>(ioc, 512);
    auto shutdown = std::make_shared<ShutdownSignal>();
    WsConsumerOptions options;
    options.retry_delay = 60s;  // after the first failure it waits, watching the signal
    auto consumer = std::make_shared<WebSocketConsumer>(url, events, shutdown, options);
    auto strand = asio::make_strand(ioc);
    // Shared between the completion handler and the posted lambda below, so the signal still
    // exists when the emit runs after the task has already finished.
    auto abort = std::make_shared<asio::cancellation_signal>();
    std::promise<void> done;
    auto finished = done.get_future();
    asio::co_spawn(strand, run_boxed(consumer),
                   asio::bind_cancellation_slot(
                       abort->slot(), [abort, &done](std::exception_ptr, std::optional<Status>) {
                         // Exception and status are both ignored: whether the signal or the
                         // cancellation won does not matter here, only that the task came to an
                         // end.
                         done.set_value();
                       }));
    // The delay runs through 0 to 1800 microseconds in steps of 200 (round 7 waits 1400), so the
    // stop hits the consumer at different points, from before its first attempt to inside the
    // retry wait.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 10)));
    shutdown->set();
    // A cancellation signal is not thread-safe, so it has to be emitted on the strand the task
    // runs on, not directly from this thread.
    asio::post(strand, [abort] { abort->emit(asio::cancellation_type::terminal); });
    if (finished.wait_for(10s) == std::future_status::ready) ++stopped;
    // Both cross each other now; give the late one time to run before the next round.
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(stopped, kRounds);
  guard.reset();
  ioc.stop();
  for (auto& t : threads) t.join();
}

// ---------------------------------------------------------------------------------------
// Against the alert-server double

constexpr const char* kKey = OSTRANE_MARKER_KEY "&Secret 42";
// `kKey` percent-encoded for use in a URL: '&' becomes %26 and the space %20. A raw '&' would end
// the parameter early. The two constants must be changed together, since tests send this one and
// expect the double to report the other.
constexpr const char* kEncodedKey = OSTRANE_MARKER_KEY "%26Secret%2042";
const char* const kModule = "ostrane_core::ws_consumer";

const char* kind_name(const AlertEvent& e) {
  // Indexed by the variant's alternative number, so the order must match the alternatives of
  // `AlertEvent::value` and the `kAlert` to `kDisconnected` constants.
  static const char* names[] = {"Alert", "NewsContext", "Connected", "Disconnected"};
  return names[e.value.index()];
}

// Takes the channel by shared_ptr so that the coroutine keeps it alive while waiting.
asio::awaitable<std::optional<AlertEvent>> receive_for(std::shared_ptr<AlertEventChannel> ch,
                                                       std::chrono::milliseconds timeout) {
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  // The first of the two to complete cancels the other. `as_tuple` turns errors into values;
  // without it a failed receive would throw, and the `||` operator would go on waiting for the
  // timer. This way a closed channel ends the wait at once.
  auto r = co_await (ch->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                     timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // Index 0 means that the receive finished first. It may still carry an error, in which case the
  // result is empty, just as after a timeout.
  if (r.index() == 0) {
    auto& [ec, event] = std::get<0>(r);
    if (!ec) co_return std::move(event);
  }
  co_return std::nullopt;
}

// Wraps the status in an optional for the same reason as `run_boxed`, but owns nothing: the
// consumer behind the awaitable must be kept alive by the caller, here by `consumer_`.
asio::awaitable<std::optional<Status>> boxed(asio::awaitable<Status> a) {
  co_return co_await std::move(a);
}

// Runs one consumer on a two-thread io_context and collects what it sends.
class ConsumerHarness {
 public:
  explicit ConsumerHarness(std::size_t capacity = 512)
      : guard_(asio::make_work_guard(ioc_)),
        events(std::make_shared<AlertEventChannel>(ioc_, capacity)) {
    // Started in the constructor body, when the members are already built. The work guard keeps
    // `run()` from returning while there is nothing to do yet.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }

  ~ConsumerHarness() {
    // The order matters: the consumer is told to stop and given up to ten seconds to finish while
    // the threads still run its handlers. Only then are guard and context stopped and the threads
    // joined, before any member they use is destroyed.
    shutdown->set();
    // The future is not valid when `start` was never called or when `result` has already taken the
    // value; waiting on it then would be undefined behaviour.
    if (done_.valid()) done_.wait_for(10s);
    guard_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }

  void start(std::string url, WsConsumerOptions options = fast()) {
    // Kept in a member because the coroutine started below runs inside this object. Calling
    // `start` a second time would destroy a consumer that may still be running.
    consumer_ =
        std::make_unique<WebSocketConsumer>(std::move(url), events, shutdown, std::move(options));
    done_ = asio::co_spawn(asio::make_strand(ioc_), boxed(consumer_->run()), asio::use_future);
  }

  // Short retry so that reconnection tests do not sleep for seconds.
  static WsConsumerOptions fast() {
    WsConsumerOptions o;
    o.retry_delay = 100ms;
    return o;
  }

  std::optional<AlertEvent> next(std::chrono::milliseconds timeout = 10s) {
    // Blocks the test's own thread while the receive runs on the context's threads, so it must not
    // be called from a handler there. An empty result means a timeout or a closed channel.
    return asio::co_spawn(asio::make_strand(ioc_), receive_for(events, timeout), asio::use_future)
        .get();
  }

  // Waits for the next event and checks its kind.
  AlertEvent expect_next(std::size_t kind_index, std::chrono::milliseconds timeout = 10s) {
    auto e = next(timeout);
    // A missing event is recorded as a failure, and a placeholder is returned so that the test
    // goes on. The kind may therefore differ from the one asked for, and callers that need the
    // content should use `std::get_if`.
    if (!e) {
      ADD_FAILURE() << "no event within " << timeout.count() << " ms";
      return AlertEvent{AlertEvent::Disconnected{}};
    }
    EXPECT_EQ(e->value.index(), kind_index) << "got " << kind_name(*e);
    return std::move(*e);
  }

  // The consumer's result once it stopped, or nothing if it keeps running.
  std::optional<Status> result(std::chrono::milliseconds timeout) {
    // A timeout leaves the future untouched, so `result` can be asked again later.
    if (done_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    // `get()` uses up the future: after a returned status, `result` must not be called again on
    // this harness. An exception from the consumer is rethrown here.
    return *done_.get();
  }

  asio::io_context& ioc() { return ioc_; }

  std::shared_ptr<ShutdownSignal> shutdown = std::make_shared<ShutdownSignal>();

 private:
  // Declared before the guard and the channel, which are built on it. Members are initialised in
  // declaration order and destroyed in reverse, so the context also outlives both; this is why
  // public and private sections alternate here.
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;

 public:
  std::shared_ptr<AlertEventChannel> events;

 private:
  std::vector<std::thread> threads_;
  std::unique_ptr<WebSocketConsumer> consumer_;
  std::future<std::optional<Status>> done_;
};

// Alternative numbers of `AlertEvent::value`, in the same order as the names in `kind_name`.
constexpr std::size_t kAlert = 0, kNews = 1, kConnected = 2, kDisconnected = 3;

// One double per suite (starting Node costs seconds on a busy machine); each test begins
// with a reset of its feeds, counters and scripted behaviour.
class WsConsumerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete shared_server_;
    shared_server_ = nullptr;
  }

  void SetUp() override {
    // The double is shared, so if it failed to start, the tests of the suite stop here one by one
    // instead of running into unrelated errors.
    ASSERT_TRUE(server_.ok());
    server_.control("POST", "/_control/reset");
  }

  void TearDown() override {
    harness_.reset();  // the consumer has stopped: no more log lines
    for (const auto& line : logs_.lines()) {
      EXPECT_EQ(line.text.find("k3y"), std::string::npos) << "key in log: " << line.text;
      // "Secret" stands in the raw key as well as in the encoded one, so this one search finds
      // either form.
      EXPECT_EQ(line.text.find("Secret"), std::string::npos) << "key in log: " << line.text;
    }
  }

  std::string url() const { return server_.ws_url("/api/ws/alerts?api_key=") + kEncodedKey; }

  ConsumerHarness& h() { return *harness_; }

  json connections() { return server_.control("GET", "/_control/alerts/connections"); }

  // Long-polls the double until its alert-feed counters meet `query` ("texts=1&open=1").
  json wait_server(const std::string& query) {
    // Tests call this before reading counters or received frames, because what the client sends
    // reaches the double some time after the event or command that caused it.
    return server_.control("GET", "/_control/alerts/wait?timeout_ms=10000&" + query);
  }

  // What the client sent on its connection `index`, of one kind ("text", "pong", ...).
  std::vector<json> received(const std::string& kind, std::size_t index = 0) {
    // Filters a snapshot taken at the time of the call and does not wait. Use `wait_server` first
    // when the frame may still be on its way.
    std::vector<json> out;
    const auto c = connections();
    for (const auto& r : c["connections"][index]["received"])
      if (r["kind"] == kind) out.push_back(r);
    return out;
  }

  void connect() {
    // Uses the 100 ms retry of `fast()`. Taking the Connected event off the channel here means
    // that the next event a test reads comes from its own actions.
    h().start(url());
    h().expect_next(kConnected);
  }

  // Set up before the consumer starts so that the capture sees every line.
  LogCapture logs_{kModule};
  inline static TestServer* shared_server_ = nullptr;
  // Bound when the fixture is constructed, which GoogleTest does after `SetUpTestSuite`, so the
  // pointer is already set.
  TestServer& server_ = *shared_server_;
  // Declared after `logs_`, so it is also destroyed first. It is a pointer so that a test can
  // replace it, for example with one whose channel has a capacity of 1.
  std::unique_ptr<ConsumerHarness> harness_ = std::make_unique<ConsumerHarness>();
};

TEST_F(WsConsumerTest, ConnectsWithTheKeyInTheQueryAndNeverLogsIt) {
  connect();
  const auto c = connections();
  ASSERT_EQ(c["connections"].size(), 1u);
  // The double reports the decoded value, so equality with `kKey` shows that the encoded '&' and
  // space survived the trip.
  EXPECT_EQ(c["connections"][0]["api_key"], kKey);
  EXPECT_EQ(c["connections"][0]["path"], "/api/ws/alerts");
  EXPECT_FALSE(c["connections"][0]["headers"].contains("sec-websocket-protocol"));

  EXPECT_TRUE(
      logs_.has(lvl::info, "Connecting to WebSocket: " + server_.ws_url("/api/ws/alerts?api_key=")))
      << logs_.dump();
  EXPECT_TRUE(logs_.has(lvl::info,
                        "WebSocket connected (status: 101 Switching Protocols, TCP keepalive: "
                        "enabled)"))
      << logs_.dump();
  // TearDown checks that no line holds the key.
}

TEST_F(WsConsumerTest, MessagesBecomeEventsAndStatusFalseKeepsTheSession) {
  connect();

  // This is a message about the server's state, not the end of the connection: it yields a
  // Disconnected event while the socket stays open. The counters of one total and one open
  // connection at the end confirm that no reconnect took place.
  server_.control("POST", "/_control/alerts/status", {{"connected", false}});
  h().expect_next(kDisconnected);

  const auto sent = server_.control("POST", "/_control/alerts/emit", {{"symbol", "QRVL"}});
  auto alert = h().expect_next(kAlert);
  // The expected row comes from the exact text the double sent, read with `read_alert_row`, so the
  // test does not depend on the double's sample values.
  const auto data = json::parse(sent["messages"][0].get<std::string>())["data"];
  const auto expected = read_alert_row(data);
  ASSERT_TRUE(expected) << expected.error();
  // `expect_next` has already reported a wrong kind, so this check only keeps the test from
  // reading the wrong alternative.
  if (auto* a = std::get_if<AlertEvent::Alert>(&alert.value)) {
    EXPECT_EQ(a->row, *expected);
    EXPECT_EQ(a->row.symbol, "QRVL");
  }

  server_.control("POST", "/_control/alerts/emit", {{"kind", "NewsContext"}, {"symbol", "QRVL"}});
  auto news = h().expect_next(kNews);
  if (auto* n = std::get_if<AlertEvent::NewsContext>(&news.value)) {
    EXPECT_EQ(n->record.symbol, "QRVL");
  }

  server_.control("POST", "/_control/alerts/status", {{"connected", true}});
  h().expect_next(kConnected);

  const auto c = connections();
  EXPECT_EQ(c["total_connections"], 1);
  EXPECT_EQ(c["open_connections"], 1);
  EXPECT_TRUE(logs_.has(lvl::debug, "Received status: connected=false")) << logs_.dump();
  EXPECT_TRUE(logs_.has(lvl::debug, "Received status: connected=true")) << logs_.dump();
  EXPECT_TRUE(logs_.has(lvl::debug, "Received NewsContext for QRVL")) << logs_.dump();
}

TEST_F(WsConsumerTest, TextPingGetsTheTextPongAndPingFramesTheirOwnPayload) {
  connect();

  server_.control("POST", "/_control/alerts/app-ping");
  wait_server("texts=1");
  const auto texts = received("text");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]["data"], "{\"type\":\"Pong\"}");
  // The reply is compact JSON without spaces: the quoted "type" and "Pong" take 6 bytes each, and
  // braces and colon add 3, which makes 15.
  EXPECT_EQ(texts[0]["data"].get<std::string>().size(), 15u);

  // Binary payload bytes, including a zero and a non-UTF-8 byte, come back unchanged.
  const std::string payload_b64 = "AAH/YWJjDQo=";  // 00 01 ff 'a' 'b' 'c' \r \n
  server_.control("POST", "/_control/alerts/ping", {{"payload_base64", payload_b64}});
  wait_server("pongs=1");
  const auto pongs = received("pong");
  ASSERT_EQ(pongs.size(), 1u);
  EXPECT_EQ(pongs[0]["payload_base64"], payload_b64);

  // Exactly one line of each sort: the JSON ping and the protocol's ping frame are answered
  // separately, and neither may trigger the other's reply.
  EXPECT_EQ(logs_.count(lvl::info, "Received app-level ping, sending text pong"), 1)
      << logs_.dump();
  EXPECT_EQ(logs_.count(lvl::info, "Received WS ping, sending WS pong"), 1) << logs_.dump();
  EXPECT_FALSE(h().next(200ms)) << "a ping is not an event";
}

TEST_F(WsConsumerTest, UnreadableAndBinaryMessagesAreSkippedWithoutLeavingTheSession) {
  connect();

  const auto bad_row =
      server_.control("POST", "/_control/alerts/emit", {{"omit", json::array({"reasoning"})}});
  // Kept because the warning has to end with the rejected message, character for character.
  const std::string bad_row_text = bad_row["messages"][0];
  const std::vector<std::string> bad_texts = {
      R"({"type":"Heartbeat","data":{}})",              // unknown kind
      R"({"type":"ping"})",                             // kinds are case-sensitive
      R"({"type":"Status","data":{"connected":true})",  // cut short
  };
  for (const auto& t : bad_texts) server_.control("POST", "/_control/alerts/send", {{"text", t}});
  // A Ping inside a binary frame. The frame type decides, so it is ignored without a warning and
  // without a Pong, as checked at the end.
  server_.control("POST", "/_control/alerts/send",
                  {{"binary_hex", "7b2274797065223a2250696e67227d"}});
  // Serves as an end marker: messages are handled in order, so once its event arrives, the ones
  // before it have been processed and their log lines exist.
  server_.control("POST", "/_control/alerts/status", {{"connected", false}});

  // Nothing of the above reached the channel: the next event is the status.
  h().expect_next(kDisconnected);

  const auto warnings = logs_.starting_with(lvl::warn, "Failed to parse WebSocket message: ");
  // One row with a missing field plus three bad texts make four; the binary message adds none.
  ASSERT_EQ(warnings.size(), 4u) << logs_.dump();
  EXPECT_NE(warnings[0].find("reasoning"), std::string::npos) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with(" - " + bad_row_text)) << warnings[0];
  for (std::size_t i = 0; i < bad_texts.size(); ++i) {
    // Shifted by one because warning 0 belongs to the incomplete row.
    EXPECT_TRUE(warnings[i + 1].ends_with(" - " + bad_texts[i])) << warnings[i + 1];
  }
  EXPECT_TRUE(logs_.has(lvl::debug, "Received binary message (ignored)")) << logs_.dump();
  EXPECT_TRUE(received("text").empty()) << "a binary Ping is not answered";
  EXPECT_EQ(connections()["total_connections"], 1);
}

TEST_F(WsConsumerTest, ServerCloseGivesOneDisconnectedAndANewAttemptFiveSecondsLater) {
  harness_->start(url(), WsConsumerOptions{});  // the program's own 5 s pause
  h().expect_next(kConnected);

  server_.control("POST", "/_control/alerts/close", {{"code", 4000}, {"reason", "maintenance"}});
  h().expect_next(kDisconnected);
  const auto disconnected_at = std::chrono::steady_clock::now();
  h().expect_next(kConnected, 15s);  // no second Disconnected in between
  const auto pause = std::chrono::steady_clock::now() - disconnected_at;
  // The clock starts only when the test has received the event, a little after the pause began, so
  // the lower bound stays below 5 s. The upper bound leaves room for a busy machine.
  EXPECT_GE(pause, 4500ms);
  EXPECT_LT(pause, 9s);

  EXPECT_TRUE(logs_.has(lvl::info,
                        "Alert WS: received Close frame from server: code 4000, reason "
                        "\"maintenance\""))
      << logs_.dump();
  // Told apart from a dropped connection, which ends without a Close frame and logs "WebSocket
  // stream ended".
  EXPECT_EQ(logs_.count(lvl::err, "WebSocket error: Connection closed by server"), 1)
      << logs_.dump();
  EXPECT_EQ(logs_.count(lvl::info, "Reconnecting to WebSocket..."), 1) << logs_.dump();
  EXPECT_EQ(connections()["total_connections"], 2);
  // Nothing shut down.
  EXPECT_EQ(logs_.count(lvl::info, "Shutdown signal received, closing WebSocket"), 0)
      << logs_.dump();
}

TEST_F(WsConsumerTest, DroppedConnectionIsTheEndOfTheStream) {
  connect();
  server_.control("POST", "/_control/alerts/drop");
  h().expect_next(kDisconnected);
  h().expect_next(kConnected);
  EXPECT_TRUE(logs_.has(lvl::err, "WebSocket error: WebSocket stream ended")) << logs_.dump();
  EXPECT_EQ(logs_.count(lvl::info, "Shutdown signal received, closing WebSocket"), 0)
      << logs_.dump();
}

TEST_F(WsConsumerTest, EveryFailedAttemptSendsDisconnected) {
  server_.control("POST", "/_control/alerts/refuse",
                  {{"status", 401}, {"body", "invalid API key"}});
  h().start(url());
  // No session ever existed, yet a refused attempt still reports Disconnected. The second one
  // shows that a 401 does not make the consumer give up.
  h().expect_next(kDisconnected);
  h().expect_next(kDisconnected);
  // At least two and not exactly two, since with a 100 ms retry a third attempt may already have
  // failed by now.
  EXPECT_GE(logs_.count(lvl::err,
                        "WebSocket error: WebSocket handshake failed: HTTP 401 "
                        "Unauthorized"),
            2)
      << logs_.dump();
}

TEST_F(WsConsumerTest, UnreachableServerIsAConnectError) {
  // A port that was just free: nothing listens there.
  asio::io_context ioc;
  asio::ip::tcp::acceptor probe(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  h().start("ws://127.0.0.1:" + std::to_string(port) + "/api/ws/alerts?api_key=" + kEncodedKey);
  h().expect_next(kDisconnected);
  h().expect_next(kDisconnected);
  const auto errors = logs_.starting_with(
      lvl::err, "WebSocket error: Failed to connect to 127.0.0.1:" + std::to_string(port) + ": ");
  EXPECT_GE(errors.size(), 2u) << logs_.dump();
}

TEST_F(WsConsumerTest, HandshakeThatNeverAnswersTimesOut) {
  // Only the first upgrade request is held back, so the retry can succeed.
  server_.control("POST", "/_control/alerts/hold", {{"count", 1}});
  auto options = ConsumerHarness::fast();
  options.connect_timeout = 300ms;
  h().start(url(), options);
  h().expect_next(kDisconnected);
  h().expect_next(kConnected);  // the second handshake is answered
  EXPECT_TRUE(
      logs_.has(lvl::err, "WebSocket error: Timed out connecting to WebSocket after 300 ms"))
      << logs_.dump();
}

TEST_F(WsConsumerTest, ShutdownDuringASessionSendsACloseFrameAndNoDisconnected) {
  connect();
  h().shutdown->set();
  const auto result = h().result(10s);
  ASSERT_TRUE(result.has_value()) << "consumer did not stop";
  // A requested shutdown counts as a normal end, not as an error.
  EXPECT_TRUE(result->ok()) << result->error();

  // The consumer may be done before the double has noticed the close, so wait for its counter
  // before reading the details.
  const auto c = wait_server("closed=1");
  EXPECT_EQ(c["closes"], 1);
  const auto info = connections()["connections"][0]["close"];
  EXPECT_EQ(info["frame_received"], true);
  EXPECT_TRUE(info["code"].is_null()) << "a closing frame without code: " << info.dump();
  EXPECT_EQ(info["reason"], "") << info.dump();
  EXPECT_FALSE(h().next(200ms)) << "no Disconnected after a shutdown";
  EXPECT_EQ(logs_.count(lvl::info, "Shutdown signal received, closing WebSocket"), 1)
      << logs_.dump();
}

TEST_F(WsConsumerTest, ShutdownWhileWaitingEndsWithoutAnotherAttempt) {
  server_.control("POST", "/_control/alerts/refuse", {{"status", 503}});
  auto options = ConsumerHarness::fast();
  // Far longer than the ten seconds allowed for the result below, so the test passes only if the
  // signal interrupts the wait.
  options.retry_delay = 60s;
  h().start(url(), options);
  h().expect_next(kDisconnected);
  h().shutdown->set();
  const auto result = h().result(10s);
  ASSERT_TRUE(result.has_value()) << "consumer still waiting";
  EXPECT_TRUE(result->ok());
  EXPECT_FALSE(h().next(200ms));
  // A single upgrade request shows that the signal ended the loop and did not merely cut the pause
  // short.
  EXPECT_EQ(server_.control("GET", "/_control/alerts/connections")["upgrade_requests"], 1);
  EXPECT_EQ(logs_.count(lvl::info, "Reconnecting to WebSocket..."), 0);
}

TEST_F(WsConsumerTest, ShutdownBeforeStartConnectsNowhere) {
  // Set before the start, so the consumer has to look at the signal before its first attempt and
  // not only while waiting.
  h().shutdown->set();
  h().start(url());
  const auto result = h().result(10s);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok());
  EXPECT_TRUE(logs_.has(lvl::info, "Shutdown requested, stopping WebSocket consumer"));
  EXPECT_EQ(connections()["upgrade_requests"], 0);
}

TEST_F(WsConsumerTest, FullChannelHoldsTheConsumerWithoutLosingEventsAndShutdownStillWorks) {
  // With one slot, the Connected event alone fills the channel and the alerts after it have to
  // wait. The replaced harness was never started, so destroying it takes no time.
  harness_ = std::make_unique<ConsumerHarness>(1);
  h().start(url());
  // Waits on the double's counter instead of the channel, because reading an event here would free
  // the slot that should stay full.
  wait_server("open=1");
  server_.control("POST", "/_control/alerts/emit", {{"count", 5}});
  std::this_thread::sleep_for(200ms);  // the consumer is now blocked on the full channel

  // Every event arrives, in order.
  h().expect_next(kConnected);
  for (int i = 0; i < 5; ++i) h().expect_next(kAlert);

  // Blocked again on a full channel, the consumer still stops at shutdown.
  server_.control("POST", "/_control/alerts/emit", {{"count", 3}});
  // Time to fill the slot with the first alert and block on the second, so that the shutdown
  // arrives during a pending send.
  std::this_thread::sleep_for(200ms);
  h().shutdown->set();
  const auto result = h().result(10s);
  ASSERT_TRUE(result.has_value()) << "consumer stuck on the full channel";
  EXPECT_TRUE(result->ok());
  // The close still reaches the double although alerts were left undelivered.
  EXPECT_EQ(wait_server("closes=1")["closes"], 1);
}

TEST_F(WsConsumerTest, ClosedChannelDropsEventsButTheSessionGoesOn) {
  connect();
  h().events->close();
  server_.control("POST", "/_control/alerts/emit", {{"count", 3}});
  server_.control("POST", "/_control/alerts/status", {{"connected", false}});
  server_.control("POST", "/_control/alerts/app-ping");
  // The Pong comes after the emitted messages were handled, so it proves that failed sends neither
  // blocked nor ended the session.
  wait_server("texts=1");
  EXPECT_EQ(received("text")[0]["data"], "{\"type\":\"Pong\"}");
  EXPECT_EQ(connections()["open_connections"], 1);
}

// ---------------------------------------------------------------------------------------
// wss through a TLS front that forwards to the double

class WssConsumerTest : public WsConsumerTest {
 protected:
  void SetUp() override {
    WsConsumerTest::SetUp();
    // An ASSERT in the base `SetUp` returns only from that function, so the failure has to be
    // checked here before going on.
    if (HasFatalFailure()) return;
    certs_ = ostrane_test::make_test_certificates("DNS:localhost");
    // Process id and test name keep the key files of tests running at the same time apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("ostrane-wss-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ostrane_test::write_server_files(certs_, dir_);
    proxy_ = std::make_unique<ostrane_test::NodeProcess>(
        ostrane_test::source_path("ostrane-core/tests/support/tls_proxy.mjs"),
        std::vector<std::string>{(dir_ / "cert.pem").string(), (dir_ / "key.pem").string(),
                                 std::to_string(server_.port())});
    ASSERT_TRUE(proxy_->ok()) << proxy_->error();
  }
  void TearDown() override {
    // The base class stops the consumer first, so the proxy does not vanish under a live session
    // and add connection errors to the log.
    WsConsumerTest::TearDown();
    proxy_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string wss_url(const std::string& host) const {
    // The port is the TLS front's, not the double's, which itself is reached without TLS.
    return "wss://" + host + ":" + std::to_string(proxy_->port()) +
           "/api/ws/alerts?api_key=" + kEncodedKey;
  }

  WsConsumerOptions trusting_test_ca() const {
    auto options = ConsumerHarness::fast();
    options.tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    options.tls->add_certificate_authority(
        asio::buffer(certs_.ca_cert_pem.data(), certs_.ca_cert_pem.size()));
    // An OpenSSL client context verifies nothing by default; without this line the added authority
    // would have no effect.
    options.tls->set_verify_mode(asio::ssl::verify_peer);
    return options;
  }

  ostrane_test::TestCertificates certs_;
  std::filesystem::path dir_;
  std::unique_ptr<ostrane_test::NodeProcess> proxy_;
};

TEST_F(WssConsumerTest, TrustedCertificateConnectsAndCarriesMessages) {
  h().start(wss_url("localhost"), trusting_test_ca());
  h().expect_next(kConnected);
  server_.control("POST", "/_control/alerts/emit", {});
  h().expect_next(kAlert);
  server_.control("POST", "/_control/alerts/ping", {{"payload", "tls"}});
  wait_server("pongs=1");
  EXPECT_EQ(received("pong")[0]["payload"], "tls");
  EXPECT_EQ(connections()["connections"][0]["api_key"], kKey);
}

TEST_F(WssConsumerTest, CertificateIsVerified) {
  struct Case {
    const char* name;
    std::string url;
    bool trust_test_ca;
  };
  // 127.0.0.1 is not a name the certificate holds; the system roots do not know our CA.
  for (const Case& c : {Case{"wrong host", wss_url("127.0.0.1"), true},
                        Case{"untrusted CA", wss_url("localhost"), false}}) {
    SCOPED_TRACE(c.name);
    // The log capture covers the whole test, so lines of the first case are still there in the
    // second. Only an increase shows that this case failed as well.
    const auto before =
        logs_.starting_with(lvl::err, "WebSocket error: TLS handshake failed: ").size();
    harness_ = std::make_unique<ConsumerHarness>();
    h().start(c.url, c.trust_test_ca ? trusting_test_ca() : ConsumerHarness::fast());
    h().expect_next(kDisconnected);
    // Stops the consumer so that its retries cannot leak into the next case. `h()` must not be
    // used until a new harness is set.
    harness_.reset();
    const auto errors = logs_.starting_with(lvl::err, "WebSocket error: TLS handshake failed: ");
    EXPECT_GT(errors.size(), before) << logs_.dump();
  }
  // Both cases fail during the TLS handshake, before the HTTP request, so the URL with the key was
  // never sent.
  EXPECT_EQ(connections()["upgrade_requests"], 0);
}

TEST_F(WssConsumerTest, TimeoutCoversTheHandshakeBehindTls) {
  // The hold affects the upgrade request only: TLS is already established at that point, and the
  // 300 ms limit must still be running.
  server_.control("POST", "/_control/alerts/hold", {{"count", 1}});
  auto options = trusting_test_ca();
  options.connect_timeout = 300ms;
  h().start(wss_url("localhost"), options);
  h().expect_next(kDisconnected);
  h().expect_next(kConnected);
  EXPECT_TRUE(
      logs_.has(lvl::err, "WebSocket error: Timed out connecting to WebSocket after 300 ms"))
      << logs_.dump();
}

}  // namespace
}  // namespace ostrane_core
