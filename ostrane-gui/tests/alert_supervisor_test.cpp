// GCC 12 reports moving an AlertEvent variant into or out of a channel as a possibly
// uninitialised read (a known false positive for std::variant under optimisation).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The alert supervisor with fake consumers: protocol choice, the connection flag and its
// events, restarts without stale events, and shutdown.

#include "alerts/alert_supervisor.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostrane_core/json_util.hpp"
#include "ostrane_core/log.hpp"
#include "support/test_rows.hpp"

namespace ostrane_gui {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ostrane_core::AlertEvent;
using ostrane_core::AlertRow;
using ostrane_core::QualityTier;
using ostrane_core::ShutdownSignal;
using ostrane_core::Status;

using test::make_row;

AlertEvent alert(const std::string& symbol) {
  return AlertEvent{AlertEvent::Alert{make_row(symbol)}};
}

// Log sink that keeps messages in memory so that a test can search them. The base class takes
// mutex_ before it calls sink_it_, so sink_it_ must not lock it again: a std::mutex is not
// recursive. Readers outside that path go through lines(), which locks and returns a copy.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Counts whole lines equal to the text, not lines that contain it, so an expected string must
  // match to the last character. It walks the copy from lines(), so the mutex is already free
  // during the comparison.
  int count(const std::string& text) {
    int n = 0;
    for (auto& l : lines()) n += l == text;
    return n;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The payload is the bare message without the pattern's time or level, and it is a view into a
    // buffer that belongs to the logging call, so it has to be copied into a string here.
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

enum class Behaviour {
  kWaitForShutdown,        // a well-behaved consumer that sends what the test puts in
  kFloodIgnoringShutdown,  // sends alerts without pause and never looks at its signal
  kFail,                   // returns an error at once
};

// What a factory was given, kept for the test to inspect. The test's record and the running
// coroutine hold separate copies, but both copies point to the same shutdown signal and the same
// ended flag, so the test sees what happens to the coroutine.
struct FakeConsumer {
  std::string kind;
  std::string url;
  std::optional<std::string> api_key;
  ostrane_core::AlertEventSender events;
  std::shared_ptr<ShutdownSignal> shutdown;
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

// Sets the flag from a destructor so that it covers a normal return, an error, and a coroutine
// frame that is destroyed or unwound while suspended. The last case is how a test notices an
// aborted consumer. The guard exists once the body has begun to run; a coroutine dropped before
// its first resumption leaves the flag false.
struct EndGuard {
  std::shared_ptr<std::atomic<bool>> ended;
  ~EndGuard() { *ended = true; }
};

// The parameters are taken by value because the coroutine frame must own them: the body first runs
// after the caller has returned. The prefix starts the symbol of each flooded alert, giving OLD0,
// OLD1 and so on.
asio::awaitable<Status> fake_run(Behaviour behaviour, FakeConsumer consumer,
                                 std::string prefix = "OLD") {
  EndGuard guard{consumer.ended};
  if (behaviour == Behaviour::kFail) co_return ostrane_core::Error{"boom"};
  if (behaviour == Behaviour::kFloodIgnoringShutdown) {
    for (int i = 0; i >= 0; ++i) {
      auto event = alert(prefix + std::to_string(i));
      // The event is a named local so that it lives in the frame while the send is suspended. The
      // result is dropped on purpose for this behaviour: an error from the channel does not end
      // the loop.
      co_await ostrane_core::send_owned(*consumer.events, event);
    }
  }
  co_await consumer.shutdown->wait();
  co_return ostrane_core::ok_status();
}

// One supervisor on a single-threaded io_context driven by the test thread.
class Harness {
 public:
  explicit Harness(ReconnectConfig initial, std::optional<ConsumerFactories> factories = {}) {
    // The sink is attached before the supervisor is spawned, so its first log lines are captured
    // too.
    ostrane_core::logger("ostrane_gui::alert_supervisor")->sinks().push_back(log);
    auto settings_value = built_in_settings();
    settings_value.audio_alerts = false;
    settings = std::make_shared<SharedSettings>(settings_value);
    // Spawning from outside the loop queues the supervisor; nothing runs until the test drives io.
    // Tests rely on this when they set next_behaviour after constructing the harness but before
    // the first run_until.
    asio::co_spawn(
        io,
        start_consumer(pool_io.get_executor(), sink, std::move(initial), shutdown, reconnect,
                       alerts, settings, notify, connected, factories ? *factories : fakes()),
        [this](std::exception_ptr e) {
          // Both flags are written through this, so the harness has to outlive the completion
          // handler. The destructor therefore waits for ended before the members go away.
          ended = true;
          threw = e != nullptr;
        });
  }
  // Stops the supervisor if the test has not done so, and drives the loops until it has returned,
  // for at most the default 3 seconds. The pop_back takes off the last sink of the logger, so
  // harnesses must not overlap unless they are destroyed in reverse order.
  ~Harness() {
    shutdown->set();
    run_until([&] { return ended; });
    ostrane_core::logger("ostrane_gui::alert_supervisor")->sinks().pop_back();
  }

  ConsumerFactories fakes() {
    ConsumerFactories f;
    // The WebSocket factory gets no separate key, since the key travels inside the URL; the record
    // therefore has nullopt for it. The lambdas capture this, so the factories are usable only
    // while the harness lives.
    f.websocket = [this](std::string url, ostrane_core::AlertEventSender events,
                         std::shared_ptr<ShutdownSignal> sd) {
      return started_consumer("WebSocket", std::move(url), std::nullopt, std::move(events),
                              std::move(sd));
    };
    f.quic = [this](std::string url, std::optional<std::string> key,
                    ostrane_core::AlertEventSender events, std::shared_ptr<ShutdownSignal> sd) {
      return started_consumer("QUIC", std::move(url), std::move(key), std::move(events),
                              std::move(sd));
    };
    f.recent_alerts = [this](std::uint64_t limit) { return fake_history(limit); };
    return f;
  }

  // The history fetch of a recovery: answers `history` once the test releases it.
  struct Fetch {
    std::uint64_t limit = 0;
    bool released = false;
    bool on_pool = false;
    // Set just before the coroutine returns: the answer is decided, but the supervisor need not
    // have received it yet.
    bool answered = false;
  };
  asio::awaitable<ostrane_core::Result<std::vector<AlertRow>>> fake_history(std::uint64_t limit) {
    auto fetch = std::make_shared<Fetch>(Fetch{limit});
    // Recorded before the first suspension, so a growing fetches vector tells the test that a
    // fetch is under way. The shared pointer keeps the record valid for the coroutine when the
    // vector reallocates.
    fetches.push_back(fetch);
    auto executor = co_await asio::this_coro::executor;
    fetch->on_pool = executor == asio::any_io_executor(pool_io.get_executor());
    // On the fetch's own executor, as a real request's timers are: a timer of the other
    // context would outlive the pool at teardown and resume a frame on a destroyed context.
    asio::steady_timer timer(executor);
    // Polls the flag every millisecond instead of waiting on a signal. The timer belongs to
    // pool_io, so the loop advances only while the test drives that context.
    while (!fetch->released) {
      timer.expires_after(1ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    fetch->answered = true;
    // The error and the history are read after the release, not when the fetch starts. A test can
    // thus start a fetch first, then decide its answer, then release it. An error takes precedence
    // over the history.
    if (history_error) co_return ostrane_core::Error{*history_error};
    co_return history;
  }

  // An ordinary function that returns a coroutine, not a coroutine itself. Its body runs at the
  // moment the factory is called, so the record, the marker and the choice of behaviour are all
  // fixed before the consumer's first step.
  asio::awaitable<Status> started_consumer(std::string kind, std::string url,
                                           std::optional<std::string> key,
                                           ostrane_core::AlertEventSender events,
                                           std::shared_ptr<ShutdownSignal> sd) {
    FakeConsumer c{std::move(kind), std::move(url), std::move(key), std::move(events),
                   std::move(sd)};
    // Stored before the marker is emitted, so the marker's payload counts from 1: consumers[0] is
    // announced as 1, consumers[1] as 2.
    consumers.push_back(c);
    // Marks in the event record where each consumer started.
    sink->emit("consumer-started", PageValue(consumers.size()));
    return fake_run(next_behaviour, c);
  }

  // Drives both contexts on the calling thread until the condition holds; false means the time ran
  // out. The condition is tested first, so one that already holds returns without running
  // anything. At most one handler of io runs between two tests of it, which lets a test stop close
  // to the event it waits for.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // An io_context that runs out of work marks itself stopped and would then return at once
      // from later run calls, so it has to be restarted before it is driven again.
      if (io.stopped()) io.restart();
      if (pool_io.stopped()) pool_io.restart();
      pool_io.poll();
      // Waits up to 10 ms for a handler, which keeps the loop from spinning. The pool is polled
      // without blocking just before, so both contexts make progress on one thread.
      io.run_one_for(10ms);
    }
    return true;
  }
  void run_for(std::chrono::milliseconds d) {
    auto deadline = std::chrono::steady_clock::now() + d;
    // The condition is the clock itself, and the timeout is a second longer so that the condition
    // ends the wait. Tests use this to give an unwanted event time to show up before they assert
    // that it did not.
    run_until([&] { return std::chrono::steady_clock::now() > deadline; }, d + 1s);
  }

  // Sends as a consumer does, waiting for room; true once delivered.
  bool send(std::size_t consumer, AlertEvent event) {
    bool done = false;
    asio::co_spawn(
        io,
        [channel = consumers.at(consumer).events, event = std::move(event),
         &done]() mutable -> asio::awaitable<void> {
          auto ec = co_await ostrane_core::send_owned(*channel, event);
          // True means that the channel accepted the event, not that the supervisor has handled
          // it; tests wait separately for the effect. On a closed channel the flag stays false and
          // the call fails after the 3-second timeout.
          done = !ec;
        },
        asio::detached);
    return run_until([&] { return done; });
  }
  // Puts an event into a channel without waiting (nobody may read it any more).
  void send_now(std::size_t consumer, AlertEvent event) {
    (void)consumers.at(consumer).events->try_send(boost::system::error_code{}, std::move(event));
  }

  // As update_settings does: waits while a message is pending, without driving the loop.
  void send_settings(ReconnectConfig config) {
    asio::co_spawn(
        io,
        [q = reconnect, config = std::move(config)]() mutable -> asio::awaitable<void> {
          co_await ostrane_core::send_owned(*q, config);
        },
        asio::detached);
  }

  std::vector<RecordingSink::Event> named(const std::string& name) { return sink->named(name); }

  // Declared first so that it is destroyed last: the queue, the notifier and the recorded channels
  // are tied to its executor and must be gone before it. Keep new members that use io below this
  // line.
  asio::io_context io;
  // The shared runtime, where recoveries fetch.
  asio::io_context pool_io;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<CaptureSink> log = std::make_shared<CaptureSink>();
  std::shared_ptr<ShutdownSignal> shutdown = std::make_shared<ShutdownSignal>();
  QueuePtr<ReconnectConfig> reconnect =
      ostrane_core::make_queue<ReconnectConfig>(io.get_executor(), 1);
  std::shared_ptr<AlertList> alerts = std::make_shared<AlertList>();
  std::shared_ptr<SharedSettings> settings;
  std::shared_ptr<ostrane_core::Notify> notify =
      std::make_shared<ostrane_core::Notify>(io.get_executor());
  std::shared_ptr<SharedFlag> connected = std::make_shared<SharedFlag>();
  std::vector<FakeConsumer> consumers;
  std::vector<std::shared_ptr<Fetch>> fetches;
  std::vector<AlertRow> history;
  std::optional<std::string> history_error;
  // Read when a consumer is started, so a change affects the next consumer and leaves a running
  // one as it is.
  Behaviour next_behaviour = Behaviour::kWaitForShutdown;
  bool ended = false;
  bool threw = false;
};

ReconnectConfig config(std::string protocol, std::string ws_url = "ws://127.0.0.1:9/api/ws/alerts",
                       std::optional<std::string> key = std::nullopt) {
  // The protocol is the first parameter here but the third field of the struct, after the
  // WebSocket URL and the key. The QUIC URL is the same for all callers.
  return ReconnectConfig{std::move(ws_url), std::move(key), std::move(protocol),
                         "quic://127.0.0.1:4433"};
}

TEST(AlertSupervisor, ProtocolChoosesTheConsumerAndTheNameInConnectionStatus) {
  struct Case {
    const char* protocol;
    const char* kind;
  };
  // The match is exact and case-sensitive: lower-case "quic" selects QUIC, while "QUIC" and the
  // empty string fall back to WebSocket.
  for (auto c : {Case{"ws", "WebSocket"}, Case{"QUIC", "WebSocket"}, Case{"", "WebSocket"},
                 Case{"quic", "QUIC"}}) {
    SCOPED_TRACE(c.protocol);
    Harness h(config(c.protocol, "ws://127.0.0.1:9/api/ws/alerts", OSTRANE_MARKER_KEY "-1"));
    ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 1; }));
    EXPECT_EQ(h.consumers[0].kind, c.kind);
    if (std::string(c.kind) == "QUIC") {
      EXPECT_EQ(h.consumers[0].url, "quic://127.0.0.1:4433");
      EXPECT_EQ(h.consumers[0].api_key, std::optional<std::string>(OSTRANE_MARKER_KEY "-1"));
      EXPECT_EQ(h.log->count("Starting QUIC alert consumer: quic://127.0.0.1:4433"), 1);
    }

    ASSERT_TRUE(h.send(0, AlertEvent{AlertEvent::Connected{}}));
    ASSERT_TRUE(h.run_until([&] { return h.named("connection-status").size() == 1; }));
    EXPECT_TRUE(h.connected->get());
    auto up = h.named("connection-status")[0].payload;
    // Compared as text, so an additional field would fail too. The protocol is named while
    // connected; the message for a lost connection further down carries no protocol field at all.
    EXPECT_EQ(ostrane_core::dump_json(up),
              std::string(R"({"connected":true,"protocol":")") + c.kind + "\"}");
    EXPECT_EQ(h.log->count(std::string("Connected via ") + c.kind), 1);

    ASSERT_TRUE(h.send(0, AlertEvent{AlertEvent::Disconnected{}}));
    ASSERT_TRUE(h.run_until([&] { return h.named("connection-status").size() == 2; }));
    EXPECT_FALSE(h.connected->get());
    EXPECT_EQ(ostrane_core::dump_json(h.named("connection-status")[1].payload),
              R"({"connected":false})");
    EXPECT_EQ(h.log->count(std::string("Disconnected from ") + c.kind), 1);
  }
}

