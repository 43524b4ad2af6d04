// CPU per alert on loopback, the core beside a plain Node client on the same stream: the
// alert-server double sends N copies of one "Alert" message; the WebSocket consumer and
// the QUIC consumer each read them, the rows go through the event channel (capacity 512,
// as in the program) and the store's step (tier filter, append, the "new-alert" event
// text); the supervised line is the program's own path, the alert supervisor with the
// WebSocket consumer, on copies that each carry a time of their own; the paced line is
// that path at one alert every 2 ms, where it goes idle between alerts as on a live feed. A plain
// Node `ws` client (bench/ws_node_client.mjs) reads the same stream and only parses and
// re-serialises it. CPU time (getrusage, all threads; the Node client's own process.cpuUsage) from
// the first alert to the last, divided by the alerts; the rates beside. Prints figures; nothing is
// asserted.
//
//   ws_feed_bench [alerts per round, default 20000] [rounds, default 3]
//                 [QUIC alerts per round, default 5000: the double's QUIC side is slow]
//
// The runtime has two threads, as in the program; OSTRANE_BENCH_THREADS=1 runs it on one,
// which shows what the hand-overs between the two threads cost.
// Needs node and the test server's npm packages (scripts/npm-install.sh).

// GCC 12 reports moving an AlertEvent variant out of a channel as a possibly
// uninitialised read (a known false positive for std::variant under optimisation).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "alerts/alert_store.hpp"
#include "alerts/alert_supervisor.hpp"
#include "ostrane_core/consumer.hpp"
#include "ostrane_core/formatter.hpp"
#include "ostrane_core/json_util.hpp"
#include "ostrane_core/quic_consumer.hpp"
#include "ostrane_core/recording.hpp"
#include "ostrane_core/runtime.hpp"
#include "ostrane_core/ws_consumer.hpp"
#include "settings/settings_record.hpp"

// The source tree: OSTRANE_SOURCE_DIR from the environment, else the folder above this file.
static const std::string& bench_source_dir() {
  static const std::string dir = [] {
    if (const char* env = std::getenv("OSTRANE_SOURCE_DIR"); env != nullptr && *env != '\0') {
      return std::string(env);
    }
    return std::filesystem::path(__FILE__).parent_path().parent_path().string();
  }();
  return dir;
}
#define OSTRANE_SOURCE_DIR bench_source_dir()
#include "../ostrane-core/tests/support/node_process.hpp"

namespace {

namespace asio = boost::asio;
using namespace ostrane_core;
using namespace ostrane_gui;
using Clock = std::chrono::steady_clock;

// Alerts are sent in chunks: the double queues a whole request per connection at once,
// and its QUIC service stalls under tens of thousands of queued streams.
constexpr std::size_t kChunk = 5000;
// The paced run: alerts, and the time between two.
constexpr std::size_t kPaced = 2000;
constexpr int kPacedIntervalMs = 2;

// CPU time of this process (every thread), user and system, in seconds.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Round {
  double seconds = 0;      // first alert to last alert
  double cpu_seconds = 0;  // CPU over the same span
  std::size_t bytes = 0;
};

// Counts the events and their text, keeping nothing.
class CountingSink : public EventSink {
 public:
  std::atomic<std::size_t> bytes{0};

 private:
  void deliver(const std::string&, JsonText payload) override {
    bytes.fetch_add(payload.text.size(), std::memory_order_relaxed);
  }
};

// What the alert supervisor does with each delivered row: the store's step (tier filter,
// append with trim, cache wake-up, the "new-alert" event text).
struct Store {
  explicit Store(asio::io_context& ioc)
      : notify(ioc.get_executor()), settings([] {
          auto s = built_in_settings();
          s.max_alerts = 1000;
          return s;
        }()) {}
  CountingSink sink;
  Notify notify;
  SharedSettings settings;
  AlertList alerts;
};

