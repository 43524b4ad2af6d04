#pragma once
// The small async vocabulary shared by every task: the shutdown signal (a watched
// boolean), the one-slot wake-up, and bounded queues. All are safe to use from any
// thread of the shared io_context.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace ostrane_core {

namespace asio = boost::asio;

// A bounded queue of owned messages. Capacity 1 for the reconnect queues: a sender
// waits while a message is pending. A closed queue fails sends with an error.
template <class T>
using BoundedQueue = asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

template <class T>
std::shared_ptr<BoundedQueue<T>> make_queue(asio::any_io_executor ex, std::size_t capacity) {
  return std::make_shared<BoundedQueue<T>>(ex, capacity);
}

namespace detail {
using SendDone = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Not a coroutine: the value is moved into the send operation here.
template <class Channel, class T>
void start_send(Channel& channel, T& value, const std::shared_ptr<SendDone>& done) {
  channel.async_send(boost::system::error_code{}, std::move(value),
                     [done](boost::system::error_code ec) { done->try_send(ec); });
}
}  // namespace detail

// Moves `value` into a channel of `void(error_code, T)`, awaiting room; the error says
// the channel is closed. Use this instead of co_await channel.async_send(..., value, ...):
// g++ 12 mis-handles class values passed by value inside a co_await expression (a
// moved-from copy is destroyed as if it still owned its strings: heap corruption).
template <class Channel, class T>
asio::awaitable<boost::system::error_code> send_owned(Channel& channel, T& value) {
  if (channel.try_send(boost::system::error_code{}, std::move(value)))
    co_return boost::system::error_code{};
  if (!channel.is_open()) co_return asio::experimental::error::channel_closed;
  auto done = std::make_shared<detail::SendDone>(co_await asio::this_coro::executor, 1);
  detail::start_send(channel, value, done);
  auto [ec] = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

// Watched boolean that only ever goes from false to true.
class ShutdownSignal {
 public:
  void set() {
    std::vector<std::weak_ptr<Waiter>> waiters;
    {
      std::lock_guard lock(mutex_);
      if (set_.exchange(true)) return;
      waiters.swap(waiters_);
    }
    for (auto& w : waiters)
      if (auto c = w.lock()) c->try_send(boost::system::error_code{});
  }

  bool is_set() const { return set_.load(); }

  // Completes once the signal is true (at once when it already is), or when cancelled:
  // it races other waits with awaitable operators and parallel groups, so it loses a
  // race on nearly every message, and losing must not cost a thrown exception. Callers
  // look at is_set().
  asio::awaitable<void> wait() {
    auto ex = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<Waiter>(ex, 1);
    {
      std::lock_guard lock(mutex_);
      if (set_.load()) co_return;
      std::erase_if(waiters_, [](auto& w) { return w.expired(); });
      waiters_.push_back(waiter);
    }
    co_await waiter->async_receive(asio::as_tuple(asio::use_awaitable));
  }

 private:
  using Waiter = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  mutable std::mutex mutex_;
  std::atomic<bool> set_{false};
  std::vector<std::weak_ptr<Waiter>> waiters_;
};

// A wake-up that stores at most one pending notification.
class Notify {
 public:
  explicit Notify(asio::any_io_executor ex) : channel_(ex, 1) {}
  void notify_one() { channel_.try_send(boost::system::error_code{}); }
  // True once notified; false when cancelled first (no exception: see
  // ShutdownSignal::wait).
  asio::awaitable<bool> notified() {
    auto [ec] = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

}  // namespace ostrane_core