TEST(AlertSupervisor, WebSocketUrlCarriesTheKeyButTheLogLineDoesNot) {
  Harness h(config("ws", "wss://alerts.test/api/ws/alerts", "s3cret"));
  ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 1; }));
  EXPECT_EQ(h.consumers[0].url,
            build_ws_url_with_auth("wss://alerts.test/api/ws/alerts", std::string("s3cret")));
  // Needed beside the comparison above, which would also hold if build_ws_url_with_auth left the
  // key out.
  EXPECT_NE(h.consumers[0].url.find("s3cret"), std::string::npos);
  EXPECT_EQ(h.log->count("Starting WebSocket consumer: wss://alerts.test/api/ws/alerts"), 1);
  for (auto& line : h.log->lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST(AlertSupervisor, AlertsGoThroughTheStoreAndNewsContextIsForwarded) {
  Harness h(config("ws"));
  ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 1; }));
  ostrane_core::NewsContext news;
  news.symbol = "NEWS";
  news.keywords = {"fda"};
  ASSERT_TRUE(h.send(0, alert("R1")));
  ASSERT_TRUE(h.send(0, AlertEvent{AlertEvent::NewsContext{news}}));
  ASSERT_TRUE(h.send(0, alert("R2")));
  // Four events: the consumer-started marker of the harness at index 0, then R1, the news context
  // and R2. The checks below therefore begin at index 1.
  ASSERT_TRUE(h.run_until([&] { return h.sink->events().size() == 4; }));

  auto events = h.sink->events();
  EXPECT_EQ(events[1].name, "new-alert");
  EXPECT_EQ(events[1].payload["symbol"], "R1");
  EXPECT_EQ(events[2].name, "news-context");
  EXPECT_EQ(events[2].payload, ostrane_core::write_news_context(news));
  // A search backwards from position 0 can match only at the very start, so this tests a prefix.
  // It pins which field comes first in the text sent to the page, which the lookups by name in the
  // parsed payload do not show.
  EXPECT_EQ(events[1].text.rfind(R"({"timestamp":)", 0), 0u) << events[1].text;
  EXPECT_EQ(events[2].text.rfind(R"({"symbol":"NEWS","timestamp":)", 0), 0u) << events[2].text;
  EXPECT_EQ(events[2].text, ostrane_core::news_context_text(news));
  EXPECT_EQ(events[3].payload["symbol"], "R2");
  // Declared after the harness, so the lock is released before the harness destructor runs the
  // supervisor again. A lock that outlived that step could block the supervisor on the same
  // thread.
  std::lock_guard lock(h.alerts->mutex);
  ASSERT_EQ(h.alerts->rows.size(), 2u);
  EXPECT_EQ(h.alerts->rows.back().row.symbol, "R2");
}

