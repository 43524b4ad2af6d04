#pragma once
// The small async vocabulary shared by every task: the shutdown signal (a watched
// boolean), the one-slot wake-up, and bounded queues. All are safe to use from any
// thread of the shared io_context.
//
// The coroutine rule (g++ 12 destroys a lambda's by-copy captures twice when the lambda
// is created in the same full expression as a co_await): declare such a lambda in a
// statement of its own. coroutine_frames_asan pins the fault down and shows the other
// shapes (values, temporaries, records in frames) safe.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace ostrane_core {

namespace asio = boost::asio;

namespace detail {

using Waiter = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Wake-ups for waits that may lose a race. Each wait gets a fresh one-shot waiter: a
// channel whose waiting receive was cancelled refuses the next try_send until someone
// waits on it again, so a long-lived channel would lose the wake-up. Used under the
// owner's mutex; wake() outside it.
class Waiters {
 public:
  std::shared_ptr<Waiter> add(const asio::any_io_executor& ex) {
    auto waiter = std::make_shared<Waiter>(ex, 1);
    std::erase_if(list_, [](auto& w) { return w.expired(); });
    list_.push_back(waiter);
    return waiter;
  }
  std::vector<std::weak_ptr<Waiter>> take() { return std::exchange(list_, {}); }
  static void wake(const std::vector<std::weak_ptr<Waiter>>& waiters) {
    for (auto& w : waiters)
      if (auto c = w.lock()) c->try_send(boost::system::error_code{});
  }

 private:
  std::vector<std::weak_ptr<Waiter>> list_;
};

// The error is operation_aborted when the wait was cancelled.
inline asio::awaitable<boost::system::error_code> wait_on(std::shared_ptr<Waiter> waiter) {
  auto [ec] = co_await waiter->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

}  // namespace detail

// A bounded queue of owned messages with one receiver (capacity 1 for the reconnect
// queues: a sender waits while a message is pending). A message sent is held until it is
// taken, whatever the receiver is doing meanwhile (connecting, pausing, racing other
// waits). Receivers wait for a message with wait() and take it with try_receive(), so a
// wait that loses a race never takes a message with it. A closed queue refuses sends;
// what it holds can still be taken.
template <class T>
class BoundedQueue {
 public:
  BoundedQueue(asio::any_io_executor ex, std::size_t capacity)
      : executor_(std::move(ex)), capacity_(capacity == 0 ? 1 : capacity) {}

  // Moves `value` in when there is room; false (and `value` untouched) when full or closed.
  bool try_send(T& value) {
    std::vector<std::weak_ptr<detail::Waiter>> wake;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(value));
      wake = receivers_.take();
    }
    detail::Waiters::wake(wake);
    return true;
  }

  bool try_send(T&& value) { return try_send(value); }

  // Moves `value` in, waiting while the queue is full. channel_closed once it is closed;
  // operation_aborted when the wait is cancelled (then `value` is untouched).
  asio::awaitable<boost::system::error_code> send(T& value) {
    for (;;) {
      std::shared_ptr<detail::Waiter> waiter;
      if (auto done = offer(value, waiter)) co_return *done;
      if (auto ec = co_await detail::wait_on(std::move(waiter))) co_return ec;
    }
  }

  // The oldest message, if any.
  std::optional<T> try_receive() {
    std::optional<T> out;
    std::vector<std::weak_ptr<detail::Waiter>> wake;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) return out;
      out.emplace(std::move(items_.front()));
      items_.pop_front();
      wake = senders_.take();
    }
    detail::Waiters::wake(wake);
    return out;
  }

  // Completes when a message is pending or the queue is closed (at once when one of
  // them holds), or when cancelled. Takes nothing: call try_receive() after it.
  asio::awaitable<void> wait() {
    auto waiter = receiver_waiter(co_await asio::this_coro::executor);
    if (waiter) co_await detail::wait_on(std::move(waiter));
  }

  void close() {
    std::vector<std::weak_ptr<detail::Waiter>> senders, receivers;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      senders = senders_.take();
      receivers = receivers_.take();
    }
    detail::Waiters::wake(senders);
    detail::Waiters::wake(receivers);
  }

  bool is_open() const {
    std::lock_guard lock(mutex_);
    return !closed_;
  }
  // A message is pending.
  bool ready() const {
    std::lock_guard lock(mutex_);
    return !items_.empty();
  }
  const asio::any_io_executor& get_executor() const { return executor_; }

 private:
  // Not a coroutine, so the message never sits in a coroutine frame: moves it in, or
  // hands out a waiter for room. Empty when the caller must wait.
  std::optional<boost::system::error_code> offer(T& value,
                                                 std::shared_ptr<detail::Waiter>& waiter) {
    std::vector<std::weak_ptr<detail::Waiter>> wake;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return asio::experimental::error::channel_closed;
      if (items_.size() >= capacity_) {
        waiter = senders_.add(executor_);
        return std::nullopt;
      }
      items_.push_back(std::move(value));
      wake = receivers_.take();
    }
    detail::Waiters::wake(wake);
    return boost::system::error_code{};
  }

  std::shared_ptr<detail::Waiter> receiver_waiter(const asio::any_io_executor& ex) {
    std::lock_guard lock(mutex_);
    if (closed_ || !items_.empty()) return nullptr;
    return receivers_.add(ex);
  }

  asio::any_io_executor executor_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  detail::Waiters senders_;
  detail::Waiters receivers_;
};

