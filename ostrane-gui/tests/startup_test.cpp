// Start-up never waits for the secret store on the window's thread: while a locked
// keyring shows its unlock prompt the window is up and the page gets answers; only the
// commands that use the key wait for it, and the feeds start with it.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app/app.hpp"
#include "app/bridge.hpp"

namespace ostrane_gui {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using ostrane_core::Result;

// A store whose read waits until the test, standing in for the user, answers the prompt.
class PromptingStore : public SecretStore {
 public:
  std::optional<std::string> get() override {
    std::unique_lock lock(mutex_);
    asked_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return answered_; });
    return OSTRANE_MARKER_KEY "-typed";
  }
  ostrane_core::Status set(const std::string&) override { return ostrane_core::ok_status(); }
  ostrane_core::Status remove() override { return ostrane_core::ok_status(); }

  bool asked_within(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, d, [&] { return asked_; });
  }
  void answer() {
    std::lock_guard lock(mutex_);
    answered_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool asked_ = false;
  bool answered_ = false;
};

class Answer {
 public:
  CommandReply reply() {
    return [this](Result<PageValue> r) {
      std::lock_guard lock(mutex_);
      if (r)
        value_.emplace(json(r.value()));
      else
        value_.emplace(ostrane_core::Error{r.error()});
      cv_.notify_all();
    };
  }
  std::optional<Result<json>> within(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, d, [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Result<json>> value_;
};

TEST(Startup, AKeyringPromptKeepsTheWindowAndThePageAnswering) {
  char tmpl[] = "/tmp/startup_test.XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  std::filesystem::create_directories(dir / "ostrane-gui");
  // Feeds that fail at once: nothing listens there.
  std::ofstream(dir / "ostrane-gui" / "settings.json")
      << R"({"min_tier":"C","max_alerts":10,"audio_alerts":false,"api_url":"http://127.0.0.1:1"})";

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });

  auto state = assemble_state(io.get_executor(), std::make_shared<RecordingSink>(), nullptr);
  auto tracker = std::make_shared<TaskTracker>();
  PromptingStore store;
  // This thread stands for the window's: the setup step must return while the prompt shows.
  auto setup = std::async(std::launch::async, [&] { start_tasks(state, tracker, store); });
  const bool returned = setup.wait_for(3s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "start-up waited for the secret store";
  ASSERT_TRUE(store.asked_within(5s));

  Answer alerts, settings;
  invoke_command(state, "get_alerts", json::object(), alerts.reply());
  invoke_command(state, "get_settings", json::object(), settings.reply());
  EXPECT_TRUE(alerts.within(5s).has_value()) << "the page got no answer during the prompt";
  EXPECT_FALSE(settings.within(300ms).has_value()) << "settings answered without the key";

  store.answer();
  setup.wait();
  const auto got = settings.within(5s);
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(got->value()["api_key"], OSTRANE_MARKER_KEY "-typed");

  state->shutdown_tx->set();
  tracker->wait_all(10s);
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrane_gui
