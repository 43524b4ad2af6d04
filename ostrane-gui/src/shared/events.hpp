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

#include "ostrane_core/json_util.hpp"
#include "ostrane_core/result.hpp"

namespace ostrane_gui {

// What the page receives keeps each record's declared member order, so it is either
// text from a record's writer or an insertion-ordered value; a plain nlohmann::json
// object sorts its members and is refused at compile time.
using PageValue = nlohmann::ordered_json;

// Answers one command call with a JSON value or an error text. May be called from any
// thread; only the first call counts, and a reply destroyed unanswered rejects the call,
// so the page never waits forever.
using CommandReply = std::function<void(ostrane_core::Result<PageValue>)>;

// Compact JSON text, written by a record's writer.
struct JsonText {
  std::string text;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // May be called from any runtime thread; events of one emitter keep their order.
  // Failures are the sink's own business: emission never fails the caller.
  void emit(const std::string& name, JsonText payload) { deliver(name, std::move(payload)); }
  void emit(const std::string& name, const PageValue& payload) {
    deliver(name, JsonText{ostrane_core::dump_json_ordered(payload)});
  }
  void emit(const std::string& name, const nlohmann::json& payload) = delete;

 protected:
  virtual void deliver(const std::string& name, JsonText payload) = 0;
};

// Why a feed ("alerts", "pattern" or "news") went down, in words for its badge and the
// stats bar: the window says what the log says, without the terminal.
inline void emit_feed_down(EventSink& events, const char* feed, const std::string& reason) {
  PageValue value = PageValue::object();
  value["feed"] = feed;
  value["reason"] = reason;
  events.emit("feed-down", value);
}

// Keeps every event, for tests and for benchmarks: the text as the page gets it, and the
// value read back from it.
class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::string text;
  };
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

 protected:
  void deliver(const std::string& name, JsonText payload) override {
    auto value = nlohmann::json::parse(payload.text, nullptr, false);
    std::lock_guard lock(mutex_);
    events_.push_back({name, std::move(value), std::move(payload.text)});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace ostrane_gui
