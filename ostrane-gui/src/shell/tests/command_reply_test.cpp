// Answers to the page's commands: one per call, delivered on the UI thread, and dropped
// once the window that asked is gone (a late answer must not call into WebKit).

#include "js_bridge.hpp"

#include <gtest/gtest.h>

#include <glib.h>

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
    early(json(1));
    early(json(2));  // only the first answer counts
  }).join();
  drain_ui_loop();
  EXPECT_EQ(delivered, std::vector<std::string>{"{\"ok\":1}"});

  page.reset();  // the window is destroyed
  std::thread([&] {
    late(json(3));
    unanswered = nullptr;  // would answer with an error
  }).join();
  drain_ui_loop();
  EXPECT_EQ(delivered, std::vector<std::string>{"{\"ok\":1}"});
  release_ui_thread();
}

}  // namespace