// Symbols of the alerts handled after the n-th consumer started (1-based).
std::vector<std::string> alerts_after_start(const std::vector<RecordingSink::Event>& events,
                                            int consumer) {
  // For the record marker 1, OLD0, marker 2, NEW, a call with consumer 2 gives just NEW, and a
  // call with consumer 1 gives OLD0 and NEW. If the marker never came, the result is empty.
  std::vector<std::string> out;
  bool after = false;
  for (auto& e : events) {
    if (e.name == "consumer-started" && e.payload == consumer) after = true;
    if (after && e.name == "new-alert") out.push_back(e.payload["symbol"]);
  }
  return out;
}

TEST(AlertSupervisor, RestartNeverHandlesAnEventOfTheReplacedConsumer) {
  // Repeated: which ready source goes first is chosen at random.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Harness h(config("ws"));
    ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 1; }));
    ASSERT_TRUE(h.send(0, AlertEvent{AlertEvent::Connected{}}));
    ASSERT_TRUE(h.run_until([&] { return h.connected->get(); }));

    // Old events and new settings ready at the same moment: put in while the supervisor
    // does not run.
    for (int i = 0; i < 5; ++i) h.send_now(0, alert("OLD" + std::to_string(i)));
    // The queue is empty here, so the send succeeds at once. Nothing has driven the loop since the
    // old alerts went in, so the supervisor finds both sources ready together on its next step.
    ASSERT_TRUE(h.reconnect->try_send(config("ws", "ws://new/")));
    ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 2; }));

    // The old consumer is told to stop and ends; whatever it still sends is not handled.
    EXPECT_TRUE(h.consumers[0].shutdown->is_set());
    ASSERT_TRUE(h.run_until([&] { return h.consumers[0].ended->load(); }));
    h.send_now(0, alert("OLD-LATE"));
    ASSERT_TRUE(h.send(1, alert("NEW")));
    ASSERT_TRUE(h.run_until([&] { return !alerts_after_start(h.sink->events(), 2).empty(); }));
    h.run_for(20ms);

    // Old alerts handled before the second marker are legitimate and not counted. After it,
    // neither the leftovers OLD0 to OLD4 nor OLD-LATE may appear.
    EXPECT_EQ(alerts_after_start(h.sink->events(), 2), std::vector<std::string>{"NEW"});
    EXPECT_EQ(h.consumers[1].url, "ws://new/");
    EXPECT_EQ(h.log->count("Reconnect requested, stopping current consumer"), 1);
    // A restart by itself says nothing about the connection.
    EXPECT_EQ(h.named("connection-status").size(), 1u);
    EXPECT_TRUE(h.connected->get());
  }
}