asio::awaitable<std::optional<Round>> receive_alerts(std::shared_ptr<AlertEventChannel> events,
                                                     std::shared_ptr<Store> store,
                                                     std::size_t count,
                                                     std::shared_ptr<std::atomic<std::size_t>> seen,
                                                     std::shared_ptr<std::promise<void>> ready) {
  Round round;
  Clock::time_point first;
  double first_cpu = 0;
  std::size_t n = 0;
  while (n < count) {
    auto [ec, event] = co_await events->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    if (std::holds_alternative<AlertEvent::Connected>(event.value)) {
      if (ready) ready->set_value(), ready.reset();
      continue;
    }
    auto* alert = std::get_if<AlertEvent::Alert>(&event.value);
    if (alert == nullptr) continue;
    // Every client reads copies of one message; the store holds an alert once, so each
    // copy is made an alert of its own, as every alert of a live feed is.
    alert->row.timestamp.utc += std::chrono::microseconds(n + 1);
    process_alert_row(alert->row, store->sink, store->settings, store->alerts, store->notify);
    if (++n == 1) first = Clock::now(), first_cpu = cpu_seconds();
    seen->store(n, std::memory_order_release);
  }
  round.seconds = std::chrono::duration<double>(Clock::now() - first).count();
  round.cpu_seconds = cpu_seconds() - first_cpu;
  round.bytes = store->sink.bytes.load();
  co_return round;
}

asio::awaitable<std::optional<Status>> boxed(asio::awaitable<Status> a) {
  co_return co_await std::move(a);
}

struct Feed {
  const ostrane_test::NodeProcess& server;
  std::string text;  // the message, sent `count` times
  int quic_port = 0;
  std::string ca;
};

