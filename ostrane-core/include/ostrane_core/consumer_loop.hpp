#pragma once
// The outer life of an alert consumer, the same for every transport: run on a strand of
// its own with failures as values, and after a failure report Disconnected, pause and try
// again until the shutdown signal is set. Included by the consumers only.
//
// A consumer's State has `shutdown` (ShutdownSignal), `events` (AlertEventSender), `log`
// (spdlog logger) and `options.retry_delay`.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <spdlog/logger.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostrane_core/consumer.hpp"
#include "ostrane_core/result.hpp"

namespace ostrane_core {

// Waits `d`, or less when cancelled (it loses `||` races quietly).
inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The consumer's own words in the retry loop's log lines.
struct RetryWording {
  const char* stopping;      // info, when the shutdown signal is found set
  const char* failed;        // error, followed by ": " and the failure
  const char* reconnecting;  // info, after the pause
};

// Connects and consumes with `once` until it ends normally or the shutdown signal is set;
// every failure is logged, reported as Disconnected and followed by the retry delay.
template <class State, class Once>
asio::awaitable<Status> retry_until_shutdown(std::shared_ptr<State> st, Once once,
                                             RetryWording words) {
  using namespace boost::asio::experimental::awaitable_operators;
  for (;;) {
    if (st->shutdown->is_set()) {
      st->log->info("{}", words.stopping);
      co_return ok_status();
    }
    Status result = co_await once(st);
    if (result) co_return ok_status();

    st->log->error("{}: {}", words.failed, result.error());
    AlertEvent disconnected{AlertEvent::Disconnected{result.error()}};
    co_await (send_alert_event(*st->events, disconnected) || st->shutdown->wait());
    auto waited = co_await (sleep_for(st->options.retry_delay) || st->shutdown->wait());
    if (waited.index() == 1) co_return ok_status();
    st->log->info("{}", words.reconnecting);
  }
}

namespace detail {
template <class State, class Body>
asio::awaitable<std::optional<Status>> boxed(std::shared_ptr<State> st, Body body) {
  co_return co_await body(st);  // co_spawn needs a default-constructible result
}
}  // namespace detail

// Whether `ex` already serialises its handlers (the supervisor runs a consumer on the
// strand it runs on itself, so that an alert is handed over without leaving the thread).
inline bool is_strand(const asio::any_io_executor& ex) {
  return ex.target<asio::strand<asio::any_io_executor>>() != nullptr ||
         ex.target<asio::strand<asio::io_context::executor_type>>() != nullptr;
}

// Runs `body(st)` on a strand: a consumer's `||` races and I/O loops share its connection,
// while the caller's executor may be a multi-threaded pool. A caller on a strand keeps
// it; a strand inside a strand would only add a hand-over per operation. No exception
// leaves: one becomes the error `stopped` + its text.
template <class State, class Body>
asio::awaitable<Status> run_guarded(std::shared_ptr<State> st, Body body, const char* stopped) {
  try {
    const asio::any_io_executor here = co_await asio::this_coro::executor;
    const asio::any_io_executor strand = is_strand(here) ? here : asio::make_strand(here);
    // No cancellation is passed on to the task: Boost 1.81's co_spawn hands it to another
    // executor as a raw pointer that dangles once the task has ended, and the supervisor's
    // stop (signal, then cancel) crashed the program whenever the two crossed. The task
    // ends on its shutdown signal instead, which every wait of a consumer watches.
    auto result = co_await asio::co_spawn(
        strand, detail::boxed(st, body),
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    co_return std::move(*result);
  } catch (const std::exception& e) {
    co_return Error{std::string(stopped) + e.what()};
  }
}

}  // namespace ostrane_core
