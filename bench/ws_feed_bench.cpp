// Alert-feed throughput on loopback: the alert-server double sends N "Alert" messages as
// fast as it can; the WebSocket consumer reads them, the rows go through the event
// channel (capacity 512, as in the program) and each row is written back to JSON text.
// In the same run a plain Node `ws` client (bench/ws_node_client.mjs) reads the same
// stream and only parses and re-serialises it. Prints both rates and their ratio;
// nothing is asserted.
//
//   ws_feed_bench [alerts per round, default 20000] [rounds, default 3]
//
// Needs node and the test server's npm packages (scripts/npm-install.sh).

// GCC 12 reports moving an AlertEvent variant out of a channel as a possibly
// uninitialised read (a known false positive for std::variant under optimisation).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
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
#include <boost/asio/use_future.hpp>

#include "ostrane_core/consumer.hpp"
#include "ostrane_core/formatter.hpp"
#include "ostrane_core/json_util.hpp"
#include "ostrane_core/runtime.hpp"
#include "ostrane_core/ws_consumer.hpp"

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
using Clock = std::chrono::steady_clock;

struct Round {
  double seconds = 0;  // first alert to last alert
  std::size_t bytes = 0;
};

asio::awaitable<std::optional<Round>> receive_alerts(std::shared_ptr<AlertEventChannel> events,
                                                     std::size_t count,
                                                     std::shared_ptr<std::promise<void>> ready) {
  Round round;
  Clock::time_point first;
  std::size_t seen = 0;
  while (seen < count) {
    auto [ec, event] = co_await events->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    if (std::holds_alternative<AlertEvent::Connected>(event.value)) {
      if (ready) ready->set_value(), ready.reset();
      continue;
    }
    auto* alert = std::get_if<AlertEvent::Alert>(&event.value);
    if (alert == nullptr) continue;
    round.bytes += dump_json(write_alert_row(alert->row)).size();
    if (++seen == 1) first = Clock::now();
  }
  round.seconds = std::chrono::duration<double>(Clock::now() - first).count();
  co_return round;
}

asio::awaitable<std::optional<Status>> boxed(asio::awaitable<Status> a) {
  co_return co_await std::move(a);
}

std::optional<Round> run_consumer(const ostrane_test::NodeProcess& server, const std::string& text,
                                  std::size_t count) {
  asio::io_context ioc;
  auto guard = asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { ioc.run(); });

  auto events = std::make_shared<AlertEventChannel>(ioc, 512);
  auto shutdown = std::make_shared<ShutdownSignal>();
  const std::string url =
      "ws://" + server.host() + ":" + std::to_string(server.port()) + "/api/ws/alerts";
  WebSocketConsumer consumer(url, events, shutdown);
  auto done = asio::co_spawn(ioc, boxed(consumer.run()), asio::use_future);
  auto ready = std::make_shared<std::promise<void>>();
  auto connected = ready->get_future();
  auto received = asio::co_spawn(ioc, receive_alerts(events, count, ready), asio::use_future);

  std::optional<Round> round;
  if (connected.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
    ostrane_test::http_request(server.host(), server.port(), "POST", "/_control/alerts/send",
                               {{"text", text}, {"repeat", count}});
    if (received.wait_for(std::chrono::minutes(5)) == std::future_status::ready) {
      round = received.get();
    }
  }
  shutdown->set();
  events->close();
  done.wait_for(std::chrono::seconds(10));
  guard.reset();
  ioc.stop();
  for (auto& t : threads) t.join();
  return round;
}

std::optional<Round> run_node_client(const ostrane_test::NodeProcess& server,
                                     const std::string& text, std::size_t count) {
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
    ostrane_test::http_request(server.host(), server.port(), "POST", "/_control/alerts/send",
                               {{"text", text}, {"repeat", count}});
    char line[256] = {};
    unsigned long seen = 0;
    Round r;
    if (std::fgets(line, sizeof line, child) != nullptr &&
        std::sscanf(line, "RESULT %lu %lf %zu", &seen, &r.seconds, &r.bytes) == 3) {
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
  if (count < 2 || rounds < 1) {
    std::fprintf(stderr, "usage: ws_feed_bench [alerts per round >= 2] [rounds >= 1]\n");
    return 2;
  }

  ostrane_test::NodeProcess server(ostrane_test::source_path("test-server/server.mjs"),
                                   {"--port", "0", "--quiet", "--exit-on-stdin-close"});
  if (!server.ok()) {
    std::fprintf(stderr, "alert-server double did not start: %s\n", server.error().c_str());
    return 1;
  }
  // One realistic alert, sent `count` times: both clients read the very same stream.
  const auto sample =
      ostrane_test::http_request(server.host(), server.port(), "POST", "/_control/alerts/emit",
                                 {{"seed", 7}, {"time_ms", 1767000000000LL}});
  if (sample.status != 200 || !sample.body.contains("messages")) {
    std::fprintf(stderr, "could not get a sample alert from the double\n");
    return 1;
  }
  const std::string text = sample.body["messages"][0].get<std::string>();
  std::printf("ws_feed_bench: %zu alerts per round, %d rounds, %zu bytes per message\n", count,
              rounds, text.size());

  std::vector<double> core_rates;
  std::vector<double> node_rates;
  for (int i = 0; i < rounds; ++i) {
    const auto core = run_consumer(server, text, count);
    const auto node = run_node_client(server, text, count);
    if (!core || !node) {
      std::fprintf(stderr, "round %d failed (%s)\n", i + 1, !core ? "consumer" : "node client");
      return 1;
    }
    const double core_rate = static_cast<double>(count - 1) / core->seconds;
    const double node_rate = static_cast<double>(count - 1) / node->seconds;
    core_rates.push_back(core_rate);
    node_rates.push_back(node_rate);
    std::printf(
        "round %d: consumer -> channel -> row JSON %10.0f alerts/s (%zu bytes out)   "
        "node ws parse+stringify %10.0f alerts/s (%zu bytes out)\n",
        i + 1, core_rate, core->bytes, node_rate, node->bytes);
  }
  const double core_median = median(core_rates);
  const double node_median = median(node_rates);
  std::printf("median: consumer %.0f alerts/s, node ws client %.0f alerts/s, ratio %.2f\n",
              core_median, node_median, core_median / node_median);
  return 0;
}