AlertRow row_at(const std::string& symbol, std::chrono::seconds after) {
  AlertRow row = make_row(symbol);
  // Midnight UTC of a fixed day plus an offset, so the order of rows depends on the offsets alone
  // and not on when the test runs. Negative offsets give rows older than the base.
  row.timestamp.utc = std::chrono::sys_days{std::chrono::March / 5 / 2026} + after;
  return row;
}

AlertEvent event_of(AlertEvent::Connected c) {
  return AlertEvent{c};
}
AlertEvent event_of(AlertEvent::Disconnected d) {
  return AlertEvent{d};
}

// A newer interruption supersedes the fetch under way: its answer changes nothing, and the
// next recovery covers both gaps, from the newest alert before the first one.
TEST(AlertSupervisor, ANewerInterruptionSupersedesTheFetchUnderWay) {
  Harness h(config("ws"));
  ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 1; }));
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Connected{})));
  // This alert at 0 s is the newest one before the first interruption, so it is the starting point
  // for both recoveries. The first Connected starts no fetch, as there was no gap before it; the
  // total of two fetches at the end confirms that.
  ASSERT_TRUE(h.send(0, AlertEvent{AlertEvent::Alert{row_at("LIVE1", 0s)}}));
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Disconnected{})));
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Connected{})));
  ASSERT_TRUE(h.run_until([&] { return h.fetches.size() == 1; }));
  // Arrives while the first fetch is still held back. If the second recovery started from this
  // alert at 60 s, GAP1 at 30 s would be lost.
  ASSERT_TRUE(h.send(0, AlertEvent{AlertEvent::Alert{row_at("LIVE2", 60s)}}));
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Disconnected{})));
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Connected{})));
  ASSERT_TRUE(h.run_until([&] { return h.fetches.size() == 2; }));
  EXPECT_EQ(h.fetches[0]->limit, h.settings->copy().max_alerts);

  // Newest first. Measured from LIVE1 at 0 s, GAP2 at 90 s and GAP1 at 30 s are missing and get
  // recovered; LIVE2 is already listed, and LIVE1 and BEFORE are not newer than the starting
  // point. So five rows are fetched and two are reported.
  h.history = {row_at("GAP2", 90s), row_at("LIVE2", 60s), row_at("GAP1", 30s), row_at("LIVE1", 0s),
               row_at("BEFORE", -60s)};
  h.fetches[0]->released = true;
  h.run_for(50ms);
  EXPECT_TRUE(h.named("alerts-recovered").empty()) << "a superseded fetch changed the list";

  h.fetches[1]->released = true;
  ASSERT_TRUE(h.run_until([&] { return h.named("alerts-recovered").size() == 1; }));
  h.run_for(20ms);
  ASSERT_EQ(h.named("alerts-recovered").size(), 1u);
  const auto recovered = h.named("alerts-recovered")[0].payload;
  ASSERT_EQ(recovered["rows"].size(), 2u) << recovered.dump();
  EXPECT_EQ(recovered["rows"][0]["symbol"], "GAP2");
  EXPECT_EQ(recovered["rows"][1]["symbol"], "GAP1");
  EXPECT_EQ(recovered["fetched"], 5);
  EXPECT_EQ(h.fetches.size(), 2u) << "one recovery per interruption";
  std::vector<std::string> listed;
  {
    std::lock_guard lock(h.alerts->mutex);
    for (const auto& stored : h.alerts->rows) listed.push_back(stored.row.symbol);
  }
  // The list runs from oldest to newest, the reverse of the event's rows. GAP1 has to be placed by
  // its time between the two live alerts, not appended.
  EXPECT_EQ(listed, (std::vector<std::string>{"LIVE1", "GAP1", "LIVE2", "GAP2"}));
}

