#pragma once
// Test support: the alert-server double with its QUIC alert feed on a loopback port,
// a throw-away test CA (test-server/make-certs.sh, made once per build directory), and
// a small runner for an alert consumer on a two-thread runtime.
//
//   ostrane_test::QuicTestServer server;            // certificate for 127.0.0.1, ::1, localhost
//   QuicConsumer consumer(server.quic_url(), key, run.events, run.shutdown,
//                         {.ca_file = ostrane_test::quic_test_ca(), .retry_delay = 200ms});
//   run.start(consumer.run());
//   auto event = run.next();                         // the next AlertEvent, or nothing

#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "ostrane_core/consumer.hpp"
#include "ostrane_core/result.hpp"
#include "ostrane_core/runtime.hpp"
#include "test_server.hpp"

namespace ostrane_test {

// The folder with make-certs.sh's files: ca.pem, server.pem/.key (localhost, 127.0.0.1,
// ::1), other.pem/.key (self-signed), wrongname.pem (for another name, key server.key).
inline const std::string& quic_test_cert_dir() {
  static const std::string dir = [] {
    std::string d = std::string(OSTRANE_BINARY_DIR) + "/quic-test-certs";
    const std::string cmd = "bash '" + source_path("test-server/make-certs.sh") + "' '" + d + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "make-certs.sh failed: " << cmd;
    return d;
  }();
  return dir;
}

inline std::string quic_test_ca() {
  return quic_test_cert_dir() + "/ca.pem";
}

struct QuicServerOptions {
  std::string cert = "server.pem";  // in quic_test_cert_dir()
  std::string key = "server.key";
  std::string host = "127.0.0.1";
  int idle_ms = 30'000;
  std::vector<std::string> extra;  // more server.mjs arguments (--api-key K, --demo)
};

class QuicTestServer {
 public:
  explicit QuicTestServer(QuicServerOptions o = {}) : server_(args(o)) {
    if (!server_.ok()) return;
    auto state = server_.control("GET", "/_control/quic");
    if (state.is_object() && state.contains("port")) quic_port_ = state["port"].get<int>();
    if (quic_port_ == 0) ADD_FAILURE() << "the double has no QUIC feed: " << state.dump();
  }

  bool ok() const { return server_.ok() && quic_port_ != 0; }
  int quic_port() const { return quic_port_; }
  std::string quic_url() const {
    const std::string& h = server_.host();
    const bool v6 = h.find(':') != std::string::npos;
    return "quic://" + (v6 ? "[" + h + "]" : h) + ":" + std::to_string(quic_port_);
  }
  nlohmann::json control(std::string_view method, std::string_view target,
                         const nlohmann::json& body = nullptr) const {
    return server_.control(method, target, body);
  }
  // Waits for the QUIC feed's counters (open, total, authenticated, refused, lines,
  // pongs, streams, closed, peer_closes); false on time-out.
  bool wait(const std::string& conditions, int timeout_ms = 10'000) const {
    auto r = server_.request(
        "GET", "/_control/quic/wait?" + conditions + "&timeout_ms=" + std::to_string(timeout_ms));
    return r.status == 200;
  }
  nlohmann::json connections() const { return control("GET", "/_control/quic")["connections"]; }
  // The same double's WebSocket feeds.
  std::string ws_url(std::string_view path) const { return server_.ws_url(path); }

 private:
  static std::vector<std::string> args(const QuicServerOptions& o) {
    const std::string dir = quic_test_cert_dir();
    std::vector<std::string> a{"--host",          o.host,
                               "--quic-port",     "0",
                               "--quic-cert",     dir + "/" + o.cert,
                               "--quic-key",      dir + "/" + o.key,
                               "--quic-idle-ms",  std::to_string(o.idle_ms),
                               "--history-hours", "0"};
    for (const auto& e : o.extra) a.push_back(e);
    return a;
  }

  TestServer server_;
  int quic_port_ = 0;
};

// An alert consumer's task on a two-thread runtime, with its event channel (capacity
// 512, as the supervisor makes it) and shutdown signal.
class ConsumerRun {
 public:
  explicit ConsumerRun(std::size_t capacity = 512)
      : work_(boost::asio::make_work_guard(ioc_)),
        events(std::make_shared<ostrane_core::AlertEventChannel>(ioc_.get_executor(), capacity)),
        shutdown(std::make_shared<ostrane_core::ShutdownSignal>()) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~ConsumerRun() {
    shutdown->set();
    if (result_.valid()) result_.wait_for(std::chrono::seconds(10));
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }

  boost::asio::io_context& context() { return ioc_; }

  void start(boost::asio::awaitable<ostrane_core::Status> task) {
    // co_spawn's future needs a default-constructible result.
    auto boxed = [](boost::asio::awaitable<ostrane_core::Status> t)
        -> boost::asio::awaitable<std::optional<ostrane_core::Status>> {
      co_return co_await std::move(t);
    };
    // On a strand of its own, as in the program: a QUIC connection shares its state
    // between its loops and the reader without locks.
    result_ = boost::asio::co_spawn(boost::asio::make_strand(ioc_), boxed(std::move(task)),
                                    boost::asio::use_future);
  }
  // The task's result, once it ended (nothing after `timeout`).
  std::optional<ostrane_core::Status> result(std::chrono::milliseconds timeout) {
    if (!result_.valid() || result_.wait_for(timeout) != std::future_status::ready)
      return std::nullopt;
    return result_.get();
  }
  template <class Task>
  ostrane_core::Status run_once(Task task,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    start(std::move(task));
    auto r = result(timeout);
    return r ? std::move(*r) : ostrane_core::Status(ostrane_core::Error{"still running"});
  }

  // The next event, or nothing within `timeout`.
  std::optional<ostrane_core::AlertEvent> next(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    namespace asio = boost::asio;
    using namespace boost::asio::experimental::awaitable_operators;
    auto channel = events;
    auto fut = asio::co_spawn(
        ioc_,
        [channel, timeout]() -> asio::awaitable<std::optional<ostrane_core::AlertEvent>> {
          asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
          auto r = co_await (channel->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                             timer.async_wait(asio::as_tuple(asio::use_awaitable)));
          if (r.index() == 0) {
            auto [ec, event] = std::get<0>(std::move(r));
            if (!ec) co_return std::move(event);
          }
          co_return std::nullopt;
        },
        asio::use_future);
    return fut.get();
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::future<std::optional<ostrane_core::Status>> result_;

 public:
  ostrane_core::AlertEventSender events;
  std::shared_ptr<ostrane_core::ShutdownSignal> shutdown;
};

inline const char* event_kind(const std::optional<ostrane_core::AlertEvent>& e) {
  if (!e) return "nothing";
  switch (e->value.index()) {
    case 0:
      return "Alert";
    case 1:
      return "NewsContext";
    case 2:
      return "Connected";
    default:
      return "Disconnected";
  }
}

}  // namespace ostrane_test
