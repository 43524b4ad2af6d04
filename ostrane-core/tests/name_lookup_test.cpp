// Name lookups against a DNS server that never answers: every wait that covers a lookup
// ends on time, and one hanging lookup holds up no other.
//
// Each case runs in a child process with a mount namespace of its own, in which
// /etc/resolv.conf names a local UDP port that receives queries and never replies.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_future.hpp>

#include "ostrane_core/consumer.hpp"
#include "ostrane_core/name_lookup.hpp"
#include "ostrane_core/quic_consumer.hpp"
#include "ostrane_core/ws_consumer.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSilentServer = "127.5.5.5";

// In the calling (child) process: a private view of /etc/resolv.conf naming a server
// that swallows every query. Returns what went wrong, or the empty text.
std::string enter_silent_dns() {
  static asio::io_context keep;
  static asio::ip::udp::socket silent(keep);
  boost::system::error_code ec;
  silent.open(asio::ip::udp::v4(), ec);
  if (!ec) silent.bind({asio::ip::make_address(kSilentServer), 53}, ec);
  if (ec) return "cannot bind the silent server: " + ec.message();
  if (unshare(CLONE_NEWNS) != 0) return "unshare failed";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mount private";
  char path[] = "/tmp/ostrane-resolv-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  const std::string conf =
      std::string("nameserver ") + kSilentServer + "\noptions timeout:30 attempts:1\n";
  if (write(fd, conf.data(), conf.size()) != static_cast<ssize_t>(conf.size())) return "write";
  close(fd);
  if (mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return "bind mount";
  return "";
}

bool namespaces_available() {
  static const bool ok = [] {
    const pid_t pid = fork();
    if (pid == 0) _exit(enter_silent_dns().empty() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return ok;
}

// Runs `body` on a two-thread runtime and returns its result.
template <class T>
T run(asio::io_context& ioc, asio::awaitable<T> body) {
  auto fut = asio::co_spawn(ioc, std::move(body), asio::use_future);
  std::thread a([&] { ioc.run(); });
  std::thread b([&] { ioc.run(); });
  T out = fut.get();
  ioc.stop();
  a.join();
  b.join();
  return out;
}

// Exits 0 when `check` holds, else prints why and exits 1.
#define CHILD_EXPECT(check, why)                              \
  do {                                                        \
    if (!(check)) {                                           \
      std::fprintf(stderr, "%s\n", std::string(why).c_str()); \
      std::_Exit(1);                                          \
    }                                                         \
  } while (false)

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

[[noreturn]] void silent_lookups() {
  const std::string setup = enter_silent_dns();
  CHILD_EXPECT(setup.empty(), setup);
  asio::io_context ioc;
  const auto start = Clock::now();
  // Three at once: each ends at its own deadline, none waits for another.
  auto body = []() -> asio::awaitable<std::string> {
    using asio::ip::tcp;
    std::string out;
    auto [a, ra] = co_await ostrane_core::lookup<tcp>("one.example.test", "80", 500ms);
    out += a.message() + ";";
    auto [b, rb] = co_await ostrane_core::lookup<tcp>("two.example.test", "80", 500ms);
    out += b.message() + ";";
    auto [c, rc] = co_await ostrane_core::lookup<tcp>("localhost", "80", 5s);
    out += c ? c.message() : std::string("ok");
    co_return out;
  };
  const std::string result = run(ioc, body());
  const double took = seconds_since(start);
  CHILD_EXPECT(result == asio::error::make_error_code(asio::error::timed_out).message() + ";" +
                             asio::error::make_error_code(asio::error::timed_out).message() + ";ok",
               result);
  CHILD_EXPECT(took < 5, "took " + std::to_string(took) + " s");
  std::_Exit(0);
}

[[noreturn]] void ws_consumer_bound() {
  const std::string setup = enter_silent_dns();
  CHILD_EXPECT(setup.empty(), setup);
  asio::io_context ioc;
  auto events = std::make_shared<ostrane_core::AlertEventChannel>(ioc.get_executor(), 8);
  auto shutdown = std::make_shared<ostrane_core::ShutdownSignal>();
  ostrane_core::WebSocketConsumer consumer("ws://feed.example.test:1/api/ws/alerts", events,
                                           shutdown, {.connect_timeout = 500ms});
  const auto start = Clock::now();
  auto status = run(ioc, [&]() -> asio::awaitable<std::optional<ostrane_core::Status>> {
    co_return co_await consumer.connect_and_consume();
  }());
  const double took = seconds_since(start);
  CHILD_EXPECT(status && !status->ok(), "no error");
  CHILD_EXPECT(status->error() == "Timed out connecting to WebSocket after 500 ms",
               status->error());
  CHILD_EXPECT(took < 5, "took " + std::to_string(took) + " s");
  std::_Exit(0);
}

[[noreturn]] void quic_consumer_shutdown() {
  const std::string setup = enter_silent_dns();
  CHILD_EXPECT(setup.empty(), setup);
  asio::io_context ioc;
  auto events = std::make_shared<ostrane_core::AlertEventChannel>(ioc.get_executor(), 8);
  auto shutdown = std::make_shared<ostrane_core::ShutdownSignal>();
  ostrane_core::QuicConsumer consumer("quic://feed.example.test:4433", std::nullopt, events,
                                      shutdown);
  std::thread later([shutdown] {
    std::this_thread::sleep_for(300ms);
    shutdown->set();
  });
  const auto start = Clock::now();
  auto status = run(ioc, [&]() -> asio::awaitable<std::optional<ostrane_core::Status>> {
    co_return co_await consumer.connect_and_consume();
  }());
  const double took = seconds_since(start);
  later.join();
  CHILD_EXPECT(status && status->ok(), status ? status->error() : "nothing");
  CHILD_EXPECT(took < 5, "took " + std::to_string(took) + " s");
  std::_Exit(0);
}

TEST(NameLookup, ALookupThatNeverAnswersEndsAtItsDeadlineAndHoldsUpNoOther) {
  if (!namespaces_available()) GTEST_SKIP() << "no mount namespaces here";
  EXPECT_EXIT(silent_lookups(), ::testing::ExitedWithCode(0), "");
}

TEST(NameLookup, TheConsumersConnectBoundAndShutdownCoverTheLookup) {
  if (!namespaces_available()) GTEST_SKIP() << "no mount namespaces here";
  // The WebSocket consumer: its connect bound (here 500 ms) ends the attempt.
  EXPECT_EXIT(ws_consumer_bound(), ::testing::ExitedWithCode(0), "");
  // The QUIC consumer: the shutdown signal ends the attempt at once.
  EXPECT_EXIT(quic_consumer_shutdown(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