// The fetch runs on the pool, the merge back on the supervisor's executor; a failed fetch
// is tried again at the next connection and then brings what both outages missed.
TEST(AlertSupervisor, AFailedRecoveryIsRetriedAtTheNextConnection) {
  Harness h(config("ws"));
  ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 1; }));
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Connected{})));
  ASSERT_TRUE(h.send(0, AlertEvent{AlertEvent::Alert{row_at("LIVE1", 0s)}}));
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Disconnected{})));
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Connected{})));
  ASSERT_TRUE(h.run_until([&] { return h.fetches.size() == 1; }));
  EXPECT_TRUE(h.fetches[0]->on_pool) << "the fetch ran on the feed's executor";

  h.history_error = "HTTP 503";
  h.fetches[0]->released = true;
  // The pool alone answers; the merge waits for the supervisor's executor.
  while (!h.fetches[0]->answered) {
    // The order matters: io runs first and the pool second. When the pool sets answered, the loop
    // ends without another step of io, so the supervisor's executor has not run since the answer.
    h.io.poll_one();
    h.pool_io.poll();
  }
  // Lets the pool finish whatever the answer left there. The list of recoveries must still be
  // empty, which shows that the result is reported from io and not from the pool.
  for (int i = 0; i < 10; ++i) h.pool_io.poll();
  EXPECT_TRUE(h.named("alerts-recovered").empty());
  ASSERT_TRUE(h.run_until([&] { return h.named("alerts-recovered").size() == 1; }));
  EXPECT_EQ(h.named("alerts-recovered")[0].payload["error"], "HTTP 503");

  // Connected still: nothing more. Live alerts come; the next connection tries again,
  // still from the newest alert before the first outage.
  h.run_for(30ms);
  EXPECT_EQ(h.fetches.size(), 1u);
  ASSERT_TRUE(h.send(0, AlertEvent{AlertEvent::Alert{row_at("LIVE2", 60s)}}));
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Disconnected{})));
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Connected{})));
  ASSERT_TRUE(h.run_until([&] { return h.fetches.size() == 2; }));
  h.history_error.reset();
  // GAP at 30 s lies before LIVE2 at 60 s, so it is recovered only if the failed attempt left the
  // starting point at LIVE1. Had it moved on to the newest live alert, no row would come back.
  h.history = {row_at("LIVE2", 60s), row_at("GAP", 30s), row_at("LIVE1", 0s),
               row_at("BEFORE", -60s)};
  h.fetches[1]->released = true;
  ASSERT_TRUE(h.run_until([&] { return h.named("alerts-recovered").size() == 2; }));
  const auto recovered = h.named("alerts-recovered")[1].payload;
  EXPECT_TRUE(recovered["error"].is_null());
  ASSERT_EQ(recovered["rows"].size(), 1u) << recovered.dump();
  EXPECT_EQ(recovered["rows"][0]["symbol"], "GAP");

  // Succeeded: the next interruption starts afresh from the newest live alert.
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Disconnected{})));
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Connected{})));
  ASSERT_TRUE(h.run_until([&] { return h.fetches.size() == 3; }));
}

