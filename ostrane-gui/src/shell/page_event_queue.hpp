#pragma once
// The events waiting for the page, with the two rules that keep a busy feed from flooding
// it: one batch at a time (the next one waits until the page has taken the last), and a
// bound on the alert rows that wait. Past the bound the queued rows are dropped and one
// "alerts-reset" takes their place: the page re-reads the list with get_alerts, which
// holds everything the core has. Other events are never dropped. No GTK here: the bridge
// decides when to drain.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "ostrane_core/log.hpp"

namespace ostrane_gui::shell {

// Events waiting for the page: name and payload JSON text each.
using EventQueue = std::deque<std::pair<std::string, std::string>>;

// Alert rows that may wait for the page: about ten seconds of a heavy feed.
inline constexpr std::size_t kMaxQueuedAlertRows = 2000;

class PageEventQueue {
 public:
  explicit PageEventQueue(std::size_t max_alert_rows = kMaxQueuedAlertRows)
      : max_alert_rows_(max_alert_rows) {}

  // Any thread. True when the caller must schedule a drain (none is scheduled and no
  // batch is with the page).
  bool push(std::string name, std::string payload) {
    std::lock_guard lock(mutex_);
    if (name == "new-alert") {
      if (resetting_) {
        ++dropped_;  // the page will read it with get_alerts
        return false;
      }
      if (alert_rows_ >= max_alert_rows_) {
        std::erase_if(queue_, [](const auto& event) { return event.first == "new-alert"; });
        dropped_ = alert_rows_ + 1;
        alert_rows_ = 0;
        resetting_ = true;
        queue_.emplace_back("alerts-reset", "null");
        ++resets_;
        return schedule();
      }
      ++alert_rows_;
    }
    queue_.emplace_back(std::move(name), std::move(payload));
    return schedule();
  }

  // UI thread: everything queued, as one batch for the page; until batch_done() no other
  // drain is asked for. A reset goes out with this batch, so rows queued from now on are
  // newer than the list the page reads.
  // Each drop is logged once, with every row it took, as its reset goes out.
  EventQueue take() {
    EventQueue out;
    std::size_t dropped = 0;
    {
      std::lock_guard lock(mutex_);
      out.swap(queue_);
      if (resetting_) dropped = std::exchange(dropped_, 0);
      alert_rows_ = 0;
      resetting_ = false;
      drain_scheduled_ = false;
      in_flight_ = !out.empty();
    }
    if (dropped > 0)
      ostrane_core::logger("ostrane_gui::shell::page_event_queue")
          ->warn("Page fell behind: {} alerts dropped, the page re-reads the list", dropped);
    return out;
  }

  // UI thread: the page has taken the last batch. True when a drain must be scheduled.
  bool batch_done() {
    std::lock_guard lock(mutex_);
    in_flight_ = false;
    return schedule();
  }

  // For tests and figures.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  std::size_t resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
  }

 private:
  bool schedule() {
    if (drain_scheduled_ || in_flight_ || queue_.empty()) return false;
    drain_scheduled_ = true;
    return true;
  }

  const std::size_t max_alert_rows_;
  mutable std::mutex mutex_;
  EventQueue queue_;
  std::size_t alert_rows_ = 0;
  std::size_t resets_ = 0;
  std::size_t dropped_ = 0;  // rows left out since the reset was queued
  bool resetting_ = false;
  bool drain_scheduled_ = false;
  bool in_flight_ = false;
};

}  // namespace ostrane_gui::shell