// Sends `count` copies of the message in chunks, each once the previous one has arrived.
// With `distinct`, every copy carries a time of its own (the store holds an alert once).
bool send_in_chunks(const Feed& feed, const std::string& route, std::size_t count,
                    const std::atomic<std::size_t>& seen, bool distinct = false) {
  for (std::size_t sent = 0; sent < count;) {
    const std::size_t chunk = std::min(kChunk, count - sent);
    nlohmann::json body{{"text", feed.text}, {"repeat", chunk}};
    if (distinct) body["distinct"] = true, body["distinct_from"] = sent + 1;
    const auto r =
        ostrane_test::http_request(feed.server.host(), feed.server.port(), "POST", route, body);
    if (r.status != 200) return false;
    sent += chunk;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (seen.load(std::memory_order_acquire) + kChunk / 2 < sent) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

// Where the recording mode writes; what it cost beyond the feed's own path.
struct RecordingRun {
  std::filesystem::path file;
  double stop_cpu_seconds = 0;  // the writer finishing its queue after the last alert
  std::uintmax_t bytes = 0;
  std::uint64_t dropped = 0;
};

// The consumer ("ws", "ws-record": the same with the session recorder on, or "quic") on a
// two-thread runtime, as in the program.
std::optional<Round> run_consumer(const Feed& feed, const std::string& mode, std::size_t count,
                                  RecordingRun* recording = nullptr) {
  asio::io_context ioc;
  auto guard = asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  const char* threads_env = std::getenv("OSTRANE_BENCH_THREADS");
  const int thread_count = threads_env != nullptr ? std::max(1, std::atoi(threads_env)) : 2;
  for (int i = 0; i < thread_count; ++i) threads.emplace_back([&] { ioc.run(); });

  auto events = std::make_shared<AlertEventChannel>(ioc, 512);
  auto shutdown = std::make_shared<ShutdownSignal>();
  auto store = std::make_shared<Store>(ioc);
  // The consumer on a strand of its own, as in the program: the QUIC connection shares
  // its state between its loops without locks.
  auto strand = asio::make_strand(ioc);
  std::future<std::optional<Status>> done;
  std::string route;
  std::shared_ptr<SessionRecorder> recorder;
  if (mode == "ws-record") {
    std::filesystem::remove(recording->file);
    auto started = SessionRecorder::start(recording->file);
    if (!started) {
      std::fprintf(stderr, "recorder: %s\n", started.error().c_str());
      return std::nullopt;
    }
    recorder = *started;
  }
  if (mode == "quic") {
    const std::string url = "quic://127.0.0.1:" + std::to_string(feed.quic_port);
    QuicConsumer consumer(url, std::nullopt, events, shutdown,
                          QuicConsumerOptions{.ca_file = feed.ca});
    done = asio::co_spawn(strand, boxed(consumer.run()), asio::use_future);
    route = "/_control/quic/send";
  } else {
    const std::string url =
        "ws://" + feed.server.host() + ":" + std::to_string(feed.server.port()) + "/api/ws/alerts";
    WsConsumerOptions options;
    options.recorder = recorder;
    WebSocketConsumer consumer(url, events, shutdown, std::move(options));
    done = asio::co_spawn(strand, boxed(consumer.run()), asio::use_future);
    route = "/_control/alerts/send";
  }
  auto ready = std::make_shared<std::promise<void>>();
  auto connected = ready->get_future();
  auto seen = std::make_shared<std::atomic<std::size_t>>(0);
  auto received =
      asio::co_spawn(ioc, receive_alerts(events, store, count, seen, ready), asio::use_future);

  std::optional<Round> round;
  if (connected.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
      send_in_chunks(feed, route, count, *seen) &&
      received.wait_for(std::chrono::minutes(5)) == std::future_status::ready) {
    round = received.get();
  }
  if (recorder) {
    const double before = cpu_seconds();
    recorder->stop();
    recording->stop_cpu_seconds = cpu_seconds() - before;
    recording->dropped = recorder->dropped();
    recording->bytes = std::filesystem::file_size(recording->file);
  }
  shutdown->set();
  events->close();
  done.wait_for(std::chrono::seconds(10));
  guard.reset();
  ioc.stop();
  for (auto& t : threads) t.join();
  return round;
}

// Counts "new-alert" events of the supervisor: the CPU from the first to the `count`th.
class SupervisedSink : public EventSink {
 public:
  explicit SupervisedSink(std::size_t count) : count_(count) {}
  std::atomic<std::size_t> seen{0};
  std::atomic<bool> connected{false};
  std::promise<Round> done;

 private:
  void deliver(const std::string& name, JsonText payload) override {
    if (name == "connection-status") {
      if (payload.text.find("\"connected\":true") != std::string::npos) connected = true;
      return;
    }
    if (name != "new-alert") return;
    bytes_ += payload.text.size();
    const std::size_t n = seen.load(std::memory_order_relaxed) + 1;
    if (n == 1) first_ = Clock::now(), first_cpu_ = cpu_seconds();
    seen.store(n, std::memory_order_release);
    if (n == count_) {
      done.set_value(Round{std::chrono::duration<double>(Clock::now() - first_).count(),
                           cpu_seconds() - first_cpu_, bytes_});
    }
  }
  std::size_t count_;
  std::size_t bytes_ = 0;
  Clock::time_point first_;
  double first_cpu_ = 0;
};

// The program's own path for the WebSocket feed: the alert supervisor with the real
// consumer, the store's step and the event text, on the feed's own thread beside a
// two-thread runtime for the rest, as in the program. Flooded, or
// paced at one alert every `interval_ms` (a live feed: the path goes idle between alerts).
std::optional<Round> run_supervised(const Feed& feed, std::size_t count, int interval_ms = 0) {
  asio::io_context ioc;
  auto guard = asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  const char* threads_env = std::getenv("OSTRANE_BENCH_THREADS");
  const int thread_count = threads_env != nullptr ? std::max(1, std::atoi(threads_env)) : 2;
  for (int i = 0; i < thread_count; ++i) threads.emplace_back([&] { ioc.run(); });

  auto sink = std::make_shared<SupervisedSink>(count);
  auto result = sink->done.get_future();
  auto shutdown = std::make_shared<ShutdownSignal>();
  auto reconnect = make_queue<ReconnectConfig>(ioc.get_executor(), 1);
  auto alerts = std::make_shared<AlertList>();
  auto settings = std::make_shared<SharedSettings>([] {
    auto s = built_in_settings();
    s.max_alerts = 1000;
    s.audio_alerts = false;
    return s;
  }());
  auto notify = std::make_shared<Notify>(ioc.get_executor());
  auto connected = std::make_shared<SharedFlag>();
  ReconnectConfig initial;
  initial.ws_url =
      "ws://" + feed.server.host() + ":" + std::to_string(feed.server.port()) + "/api/ws/alerts";
  initial.protocol = "websocket";
  asio::io_context feed_io{1};
  auto feed_guard = asio::make_work_guard(feed_io);
  std::thread feed_thread([&] { feed_io.run(); });
  auto done = asio::co_spawn(feed_io,
                             start_consumer(ioc.get_executor(), sink, initial, shutdown, reconnect,
                                            alerts, settings, notify, connected),
                             asio::use_future);
  std::optional<Round> round;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!sink->connected && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto sent = [&] {
    if (interval_ms == 0)
      return send_in_chunks(feed, "/_control/alerts/send", count, sink->seen, true);
    const nlohmann::json body{{"text", feed.text},
                              {"repeat", count},
                              {"distinct", true},
                              {"interval_ms", interval_ms},
                              {"per_tick", 1}};
    return ostrane_test::http_request(feed.server.host(), feed.server.port(), "POST",
                                      "/_control/alerts/send", body)
               .status == 200;
  };
  if (sink->connected && sent() &&
      result.wait_for(std::chrono::minutes(5)) == std::future_status::ready) {
    round = result.get();
  }
  shutdown->set();
  done.wait_for(std::chrono::seconds(10));
  feed_guard.reset();
  feed_io.stop();
  feed_thread.join();
  guard.reset();
  ioc.stop();
  for (auto& t : threads) t.join();
  return round;
}

std::optional<Round> run_node_client(const Feed& feed, std::size_t count) {
  const auto& server = feed.server;
  const std::string url =
      "ws://" + server.host() + ":" + std::to_string(server.port()) + "/api/ws/alerts";
  const std::string command = "'" + ostrane_test::node_binary() + "' '" +
                              ostrane_test::source_path("bench/ws_node_client.mjs") + "' '" + url +
                              "' " + std::to_string(count);
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return std::nullopt;
  const auto open = ostrane_test::http_request(server.host(), server.port(), "GET",
                                               "/_control/alerts/wait?open=1&timeout_ms=20000");
  std::optional<Round> round;
  if (open.status == 200) {
    // The client reports when it is done; no flow control is needed for one WebSocket.
    ostrane_test::http_request(server.host(), server.port(), "POST", "/_control/alerts/send",
                               {{"text", feed.text}, {"repeat", count}});
    char line[256] = {};
    unsigned long seen = 0;
    Round r;
    if (std::fgets(line, sizeof line, child) != nullptr &&
        std::sscanf(line, "RESULT %lu %lf %zu %lf", &seen, &r.seconds, &r.bytes, &r.cpu_seconds) ==
            4) {
      round = r;
    }
  }
  ::pclose(child);
  return round;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::size_t quic_count = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 5000;
  if (count < 2 || rounds < 1 || quic_count < 2) {
    std::fprintf(stderr,
                 "usage: ws_feed_bench [alerts per round >= 2] [rounds >= 1] [QUIC alerts >= 2]\n");
    return 2;
  }

  // A throw-away CA and server certificate for the QUIC feed, beside the executable.
  const std::string certs =
      std::filesystem::path(argv[0]).parent_path().string() + "/ws-feed-bench-certs";
  const std::string make_certs =
      "bash '" + ostrane_test::source_path("test-server/make-certs.sh") + "' '" + certs + "'";
  if (std::system(make_certs.c_str()) != 0) {
    std::fprintf(stderr, "make-certs.sh failed\n");
    return 1;
  }
  ostrane_test::NodeProcess server(
      ostrane_test::source_path("test-server/server.mjs"),
      {"--port", "0", "--quiet", "--exit-on-stdin-close", "--history-hours", "0", "--quic-port",
       "0", "--quic-cert", certs + "/server.pem", "--quic-key", certs + "/server.key"});
  if (!server.ok()) {
    std::fprintf(stderr, "alert-server double did not start: %s\n", server.error().c_str());
    return 1;
  }
  const auto quic =
      ostrane_test::http_request(server.host(), server.port(), "GET", "/_control/quic");
  if (!quic.body.is_object() || !quic.body.contains("port")) {
    std::fprintf(stderr, "the double has no QUIC feed\n");
    return 1;
  }
  // One realistic alert, sent `count` times: every client reads the very same stream.
  const auto sample =
      ostrane_test::http_request(server.host(), server.port(), "POST", "/_control/alerts/emit",
                                 {{"seed", 7}, {"time_ms", 1767000000000LL}});
  if (sample.status != 200 || !sample.body.contains("messages")) {
    std::fprintf(stderr, "could not get a sample alert from the double\n");
    return 1;
  }
  const Feed feed{server, sample.body["messages"][0].get<std::string>(),
                  quic.body["port"].get<int>(), certs + "/ca.pem"};
  std::printf("ws_feed_bench: %zu alerts per round (QUIC %zu), %d rounds, %zu bytes per message\n",
              count, quic_count, rounds, feed.text.size());
  std::printf(
      "CPU per alert from the first alert to the last; the core: consumer, channel, "
      "store and event text, all threads of this process\n");

  std::vector<double> paced_cpu, sup_cpu, ws_cpu, quic_cpu, node_cpu, sup_rate, ws_rate, quic_rate,
      node_rate, rec_cpu;
  RecordingRun recording{std::filesystem::path(argv[0]).parent_path() / "ws-feed-bench.jsonl.gz"};
  for (int i = 0; i < rounds; ++i) {
    const auto paced = run_supervised(feed, kPaced, kPacedIntervalMs);
    const auto sup = run_supervised(feed, count);
    const auto ws = run_consumer(feed, "ws", count);
    const auto rec = run_consumer(feed, "ws-record", count, &recording);
    if (rec) {
      rec_cpu.push_back((rec->cpu_seconds + recording.stop_cpu_seconds) * 1e6 /
                        static_cast<double>(count - 1));
      std::printf(
          "round %d: session recording on: CPU us/alert %6.2f (writer's last flush %.2f ms), "
          "%.1f file bytes per alert, %llu dropped\n",
          i + 1, rec_cpu.back(), recording.stop_cpu_seconds * 1e3,
          static_cast<double>(recording.bytes) / static_cast<double>(count),
          static_cast<unsigned long long>(recording.dropped));
    }
    const auto q = run_consumer(feed, "quic", quic_count);
    const auto node = run_node_client(feed, count);
    if (!paced || !sup || !ws || !q || !node) {
      std::fprintf(stderr, "round %d failed (%s)\n", i + 1,
                   !paced ? "paced supervised WebSocket feed"
                   : !sup ? "supervised WebSocket feed"
                   : !ws  ? "WebSocket consumer"
                   : !q   ? "QUIC consumer"
                          : "node client");
      return 1;
    }
    const double per = static_cast<double>(count - 1);
    paced_cpu.push_back(paced->cpu_seconds * 1e6 / static_cast<double>(kPaced - 1));
    sup_cpu.push_back(sup->cpu_seconds * 1e6 / per);
    sup_rate.push_back(per / sup->seconds);
    ws_cpu.push_back(ws->cpu_seconds * 1e6 / per);
    quic_cpu.push_back(q->cpu_seconds * 1e6 / static_cast<double>(quic_count - 1));
    node_cpu.push_back(node->cpu_seconds * 1e6 / per);
    ws_rate.push_back(per / ws->seconds);
    quic_rate.push_back(static_cast<double>(quic_count - 1) / q->seconds);
    node_rate.push_back(per / node->seconds);
    std::printf(
        "round %d: CPU us/alert: paced %6.2f  supervised WebSocket %6.2f  core WebSocket %6.2f  "
        "core QUIC %6.2f  node ws %6.2f   rate alerts/s: %7.0f %7.0f %7.0f %7.0f   event bytes "
        "%zu\n",
        i + 1, paced_cpu.back(), sup_cpu.back(), ws_cpu.back(), quic_cpu.back(), node_cpu.back(),
        sup_rate.back(), ws_rate.back(), quic_rate.back(), node_rate.back(), ws->bytes);
    std::fflush(stdout);
  }
  const double sv = median(sup_cpu), w = median(ws_cpu), q = median(quic_cpu), n = median(node_cpu);
  std::printf(
      "median CPU us/alert: paced supervised WebSocket (one every %d ms) %.2f, supervised "
      "WebSocket %.2f, core WebSocket %.2f, core QUIC %.2f, node ws client %.2f\n",
      kPacedIntervalMs, median(paced_cpu), sv, w, q, n);
  std::printf(
      "ratios: supervised WebSocket / node %.2f (target <= 1), core WebSocket / node %.2f, "
      "QUIC / WebSocket %.2f (target <= 2)\n",
      sv / n, w / n, q / w);
  std::printf(
      "median rate alerts/s: supervised WebSocket %.0f, core WebSocket %.0f, core QUIC %.0f, "
      "node ws client %.0f\n",
      median(sup_rate), median(ws_rate), median(quic_rate), median(node_rate));
  if (!rec_cpu.empty()) {
    const double r = median(rec_cpu);
    std::printf(
        "session recording: median CPU us/alert on %.2f, off %.2f (+%.2f us/alert, all "
        "threads: copy, queue, compression and flushes)\n",
        r, w, r - w);
  }
  std::filesystem::remove(recording.file);
  return 0;
}
