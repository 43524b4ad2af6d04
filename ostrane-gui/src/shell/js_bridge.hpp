#pragma once
// The command and event bridge between the page and the core.
//
// Commands: the page posts {name, args} to the script message handler "ostrane" and
// gets a promise. The invoke handler answers once, from any thread, with a JSON value or
// an error text; the answer travels back as the JSON text of {"ok": value} or
// {"error": text}, which bridge.js turns into a fulfilled or rejected promise.
//
// Events: emit() may be called from any thread. Events wait in one FIFO queue that the
// GTK thread drains in order; each drain hands the page one batch, the JSON text of
// [[name, payload], ...], as a string argument of a fixed function that calls the
// page's dispatcher. Values reach the page only as JSON data, parsed with JSON.parse,
// never as script text. Events emitted while no page listens are lost.
//
// Pacing: at most one batch per frame (kEventFrame) and one batch at a time with the
// page; while the page is busy, events gather into the next batch. Alert rows that wait
// are bounded (PageEventQueue): past the bound the page gets "alerts-reset" once instead.

#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "ostrane_core/result.hpp"
#include "page_event_queue.hpp"
#include "shared/events.hpp"

namespace ostrane_gui::shell {

inline constexpr const char* kMessageHandlerName = "ostrane";

using InvokeHandler =
    std::function<void(std::string name, nlohmann::json args, CommandReply reply)>;

// Runs on the UI thread with the text of one answer for the page.
using AnswerOnUi = std::function<void(const std::string& envelope)>;

// The reply of one call: the first answer, from any thread, goes to `answer` on the UI
// thread; a reply destroyed unanswered answers with an error. Once `page` has expired
// (the window is gone) answers are dropped and `answer` is not called.
CommandReply make_command_reply(std::weak_ptr<const void> page, std::string name,
                                AnswerOnUi answer);

// The text handed to the page for one answer.
std::string reply_envelope(const ostrane_core::Result<PageValue>& result);

// The shortest time between two batches of events: one frame.
inline constexpr std::chrono::milliseconds kEventFrame{16};

// The batch text handed to the page for events.
std::string event_batch(const EventQueue& events);

class JsBridge : public EventSink, public std::enable_shared_from_this<JsBridge> {
 public:
  explicit JsBridge(InvokeHandler handler);
  ~JsBridge() override;

  // GTK thread. Registers the message handler on the view's content manager and sends
  // events to the view from now on.
  void attach(WebKitWebView* view);
  // GTK thread. Stops both directions; later events are dropped.
  void detach();

  using EventSink::emit;

 private:
  void deliver(const std::string& name, JsonText payload) override;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void drain_events();
  // GTK thread: a drain at the next frame, from a GLib source of its own.
  void schedule_drain();
  static void on_batch_taken(GObject* view, GAsyncResult* result, gpointer weak_self);

  InvokeHandler handler_;
  WebKitWebView* view_ = nullptr;  // GTK thread only
  std::shared_ptr<int> page_;      // GTK thread only; lives while the view is attached
  WebKitUserContentManager* content_manager_ = nullptr;
  gulong message_signal_ = 0;

  PageEventQueue events_;
  std::chrono::steady_clock::time_point last_batch_{};  // GTK thread only
};

}  // namespace ostrane_gui::shell
