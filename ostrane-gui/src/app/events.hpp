#pragma once
// The two directions between the page and the core: where the core's named events go
// (the shell delivers them to the page; tests record them), and how a command answers.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrane_core/result.hpp"

namespace ostrane_gui {

// Answers one command call with a JSON value or an error text. May be called from any
// thread; only the first call counts, and a reply destroyed unanswered rejects the call,
// so the page never waits forever.
using CommandReply = std::function<void(ostrane_core::Result<nlohmann::json>)>;

class EventSink {
 public:
  virtual ~EventSink() = default;
  // May be called from any runtime thread; events of one emitter keep their order.
  // Failures are the sink's own business: emission never fails the caller.
  virtual void emit(const std::string& name, nlohmann::json payload) = 0;
};

// Keeps every event, for tests and for benchmarks.
class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  void emit(const std::string& name, nlohmann::json payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({name, std::move(payload)});
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> named(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace ostrane_gui
