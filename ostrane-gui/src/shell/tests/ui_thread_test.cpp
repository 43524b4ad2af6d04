// Functions posted from other threads run on the UI thread, in the order each thread
// posted them; on the UI thread itself they run at once.

#include "ui_thread.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace ostrane_gui::shell;

TEST(UiThread, PostedFunctionsRunOnTheUiThreadInOrder) {
  claim_ui_thread();
  ASSERT_TRUE(on_ui_thread());
  const auto ui_thread = std::this_thread::get_id();

  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_thread{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      EXPECT_FALSE(on_ui_thread());
      for (int i = 0; i < kPerThread; ++i) {
        post_to_ui([&, t, i] {
          if (std::this_thread::get_id() != ui_thread) ++off_thread;
          seen[t].push_back(i);  // only the UI thread touches `seen`
          ++done;
        });
      }
    });
  }
  // Nothing may run before the UI thread iterates its loop.
  for (auto& th : threads) th.join();
  while (done.load() < kThreads * kPerThread) g_main_context_iteration(nullptr, TRUE);

  EXPECT_EQ(off_thread.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }

  bool ran = false;
  post_to_ui([&] { ran = true; });
  EXPECT_TRUE(ran);

  // A throwing function is logged, not propagated.
  EXPECT_NO_THROW(post_to_ui([] { throw std::runtime_error("boom"); }));
  release_ui_thread();
}

}  // namespace
