#pragma once
// The application state shared by commands and tasks. Commands get it by reference;
// tasks get reference-counted handles to single members, never the record.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_set>

#include <boost/asio/any_io_executor.hpp>

#include "app/events.hpp"
#include "ostrane_core/formatter.hpp"
#include "ostrane_core/runtime.hpp"
#include "settings/settings.hpp"

namespace ostrane_gui {

using ostrane_core::AlertRow;

// A stored row with the time the core received it. Rows loaded from the cache have no
// receive time: it goes to the page only, never into the cache file.
struct StoredAlert {
  StoredAlert() = default;
  StoredAlert(AlertRow r, std::optional<std::chrono::system_clock::time_point> at = std::nullopt)
      : row(std::move(r)), received_at(at) {}
  AlertRow row;
  std::optional<std::chrono::system_clock::time_point> received_at;
  // Order of entry into the list, unique in a run; 0 until the store numbers it.
  std::uint64_t seq = 0;
};

// Oldest first. Locked only for short sections, never across a suspension point. Rows
// enter through the store's functions (alert_store.hpp), which number them and keep the
// identity index; rows put into `rows` directly (the start-up load) are numbered and
// indexed by the next of those calls.
struct AlertList {
  std::mutex mutex;
  std::deque<StoredAlert> rows;
  std::unordered_set<ostrane_core::AlertIdentity, ostrane_core::AlertIdentityHash> index;
  std::size_t indexed = 0;  // rows covered by `index`, oldest first
  std::uint64_t last_seq = 0;
  // Set by a Clear: no recovered alert at or before this instant enters the list again.
  std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> recovery_floor;
};

struct SharedFlag {
  std::mutex mutex;
  bool value = false;
  void set(bool v) {
    std::lock_guard lock(mutex);
    value = v;
  }
  bool get() {
    std::lock_guard lock(mutex);
    return value;
  }
};

// Written only by update_settings, as a whole.
struct SharedSettings {
  explicit SharedSettings(RuntimeSettings initial) : value(std::move(initial)) {}
  mutable std::shared_mutex mutex;
  RuntimeSettings value;
  RuntimeSettings copy() const {
    std::shared_lock lock(mutex);
    return value;
  }
  void replace(RuntimeSettings next) {
    std::unique_lock lock(mutex);
    value = std::move(next);
  }
};

// What the window commands need from the shell; absent without a display.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual void set_always_on_top(bool on_top) = 0;
  virtual void close() = 0;
  virtual void open_devtools() = 0;
  virtual void set_title(const std::string& title) = 0;
  // A desktop notification under `id` (a later one with the same id replaces it). Clicking
  // it raises the window and emits "notification-clicked" with `symbol`.
  virtual void show_notification(const std::string& /*id*/, const std::string& /*title*/,
                                 const std::string& /*body*/, const std::string& /*symbol*/) {}
  // Asks the user where to save a file (the desktop's save dialog, `suggested_name`
  // filled in). `done` gets the chosen path, or nothing when the user cancelled or there
  // is no window; it may run on any thread.
  virtual void choose_save_path(const std::string& /*suggested_name*/,
                                std::function<void(std::optional<std::string>)> done) {
    done(std::nullopt);
  }
};

class SpeechClient;

template <class T>
using QueuePtr = std::shared_ptr<ostrane_core::BoundedQueue<T>>;

struct AppState {
  std::shared_ptr<AlertList> alerts;
  std::shared_ptr<SharedFlag> connected;
  std::shared_ptr<SharedFlag> pattern_connected;
  std::shared_ptr<SharedFlag> news_connected;
  std::shared_ptr<ostrane_core::ShutdownSignal> shutdown_tx;
  std::shared_ptr<SharedSettings> settings;
  QueuePtr<ReconnectConfig> reconnect_tx;
  QueuePtr<WsReconnectConfig> pattern_reconnect_tx;
  QueuePtr<WsReconnectConfig> news_reconnect_tx;
  std::shared_ptr<ostrane_core::Notify> cache_notify;
  std::filesystem::path cache_path;
  // Set once the key has been read from the secret store at start-up (which may wait for
  // the user to unlock it); commands that use the key wait for it. None: nothing to wait.
  std::shared_ptr<ostrane_core::Latch> key_loaded;

  // Not shared with the page: where tasks run, where events go, the window.
  boost::asio::any_io_executor executor;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<WindowOps> window;
  // Spoken alerts; none in tests that do not speak.
  std::shared_ptr<SpeechClient> speech;
};

}  // namespace ostrane_gui
