// Answers to the page's commands: one per call, delivered on the UI thread, and dropped
// once the window that asked is gone (a late answer must not call into WebKit).

#include "js_bridge.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui_thread.hpp"

namespace {

using namespace ostrane_gui::shell;
using nlohmann::json;

void drain_ui_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(CommandReply, LateAnswersAreDroppedOnceTheWindowIsGone) {
  claim_ui_thread();
  auto page = std::make_shared<int>(0);
  std::vector<std::string> delivered;
  const auto record = [&](const std::string& envelope) { delivered.push_back(envelope); };

  auto early = make_command_reply(page, "early", record);
  auto late = make_command_reply(page, "late", record);
  auto unanswered = make_command_reply(page, "unanswered", record);
  std::thread([&] {
    early(ostrane_gui::PageValue(1));
    early(ostrane_gui::PageValue(2));  // only the first answer counts
  }).join();
  drain_ui_loop();
  EXPECT_EQ(delivered, std::vector<std::string>{"{\"ok\":1}"});

  page.reset();  // the window is destroyed
  std::thread([&] {
    late(ostrane_gui::PageValue(3));
    unanswered = nullptr;  // would answer with an error
  }).join();
  drain_ui_loop();
  EXPECT_EQ(delivered, std::vector<std::string>{"{\"ok\":1}"});
  release_ui_thread();
}

// What the page receives is the core's text as it was written: members in the order the
// record's writer put them, never re-sorted on the way.
TEST(PageText, AnswersAndEventsKeepTheMemberOrder) {
  EXPECT_EQ(
      reply_envelope(ostrane_gui::PageValue{{"symbol", "A"}, {"price", 1.5}, {"alert", true}}),
      R"({"ok":{"symbol":"A","price":1.5,"alert":true}})");
  const std::deque<std::pair<std::string, std::string>> events = {
      {"new-alert", R"({"timestamp":"t","symbol":"A"})"}, {"audio-alert", "null"}};
  EXPECT_EQ(event_batch(events),
            R"([["new-alert",{"timestamp":"t","symbol":"A"}],["audio-alert",null]])");
}

}  // namespace