template <class T>
std::shared_ptr<BoundedQueue<T>> make_queue(asio::any_io_executor ex, std::size_t capacity) {
  return std::make_shared<BoundedQueue<T>>(std::move(ex), capacity);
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
// the channel is closed; the value is left moved-from.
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

// The same for a BoundedQueue.
template <class T>
asio::awaitable<boost::system::error_code> send_owned(BoundedQueue<T>& queue, T& value) {
  return queue.send(value);
}

namespace detail {

// What a blocking call's thread may reach: the waiter's channel, and only while the
// waiter is there. The thread can outlive the waiter and its io_context, so it never owns
// the channel: it sends under the mutex, and the waiter clears the pointer under the same
// mutex before the channel goes.
struct WaiterSlot {
  std::mutex mutex;
  Waiter* waiter = nullptr;
};

// Clears the slot when the waiter leaves, however it leaves (also when its io_context is
// destroyed with the wait pending).
class WaiterSlotGuard {
 public:
  explicit WaiterSlotGuard(std::shared_ptr<WaiterSlot> slot) : slot_(std::move(slot)) {}
  ~WaiterSlotGuard() {
    std::lock_guard lock(slot_->mutex);
    slot_->waiter = nullptr;
  }
  WaiterSlotGuard(const WaiterSlotGuard&) = delete;
  WaiterSlotGuard& operator=(const WaiterSlotGuard&) = delete;

 private:
  std::shared_ptr<WaiterSlot> slot_;
};

}  // namespace detail

// Runs blocking `work` (copied) on a thread of its own that nobody joins: a call that
// hangs holds neither the runtime's threads nor the end of the process, and one that
// returns after its waiter or the waiter's io_context is gone touches neither. Completes
// once `work` has returned (operation_aborted when the wait is cancelled first). Takes
// `work` by reference, so callers keep to the coroutine rule above.
template <class F>
asio::awaitable<boost::system::error_code> run_blocking(const asio::any_io_executor& ex, F& work) {
  auto waiter = std::make_unique<detail::Waiter>(ex, 1);
  auto slot = std::make_shared<detail::WaiterSlot>();
  slot->waiter = waiter.get();
  // Declared after the channel, so the slot is cleared before the channel is destroyed.
  detail::WaiterSlotGuard guard(slot);
  std::thread([work, slot]() mutable {
    work();
    std::lock_guard lock(slot->mutex);
    if (slot->waiter) slot->waiter->try_send(boost::system::error_code{});
  }).detach();
  auto [ec] = co_await waiter->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

// Watched boolean that only ever goes from false to true.
class ShutdownSignal {
 public:
  void set() {
    std::vector<std::weak_ptr<detail::Waiter>> waiters;
    {
      std::lock_guard lock(mutex_);
      if (set_.exchange(true)) return;
      waiters = waiters_.take();
    }
    detail::Waiters::wake(waiters);
  }

  bool is_set() const { return set_.load(); }

  // Completes once the signal is true (at once when it already is), or when cancelled:
  // it races other waits with awaitable operators and parallel groups, so it loses a
  // race on nearly every message, and losing must not cost a thrown exception. Callers
  // look at is_set().
  asio::awaitable<void> wait() {
    std::shared_ptr<detail::Waiter> waiter;
    {
      auto ex = co_await asio::this_coro::executor;
      std::lock_guard lock(mutex_);
      if (set_.load()) co_return;
      waiter = waiters_.add(ex);
    }
    co_await detail::wait_on(std::move(waiter));
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> set_{false};
  detail::Waiters waiters_;
};

// A one-way flag that tasks wait for (the application's settings being complete, for one).
using Latch = ShutdownSignal;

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
