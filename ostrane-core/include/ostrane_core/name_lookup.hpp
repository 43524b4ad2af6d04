#pragma once
// Name lookups bounded by a deadline. Asio's resolver runs getaddrinfo on one shared
// background thread and cannot cancel it, so one lookup that hangs (a DNS server that
// does not answer) holds up every later one and outlives every deadline around it. Here
// each lookup runs on a detached thread of its own; the waiting side gives up at the
// deadline or when cancelled (the loser of an `||`), and a late answer is dropped.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/basic_resolver_results.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

struct addrinfo;

namespace ostrane_core {

namespace detail {

struct LookupAnswer {
  boost::system::error_code ec;
  std::shared_ptr<addrinfo> list;  // freed with freeaddrinfo
};
using LookupChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, LookupAnswer)>;

// What a lookup's thread may reach: the waiter's channel, and only while the waiter is
// there. The thread can outlive the waiter and its io_context, so it never owns the
// channel: it sends under the mutex, and the waiter clears the pointer under the same
// mutex before the channel goes.
struct LookupSlot {
  std::mutex mutex;
  LookupChannel* channel = nullptr;
};

// Clears the slot when the waiter leaves, however it leaves.
class LookupSlotGuard {
 public:
  explicit LookupSlotGuard(std::shared_ptr<LookupSlot> slot) : slot_(std::move(slot)) {}
  ~LookupSlotGuard() {
    std::lock_guard lock(slot_->mutex);
    slot_->channel = nullptr;
  }
  LookupSlotGuard(const LookupSlotGuard&) = delete;
  LookupSlotGuard& operator=(const LookupSlotGuard&) = delete;

 private:
  std::shared_ptr<LookupSlot> slot_;
};

// Starts getaddrinfo(host, service) for `socktype` on a thread of its own; the answer is
// offered to the slot's channel if the waiter is still there then. Fails at once (false)
// when too many lookups are already hanging.
bool start_lookup(const std::string& host, const std::string& service, int socktype,
                  std::shared_ptr<LookupSlot> slot);

}  // namespace detail

// The addresses of `host` and `service` for `Protocol` (tcp or udp), or an error:
// asio::error::timed_out after `timeout`, operation_aborted when cancelled.
template <class Protocol>
boost::asio::awaitable<
    std::tuple<boost::system::error_code, boost::asio::ip::basic_resolver_results<Protocol>>>
lookup(std::string host, std::string service, std::chrono::steady_clock::duration timeout) {
  namespace asio = boost::asio;
  using namespace boost::asio::experimental::awaitable_operators;
  using Results = asio::ip::basic_resolver_results<Protocol>;
  auto ex = co_await asio::this_coro::executor;
  auto channel = std::make_shared<detail::LookupChannel>(ex, 1);
  auto slot = std::make_shared<detail::LookupSlot>();
  slot->channel = channel.get();
  // Declared after the channel, so the slot is cleared before the channel is destroyed.
  detail::LookupSlotGuard guard(slot);
  if (!detail::start_lookup(host, service, Protocol::v4().type(), slot)) {
    co_return std::tuple{boost::system::error_code(asio::error::no_buffer_space), Results()};
  }
  asio::steady_timer timer(ex, timeout);
  auto done = co_await (channel->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                        timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (done.index() == 1) {
    auto [timer_ec] = std::get<1>(done);
    if (timer_ec) co_return std::tuple{boost::system::error_code(timer_ec), Results()};
    co_return std::tuple{boost::system::error_code(asio::error::timed_out), Results()};
  }
  auto& [ec, answer] = std::get<0>(done);
  if (ec) co_return std::tuple{ec, Results()};
  if (answer.ec) co_return std::tuple{answer.ec, Results()};
  co_return std::tuple{boost::system::error_code(),
                       Results::create(answer.list.get(), host, service)};
}

}  // namespace ostrane_core