// With no live alert yet, what was stamped before the first connection belongs to the
// start-up history: a recovery does not bring it (a Clear of it would be undone).
TEST(AlertSupervisor, WithNoLiveAlertTheRecoveryStartsAtTheFirstConnection) {
  Harness h(config("ws"));
  ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 1; }));
  // Taken before the supervisor can see the first connection, so the moment it notes is slightly
  // later. GAP, stamped 1 s after this time, counts as missed as long as the connection is handled
  // within that second; STARTUP, 60 s before it, stays out.
  const auto connected_at = std::chrono::system_clock::now();
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Connected{})));
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Disconnected{})));
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Connected{})));
  ASSERT_TRUE(h.run_until([&] { return h.fetches.size() == 1; }));
  const auto stamped = [&](const std::string& symbol, std::chrono::seconds after) {
    AlertRow row = make_row(symbol);
    row.timestamp.utc =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(connected_at) + after;
    return row;
  };
  h.history = {stamped("GAP", 1s), stamped("STARTUP", -60s)};
  h.fetches[0]->released = true;
  ASSERT_TRUE(h.run_until([&] { return h.named("alerts-recovered").size() == 1; }));
  const auto recovered = h.named("alerts-recovered")[0].payload;
  ASSERT_EQ(recovered["rows"].size(), 1u) << recovered.dump();
  EXPECT_EQ(recovered["rows"][0]["symbol"], "GAP");
}

TEST(AlertSupervisor, AFloodingConsumerDoesNotStarveARestartAndIsAborted) {
  Harness h(config("ws"));
  h.next_behaviour = Behaviour::kFloodIgnoringShutdown;
  ASSERT_TRUE(h.run_until([&] { return h.named("new-alert").size() > 1000; }));
  // Must change before the new settings arrive. The second consumer then sends nothing, so an
  // alert after its marker could come only from the flood of the first.
  h.next_behaviour = Behaviour::kWaitForShutdown;
  h.send_settings(config("ws", "ws://new/"));
  ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 2; }));
  // It never looks at its signal: only the abort ends it.
  ASSERT_TRUE(h.run_until([&] { return h.consumers[0].ended->load(); }));
  h.run_for(20ms);
  EXPECT_TRUE(alerts_after_start(h.sink->events(), 2).empty());
}

