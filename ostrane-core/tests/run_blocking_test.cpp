// A blocking call may outlive the io_context that waits for it (the window closed while
// the keyring's unlock prompt is up; a test that ends while a call hangs): when it
// returns, it must touch nothing of that io_context. Run under AddressSanitizer to see a
// fault here.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ostrane_core/runtime.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Flags the work sets, kept alive by whoever still holds them.
struct Progress {
  std::atomic<bool> started{false};
  std::atomic<bool> returned{false};
};

}  // namespace

TEST(RunBlocking, CompletesOnceTheWorkHasReturned) {
  asio::io_context ioc;
  auto progress = std::make_shared<Progress>();
  bool resumed = false;
  auto work = [progress] {
    std::this_thread::sleep_for(20ms);
    progress->returned = true;
  };
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        auto ec = co_await ostrane_core::run_blocking(ioc.get_executor(), work);
        EXPECT_FALSE(ec);
        EXPECT_TRUE(progress->returned);
        resumed = true;
      },
      asio::detached);
  ioc.run_for(5s);
  EXPECT_TRUE(resumed);
}

TEST(RunBlocking, ACallThatOutlivesItsIoContextTouchesNothingOfIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto progress = std::make_shared<Progress>();
  {
    asio::io_context ioc;
    auto work = [released, progress] {
      progress->started = true;
      released.wait();
    };
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
          co_await ostrane_core::run_blocking(ioc.get_executor(), work);
          ADD_FAILURE() << "the waiter resumed after its io_context was gone";
        },
        asio::detached);
    while (!progress->started) ioc.run_for(10ms);
  }  // the io_context goes while the call still blocks
  release.set_value();
  // Let the call return and report to whatever is left of its waiter.
  for (int i = 0; i < 100 && progress.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(progress.use_count(), 1) << "the call's thread never ended";
}
