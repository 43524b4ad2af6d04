// A long run of the alert feed through one connection: the process's resident memory
// and heap every 20,000 messages, the growth per message, and the message rate.
// Figures are printed, not judged. bench/quic_vs_ws.sh starts the alert-server double
// and runs this for QUIC and for WebSocket in one go.
//
//   quic_long_run_bench --mode quic --url quic://127.0.0.1:P --ca ca.pem --control 127.0.0.1:H
//   quic_long_run_bench --mode ws   --url ws://127.0.0.1:H/api/ws/alerts --control 127.0.0.1:H
//   [--messages 200000] [--step 20000] [--renew MESSAGES_PER_QUIC_CONNECTION]

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "ostrane_core/consumer.hpp"
#include "ostrane_core/quic_consumer.hpp"
#include "ostrane_core/runtime.hpp"
#include "ostrane_core/ws_consumer.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

struct Args {
  std::string mode = "quic";
  std::string url;
  std::string ca;
  std::string control_host = "127.0.0.1";
  std::string control_port;
  long messages = 200'000;
  long step = 20'000;
  long renew = -1;  // messages per QUIC connection; -1: the consumer's default
};

constexpr long kChunk = 5'000;

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// CPU time of this process (all threads), user and system.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long heap_kib() {
  return static_cast<long>(mallinfo2().uordblks / 1024);
}

// One control request to the double; the answer's status.
int post(const Args& a, const std::string& target, const std::string& body) {
  try {
    asio::io_context ioc;
    asio::ip::tcp::resolver resolver(ioc);
    asio::ip::tcp::socket socket(ioc);
    asio::connect(socket, resolver.resolve(a.control_host, a.control_port));
    http::request<http::string_body> req(http::verb::post, target, 11);
    req.set(http::field::host, a.control_host);
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res.result_int();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "control request failed: %s\n", e.what());
    return 0;
  }
}

// Waits for `count` Alert events (other events are counted apart); false on a stall.
bool receive_alerts(asio::io_context& ioc, ostrane_core::AlertEventSender events, long count) {
  auto done = asio::co_spawn(
      ioc,
      [events, count]() -> asio::awaitable<bool> {
        for (long got = 0; got < count;) {
          auto [ec, event] = co_await events->async_receive(asio::as_tuple(asio::use_awaitable));
          if (ec) co_return false;
          if (event.value.index() == 0) ++got;
        }
        co_return true;
      },
      asio::use_future);
  if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return false;
  return done.get();
}

bool wait_connected(asio::io_context& ioc, ostrane_core::AlertEventSender events) {
  auto done = asio::co_spawn(
      ioc,
      [events]() -> asio::awaitable<bool> {
        for (;;) {
          auto [ec, event] = co_await events->async_receive(asio::as_tuple(asio::use_awaitable));
          if (ec) co_return false;
          if (event.value.index() == 2) co_return true;
        }
      },
      asio::use_future);
  return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready && done.get();
}

// co_spawn's future needs a default-constructible result.
asio::awaitable<std::optional<ostrane_core::Status>> boxed(
    asio::awaitable<ostrane_core::Status> task) {
  co_return co_await std::move(task);
}