TEST(AlertSupervisor, RestartsOnAMultiThreadedRuntimeLeaveOnlyTheLastConsumer) {
  asio::io_context io;
  // Keeps io.run() from returning in the threads when there is momentarily nothing to do; it is
  // released at the end so that they can be joined.
  auto work = asio::make_work_guard(io);
  auto sink = std::make_shared<RecordingSink>();
  auto shutdown = std::make_shared<ShutdownSignal>();
  auto reconnect = ostrane_core::make_queue<ReconnectConfig>(io.get_executor(), 1);
  std::mutex mutex;
  std::vector<FakeConsumer> started;
  ConsumerFactories factories;
  // Every consumer floods the supervisor with alerts named after it.
  factories.websocket = [&](std::string url, ostrane_core::AlertEventSender events,
                            std::shared_ptr<ShutdownSignal> sd) {
    // The factory may run on any of the three threads while the test thread reads the vector. The
    // lock also covers the marker and the prefix, so the consumer's number is the same in both:
    // the second one gets marker 2 and symbols from C2-0 on.
    std::lock_guard lock(mutex);
    FakeConsumer c{"WebSocket", std::move(url), std::nullopt, std::move(events), std::move(sd)};
    started.push_back(c);
    sink->emit("consumer-started", PageValue(started.size()));
    return fake_run(Behaviour::kFloodIgnoringShutdown, c,
                    "C" + std::to_string(started.size()) + "-");
  };
  std::atomic<bool> ended{false};
  asio::co_spawn(io,
                 start_consumer(io.get_executor(), sink, config("ws"), shutdown, reconnect,
                                std::make_shared<AlertList>(),
                                std::make_shared<SharedSettings>(built_in_settings()),
                                std::make_shared<ostrane_core::Notify>(io.get_executor()),
                                std::make_shared<SharedFlag>(), factories),
                 [&](std::exception_ptr) { ended = true; });
  constexpr int kRestarts = 20;
  asio::co_spawn(
      io,
      [reconnect]() -> asio::awaitable<void> {
        for (int i = 0; i < kRestarts; ++i) {
          auto next = config("ws", "ws://next/" + std::to_string(i));
          // The queue holds one message, so this waits until there is room. No settings are
          // overwritten, and 20 restarts after the initial start give 21 consumers.
          co_await ostrane_core::send_owned(*reconnect, next);
        }
      },
      asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });

  auto eventually = [](const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return done();
  };
  auto all_old_ended = [&] {
    std::lock_guard lock(mutex);
    // Until all 21 have started the answer is no. Then the first 20 must have ended; the last one
    // is left out because it should still be running.
    if (started.size() != kRestarts + 1) return false;
    for (int i = 0; i < kRestarts; ++i)
      if (!*started[i].ended) return false;
    return true;
  };
  EXPECT_TRUE(eventually(all_old_ended));
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(started.size(), kRestarts + 1u);
    EXPECT_FALSE(*started.back().ended);
    EXPECT_EQ(started.back().url, "ws://next/" + std::to_string(kRestarts - 1));
  }
  auto last = alerts_after_start(sink->events(), kRestarts + 1);
  // Without this the loop below would pass on an empty list. The expected prefix is C21-, whose
  // hyphen keeps one consumer's number from matching the beginning of another's.
  EXPECT_FALSE(last.empty());
  for (auto& symbol : last)
    ASSERT_EQ(symbol.rfind("C" + std::to_string(kRestarts + 1) + "-", 0), 0u) << symbol;

  shutdown->set();
  EXPECT_TRUE(eventually([&] { return ended.load() && started.back().ended->load(); }));
  // A flooding consumer's last send may still wait in its channel: let the channels go so
  // that the runtime runs out of work.
  {
    std::lock_guard lock(mutex);
    for (auto& c : started) c.events.reset();
  }
  work.reset();
  // The threads use the locals of this test through captured references, so they have to be joined
  // before those go out of scope.
  for (auto& t : threads) t.join();
}

TEST(AlertSupervisor, TwoQuickRestartsLeaveOnlyTheLastConsumerRunning) {
  Harness h(config("ws"));
  ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 1; }));
  asio::co_spawn(
      h.io,
      [q = h.reconnect]() -> asio::awaitable<void> {
        auto second = config("ws", "ws://second/");
        auto third = config("quic");
        co_await ostrane_core::send_owned(*q, second);
        co_await ostrane_core::send_owned(*q, third);
      },
      asio::detached);
  // Three consumers, not two: the second settings are acted on even though the third are sent
  // right behind them.
  ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 3; }));
  ASSERT_TRUE(h.run_until([&] { return *h.consumers[0].ended && *h.consumers[1].ended; }));
  h.run_for(20ms);
  EXPECT_EQ(h.consumers[1].url, "ws://second/");
  EXPECT_EQ(h.consumers[2].kind, "QUIC");
  EXPECT_FALSE(h.consumers[2].shutdown->is_set());
  EXPECT_FALSE(*h.consumers[2].ended);
  EXPECT_EQ(h.log->count("Reconnect requested, stopping current consumer"), 2);

  // The new consumer's reports name its protocol.
  ASSERT_TRUE(h.send(2, AlertEvent{AlertEvent::Connected{}}));
  ASSERT_TRUE(h.run_until([&] { return h.connected->get(); }));
  EXPECT_EQ(h.named("connection-status").back().payload["protocol"], "QUIC");
}

