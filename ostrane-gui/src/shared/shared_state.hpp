#pragma once
// Small shared records that tasks and commands of several subsystems hold handles to:
// a locked flag, the bounded queues' handle type, and what the window can do for them.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ostrane_core/runtime.hpp"

namespace ostrane_gui {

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

template <class T>
using QueuePtr = std::shared_ptr<ostrane_core::BoundedQueue<T>>;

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

}  // namespace ostrane_gui