int run(const Args& a) {
  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&ioc] { ioc.run(); });
  auto events = std::make_shared<ostrane_core::AlertEventChannel>(ioc.get_executor(), 512);
  auto shutdown = std::make_shared<ostrane_core::ShutdownSignal>();

  // The consumer on a strand of its own, as in the program: the QUIC connection shares
  // its state between its loops without locks.
  auto strand = asio::make_strand(ioc);
  std::future<std::optional<ostrane_core::Status>> task;
  if (a.mode == "quic") {
    ostrane_core::QuicConsumerOptions options{.ca_file = a.ca};
    if (a.renew >= 0) options.renew_after_messages = static_cast<std::uint64_t>(a.renew);
    ostrane_core::QuicConsumer consumer(a.url, std::nullopt, events, shutdown, options);
    task = asio::co_spawn(strand, boxed(consumer.run()), asio::use_future);
  } else {
    ostrane_core::WebSocketConsumer consumer(a.url, events, shutdown);
    task = asio::co_spawn(strand, boxed(consumer.run()), asio::use_future);
  }

  int rc = 0;
  if (!wait_connected(ioc, events)) {
    std::fprintf(stderr, "%s: no connection\n", a.mode.c_str());
    rc = 1;
  } else {
    const std::string feed = a.mode == "quic" ? "/_control/quic/emit" : "/_control/alerts/emit";
    std::printf("%s: %ld messages through one connection\n", a.mode.c_str(), a.messages);
    std::printf("%10s %12s %12s %12s\n", "messages", "rss_kib", "heap_kib", "msg_per_s");
    // (messages, rss KiB, heap KiB) at every step, for the trend.
    std::vector<std::array<double, 3>> samples;
    long received = 0;
    double busy_seconds = 0;
    const double cpu_start = cpu_seconds();
    while (received < a.messages) {
      const long n = std::min(a.step, a.messages - received);
      const auto start = Clock::now();
      // Sent in chunks: the double queues a whole request per connection at once, and
      // its QUIC service stalls under tens of thousands of queued streams.
      bool stalled = false;
      for (long sent = 0; sent < n && !stalled;) {
        const long chunk = std::min(kChunk, n - sent);
        const std::string body = "{\"count\":" + std::to_string(chunk) +
                                 ",\"seed\":" + std::to_string(received + sent + 1) +
                                 ",\"return_messages\":false}";
        stalled = post(a, feed, body) != 200 || !receive_alerts(ioc, events, chunk);
        sent += chunk;
      }
      if (stalled) {
        std::fprintf(stderr, "%s: stalled after about %ld messages\n", a.mode.c_str(), received);
        rc = 1;
        break;
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      busy_seconds += seconds;
      received += n;
      const long rss = resident_kib();
      const long heap = heap_kib();
      samples.push_back(
          {static_cast<double>(received), static_cast<double>(rss), static_cast<double>(heap)});
      std::printf("%10ld %12ld %12ld %12.0f\n", received, rss, heap, n / seconds);
      std::fflush(stdout);
    }
    if (rc == 0 && samples.size() >= 3) {
      // The least-squares slope over every step: a renewed QUIC connection makes memory a
      // saw tooth, whose first and last points alone would say little.
      auto slope = [&](std::size_t column) {
        double mx = 0, my = 0;
        for (const auto& s : samples) mx += s[0], my += s[column];
        mx /= static_cast<double>(samples.size());
        my /= static_cast<double>(samples.size());
        double sxy = 0, sxx = 0;
        for (const auto& s : samples) {
          sxy += (s[0] - mx) * (s[column] - my);
          sxx += (s[0] - mx) * (s[0] - mx);
        }
        return sxy / sxx * 1024.0;  // bytes per message
      };
      std::printf("%s: growth (trend over every step): rss %.1f B/message, heap %.1f B/message\n",
                  a.mode.c_str(), slope(1), slope(2));
      std::printf("%s: rate %.0f messages/s (server build and send included)\n", a.mode.c_str(),
                  received / busy_seconds);
      // The server double is often the slower side; the client's own cost is this.
      std::printf("%s: client CPU %.1f us/message\n", a.mode.c_str(),
                  (cpu_seconds() - cpu_start) * 1e6 / static_cast<double>(received));
    }
  }
  shutdown->set();
  task.wait_for(std::chrono::seconds(10));
  work.reset();
  ioc.stop();
  for (auto& t : threads) t.join();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (k == "--mode")
      a.mode = next();
    else if (k == "--url")
      a.url = next();
    else if (k == "--ca")
      a.ca = next();
    else if (k == "--control") {
      const std::string hp = next();
      const auto colon = hp.rfind(':');
      a.control_host = hp.substr(0, colon);
      a.control_port = hp.substr(colon + 1);
    } else if (k == "--messages")
      a.messages = std::atol(next().c_str());
    else if (k == "--renew")
      a.renew = std::atol(next().c_str());
    else if (k == "--step")
      a.step = std::atol(next().c_str());
    else {
      std::fprintf(stderr, "unknown argument %s\n", k.c_str());
      return 2;
    }
  }
  if (a.url.empty() || a.control_port.empty()) {
    std::fprintf(stderr, "usage: %s --mode quic|ws --url URL [--ca FILE] --control HOST:PORT\n",
                 argv[0]);
    return 2;
  }
  return run(a);
}