// Once its consumer's channel has closed, the supervisor waits on nothing a consumer
// feeds: new settings and the shutdown signal must still reach it there.
TEST(AlertSupervisor, NewSettingsAndShutdownReachASupervisorWhoseConsumerHasClosedItsChannel) {
  Harness h(config("ws"));
  ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 1; }));
  h.consumers[0].events->close();
  // Gives the supervisor time to see the closed channel, so that the settings reach it in that
  // state and not before.
  h.run_for(20ms);
  h.send_settings(config("ws", "ws://next/"));
  ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 2; }));
  EXPECT_EQ(h.consumers[1].url, "ws://next/");
  h.consumers[1].events->close();
  h.run_for(20ms);
  h.shutdown->set();
  ASSERT_TRUE(h.run_until([&] { return h.ended; }));
  EXPECT_TRUE(h.consumers[1].shutdown->is_set());
}

TEST(AlertSupervisor, ShutdownEndsTheSupervisorAndStopsTheConsumer) {
  for (auto behaviour : {Behaviour::kWaitForShutdown, Behaviour::kFloodIgnoringShutdown}) {
    Harness h(config("ws"));
    h.next_behaviour = behaviour;
    ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 1; }));
    h.run_for(10ms);
    h.shutdown->set();
    ASSERT_TRUE(h.run_until([&] { return h.ended; }));
    // Distinguishes a normal return from an exception, since ended becomes true in both cases.
    EXPECT_FALSE(h.threw);
    EXPECT_TRUE(h.consumers[0].shutdown->is_set());
    // Waited for separately, because the consumer may finish after the supervisor has returned.
    // The flooding one ignores its signal, so this shows that shutdown ends it by other means.
    ASSERT_TRUE(h.run_until([&] { return h.consumers[0].ended->load(); }));
    EXPECT_EQ(h.log->count("Consumer shutting down"), 1);
    // New settings are refused from now on instead of waiting for a reader.
    EXPECT_FALSE(h.reconnect->is_open());
    EXPECT_FALSE(h.reconnect->try_send(config("ws")));
  }
}

TEST(AlertSupervisor, AConsumerErrorIsLogged) {
  Harness h(config("ws"));
  h.next_behaviour = Behaviour::kFail;
  ASSERT_TRUE(h.run_until([&] { return h.log->count("WebSocket consumer error: boom") == 1; }));
  // The supervisor goes on: new settings still start a consumer.
  h.next_behaviour = Behaviour::kWaitForShutdown;
  h.send_settings(config("ws"));
  ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 2; }));
}

TEST(AlertSupervisor, TheRealConsumersReportAFailedAttemptAsDisconnected) {
  struct Case {
    const char* protocol;
    const char* ws_url;
    const char* name;
    const char* reason;
  };
  // Refused at once on the loopback interface; a QUIC URL without a port fails before
  // any packet is sent.
  for (auto c : {Case{"ws", "ws://127.0.0.1:1/api/ws/alerts", "WebSocket", "Connection refused"},
                 Case{"quic", "ws://unused/", "QUIC", "port"}}) {
    SCOPED_TRACE(c.protocol);
    ReconnectConfig initial{c.ws_url, std::nullopt, c.protocol, "quic://localhost"};
    // The real factories replace the fakes, so no consumer is recorded and no consumer-started
    // marker appears among the events.
    Harness h(initial, default_consumer_factories());
    ASSERT_TRUE(h.run_until([&] { return !h.named("connection-status").empty(); }, 10s));
    EXPECT_EQ(ostrane_core::dump_json(h.named("connection-status")[0].payload),
              R"({"connected":false})");
    EXPECT_FALSE(h.connected->get());
    EXPECT_EQ(h.log->count(std::string("Disconnected from ") + c.name), 1);
    // The window is told why, in the consumer's words, just before the status.
    const auto events = h.sink->events();
    ASSERT_GE(events.size(), 2u);
    // The wait ends soon after the status is emitted and nothing drives the loop afterwards, so
    // the status is the last event and the reason must stand directly before it.
    EXPECT_EQ(events[events.size() - 2].name, "feed-down");
    const auto down = events[events.size() - 2].payload;
    EXPECT_EQ(down["feed"], "alerts");
    EXPECT_THAT(down["reason"].get<std::string>(), ::testing::HasSubstr(c.reason));
  }
}

// A Disconnected without a reason (as the fakes send) tells the page nothing more.
TEST(AlertSupervisor, OnlyADisconnectionWithAReasonSaysWhy) {
  Harness h(config("ws"));
  ASSERT_TRUE(h.run_until([&] { return h.consumers.size() == 1; }));
  ASSERT_TRUE(h.send(0, event_of(AlertEvent::Disconnected{})));
  ASSERT_TRUE(h.send(0, AlertEvent{AlertEvent::Disconnected{"refused"}}));
  ASSERT_TRUE(h.run_until([&] { return h.named("connection-status").size() == 2; }));
  // Two disconnections gave two status events but one explanation, which belongs to the second.
  ASSERT_EQ(h.named("feed-down").size(), 1u);
  EXPECT_EQ(h.named("feed-down")[0].text, R"({"feed":"alerts","reason":"refused"})");
}

}  // namespace
}  // namespace ostrane_gui
