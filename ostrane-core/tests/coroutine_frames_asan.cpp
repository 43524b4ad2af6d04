// g++ 12 and coroutine frames, under AddressSanitizer: which shapes are safe.
//
// Found here: a lambda that captures a heap-owning value by copy, created in the same
// full expression as a co_await, has that capture destroyed twice. Class values passed
// by value into an awaited call, temporaries in a co_await expression, and records that
// live in a frame across suspensions are all destroyed once. Each shape runs in a child
// process, since AddressSanitizer ends the process on the first fault.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

struct Record {
  std::string a, b;
};
Record make(int i) {
  return Record{std::string(40, static_cast<char>('a' + i % 26)), std::string(50, 'b')};
}

asio::awaitable<void> nap() {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::microseconds(100));
  co_await t.async_wait(asio::use_awaitable);
}
asio::awaitable<std::size_t> take(Record r) {
  co_await nap();
  co_return r.a.size() + r.b.size();
}

using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Record)>;

enum class Shape {
  capture_in_await,     // co_await [r]() -> awaitable<void> {...}();
  by_value_argument,    // co_await take(r);
  temporary_argument,   // co_await take(make(i));
  moved_into_channel,   // co_await channel.async_send(ec, std::move(r), use_awaitable);
  operator_expression,  // co_await (take(r) || nap());
  record_in_frame,      // Record r; co_await nap(); use r
  named_lambda,         // auto f = [r]() -> awaitable<void> {...}; co_await f();
};

asio::awaitable<void> exercise(Shape shape, Channel& channel) {
  for (int i = 0; i < 100; ++i) {
    Record r = make(i);
    switch (shape) {
      case Shape::capture_in_await:
        co_await [r]() -> asio::awaitable<void> { co_await nap(); }();
        break;
      case Shape::by_value_argument:
        co_await take(r);
        break;
      case Shape::temporary_argument:
        co_await take(make(i));
        break;
      case Shape::moved_into_channel:
        co_await channel.async_send(boost::system::error_code{}, std::move(r), asio::use_awaitable);
        (void)co_await channel.async_receive(asio::use_awaitable);
        break;
      case Shape::operator_expression:
        co_await (take(r) || nap());
        break;
      case Shape::record_in_frame:
        co_await nap();
        if (r.a.size() != 40) std::abort();
        break;
      case Shape::named_lambda: {
        auto f = [r]() -> asio::awaitable<void> { co_await nap(); };
        co_await f();
        break;
      }
    }
  }
}

void run(Shape shape) {
  asio::io_context ioc;
  Channel channel(ioc, 1);
  asio::co_spawn(ioc, exercise(shape, channel), asio::detached);
  ioc.run();
}

TEST(CoroutineFrames, ALambdaCapturingByCopyInsideCoAwaitIsDestroyedTwice) {
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
  EXPECT_DEATH(run(Shape::capture_in_await), "double-free");
#else
  GTEST_SKIP() << "the fault is pinned down for g++ 12";
#endif
}

TEST(CoroutineFrames, ValuesArgumentsTemporariesAndFrameRecordsAreDestroyedOnce) {
  for (Shape shape :
       {Shape::by_value_argument, Shape::temporary_argument, Shape::moved_into_channel,
        Shape::operator_expression, Shape::record_in_frame, Shape::named_lambda}) {
    SCOPED_TRACE(static_cast<int>(shape));
    EXPECT_EXIT(
        {
          run(shape);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
