#pragma once
// Assembly of the application: the shared state built by the setup step and the
// long-running tasks it starts.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "app/app_state.hpp"
#include "shared/events.hpp"

namespace ostrane_gui {

// Counts the long-running tasks so that shutdown can give them a moment to finish
// (the cache writer's final write is the point).
class TaskTracker {
 public:
  void started();
  void finished();
  // True when every task ended within `timeout`.
  bool wait_all(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int running_ = 0;
};

class ReplayRun;

// How this run was started: the command line's choices.
struct LaunchOptions {
  bool record = false;
  // Play this recording instead of connecting: no key is read, no cache read or written,
  // no settings saved, nothing recorded.
  std::shared_ptr<ReplayRun> replay;
};

// Setup steps 1 to 4: settings (the file; the key follows in start_tasks), shutdown signal
// and queues, alert cache, AppState. Quick: it runs on the window's thread. The alert feed
// runs on `feed_executor`, else on `executor`.
std::shared_ptr<AppState> assemble_state(
    boost::asio::any_io_executor executor, std::shared_ptr<EventSink> events,
    std::shared_ptr<WindowOps> window, const LaunchOptions& launch = {},
    std::optional<boost::asio::any_io_executor> feed_executor = std::nullopt);

// "quarnvale Monitor v0.9.330 (60ee8749)", with " — REPLAY" after it in a replay.
std::string window_title();
std::string window_title(const AppState& state);

// Setup steps 6 to 9 (in a replay: the supervisor with the replay as its consumer, and
// nothing else): the cache writer at once; the key read from the secret store off the
// window's thread (then `key_loaded` is set), then the alert supervisor and the pattern
// and news feeds. Returns at once.
void start_tasks(const std::shared_ptr<AppState>& state,
                 const std::shared_ptr<TaskTracker>& tracker);
void start_tasks(const std::shared_ptr<AppState>& state,
                 const std::shared_ptr<TaskTracker>& tracker, SecretStore& store);

// The system resumed or the network came back: connections that look open are probably
// dead, so all three feeds reconnect now instead of when keep-alive notices. `what` opens
// the log line ("System resumed from sleep").
void reconnect_after_system_event(const std::shared_ptr<AppState>& state, std::string_view what);

}  // namespace ostrane_gui
