// The events waiting for the page: one drain asked for at a time, one batch with the page
// at a time, and a page that falls behind gets "alerts-reset" once instead of an
// ever-growing queue of alert rows, while no other event is lost.

#include "shell/page_event_queue.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../ostrane-core/tests/support/log_capture.hpp"

namespace ostrane_gui::shell {
namespace {

std::vector<std::string> names(const EventQueue& events) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : events) out.push_back(name);
  return out;
}

TEST(PageEventQueue, OneDrainIsAskedForAndNoneWhileTheLastBatchIsWithThePage) {
  PageEventQueue queue(100);
  EXPECT_TRUE(queue.push("new-alert", "{}"));
  EXPECT_FALSE(queue.push("new-alert", "{}")) << "a drain is already scheduled";
  EXPECT_EQ(queue.take().size(), 2u);

  // The page has the batch: events gather without asking for a drain.
  EXPECT_FALSE(queue.push("connection-status", "{}"));
  EXPECT_FALSE(queue.push("new-alert", "{}"));
  EXPECT_TRUE(queue.batch_done()) << "what gathered meanwhile goes out next";
  EXPECT_EQ(names(queue.take()), (std::vector<std::string>{"connection-status", "new-alert"}));
  EXPECT_FALSE(queue.batch_done()) << "nothing left to send";
  EXPECT_TRUE(queue.push("new-alert", "{}"));
}

TEST(PageEventQueue, APageFallingBehindGetsOneResetAndKeepsEveryOtherEvent) {
  ostrane_test::LogCapture log("ostrane_gui::shell::page_event_queue");
  constexpr std::size_t kBound = 5;
  PageEventQueue queue(kBound);
  queue.push("new-alert", "1");
  (void)queue.take();  // with the page, which does not answer for a while

  queue.push("connection-status", R"({"connected":false})");
  for (int i = 0; i < 1000; ++i) {
    queue.push("new-alert", std::to_string(i));
    if (i == 2) queue.push("audio-alert", "null");
  }
  queue.push("news-context", "{}");
  EXPECT_LE(queue.size(), kBound + 4) << "memory stays flat";
  EXPECT_EQ(queue.resets(), 1u);

  ASSERT_TRUE(queue.batch_done());
  EXPECT_EQ(names(queue.take()), (std::vector<std::string>{"connection-status", "audio-alert",
                                                           "alerts-reset", "news-context"}));
  // Said once, with every row the drop took.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text,
            "Page fell behind: 1000 alerts dropped, the page re-reads the list");
  EXPECT_EQ(log.lines()[0].level, spdlog::level::warn);

  // Once the reset is out, rows are queued again: they are newer than the list the page
  // now reads.
  queue.batch_done();
  queue.push("new-alert", "1001");
  const auto next = queue.take();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next.front(), (std::pair<std::string, std::string>{"new-alert", "1001"}));
  EXPECT_EQ(queue.resets(), 1u);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(PageEventQueue, RowsUpToTheBoundAreKept) {
  PageEventQueue queue(3);
  for (int i = 0; i < 3; ++i) queue.push("new-alert", std::to_string(i));
  EXPECT_EQ(names(queue.take()), (std::vector<std::string>{"new-alert", "new-alert", "new-alert"}));
  EXPECT_EQ(queue.resets(), 0u);
}

}  // namespace
}  // namespace ostrane_gui::shell
