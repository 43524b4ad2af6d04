#include "js_bridge.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <utility>

#include "ostrane_core/json_util.hpp"
#include "ostrane_core/log.hpp"
#include "ui_thread.hpp"

namespace ostrane_gui::shell {
namespace {

using nlohmann::json;
using ostrane_core::Error;
using ostrane_core::Result;

auto log() {
  return ostrane_core::logger("ostrane_gui::shell");
}

// Texts never fail to encode: invalid UTF-8 bytes become U+FFFD.
std::string text_json(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Runs in the page: hands one batch to the dispatcher that bridge.js installs.
constexpr const char* kDispatchBody =
    "const bridge = window.__ostraneBridge;\n"
    "if (bridge) bridge.dispatch(batch);\n";

// One unanswered call. Lives and dies on the GTK thread.
struct PendingCall {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingCall(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingCall() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void answer(const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// Shared by every copy of one call's CommandReply; lets exactly one answer through, from
// any thread, and answers for a handler that dropped the call. The answer reaches the
// page only while the page that asked is still there.
class ReplyGate {
 public:
  ReplyGate(std::weak_ptr<const void> page, std::string name, AnswerOnUi answer)
      : page_(std::move(page)), name_(std::move(name)), answer_(std::move(answer)) {}
  ~ReplyGate() {
    if (!answered_.exchange(true))
      deliver(reply_envelope(Error{"the command ended without an answer: " + name_}));
  }
  ReplyGate(const ReplyGate&) = delete;
  ReplyGate& operator=(const ReplyGate&) = delete;

  void answer(const Result<PageValue>& result) {
    if (answered_.exchange(true)) return;
    deliver(reply_envelope(result));
  }

 private:
  void deliver(std::string envelope) {
    post_to_ui([page = page_, answer = std::move(answer_), envelope = std::move(envelope)] {
      // Checked on the UI thread, where the window is destroyed: once it is gone, WebKit
      // is not called for this call any more.
      if (page.expired()) return;
      answer(envelope);
    });
  }

  std::atomic<bool> answered_{false};
  std::weak_ptr<const void> page_;
  std::string name_;
  AnswerOnUi answer_;
};

}  // namespace

CommandReply make_command_reply(std::weak_ptr<const void> page, std::string name,
                                AnswerOnUi answer) {
  auto gate = std::make_shared<ReplyGate>(std::move(page), std::move(name), std::move(answer));
  return [gate](Result<PageValue> result) { gate->answer(result); };
}

std::string reply_envelope(const Result<PageValue>& result) {
  if (!result.ok()) return "{\"error\":" + text_json(result.error()) + "}";
  try {
    return "{\"ok\":" + ostrane_core::dump_json(result.value()) + "}";
  } catch (const std::exception& e) {
    return "{\"error\":" + text_json(std::string("the result could not be encoded: ") + e.what()) +
           "}";
  }
}

namespace {

// The text one event adds to a batch: [name,payload] and a comma.
std::size_t batch_text_size(const std::pair<std::string, std::string>& event) {
  return event.first.size() + event.second.size() + 6;
}

}  // namespace

std::string event_batch(const EventQueue& events) {
  std::size_t size = 2;
  for (const auto& event : events) size += batch_text_size(event);
  std::string batch;
  batch.reserve(size);
  batch += '[';
  for (const auto& [name, payload] : events) {
    if (batch.size() > 1) batch += ',';
    batch += '[';
    ostrane_core::append_json_string(batch, name);
    batch += ',';
    batch += payload;
    batch += ']';
  }
  batch += ']';
  return batch;
}

JsBridge::JsBridge(InvokeHandler handler) : handler_(std::move(handler)) {}

JsBridge::~JsBridge() = default;

void JsBridge::attach(WebKitWebView* view) {
  detach();
  view_ = view;
  page_ = std::make_shared<int>(0);
  content_manager_ = webkit_web_view_get_user_content_manager(view);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content_manager_, kMessageHandlerName, nullptr)) {
    log()->error("Could not register the command bridge: {}", kMessageHandlerName);
  }
  const std::string signal =
      std::string("script-message-with-reply-received::") + kMessageHandlerName;
  message_signal_ =
      g_signal_connect(content_manager_, signal.c_str(), G_CALLBACK(on_message), this);
}

void JsBridge::detach() {
  if (!view_) return;
  if (message_signal_) g_signal_handler_disconnect(content_manager_, message_signal_);
  webkit_user_content_manager_unregister_script_message_handler(content_manager_,
                                                                kMessageHandlerName);
  message_signal_ = 0;
  content_manager_ = nullptr;
  view_ = nullptr;
  page_.reset();  // answers still on their way are dropped
}

gboolean JsBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<JsBridge*>(self)->handle_message(value, reply);
  return TRUE;
}

void JsBridge::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto* call = new PendingCall(reply, jsc_value_get_context(value));
  char* raw = jsc_value_to_json(value, 0);
  json message = json::parse(raw ? raw : "null", nullptr, false);
  g_free(raw);

  std::string name;
  if (message.is_object()) {
    auto it = message.find("name");
    if (it != message.end() && it->is_string()) name = it->get<std::string>();
  }
  // Answered (at most once) on the UI thread and freed there. A call whose window is gone
  // is never answered and left alone on purpose: freeing it would call into WebKit.
  CommandReply reply_fn = make_command_reply(page_, name, [call](const std::string& envelope) {
    call->answer(envelope);
    delete call;
  });
  if (name.empty()) {
    reply_fn(Error{"malformed command call: a command name is required"});
    return;
  }
  json args = json::object();
  if (auto it = message.find("args"); it != message.end() && !it->is_null()) {
    if (!it->is_object()) {
      reply_fn(Error{"malformed command call: the arguments of `" + name + "` must be an object"});
      return;
    }
    args = std::move(*it);
  }
  try {
    handler_(name, std::move(args), reply_fn);
  } catch (const std::exception& e) {
    reply_fn(Error{"command `" + name + "` failed: " + e.what()});
  } catch (...) {
    reply_fn(Error{"command `" + name + "` failed"});
  }
}

void JsBridge::deliver(const std::string& name, JsonText payload) {
  if (!events_.push(name, std::move(payload.text))) return;
  post_to_ui([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->schedule_drain();
  });
}

namespace {

using WeakBridge = std::weak_ptr<JsBridge>;

}  // namespace

void JsBridge::schedule_drain() {
  using namespace std::chrono;
  const auto wait = duration_cast<milliseconds>(last_batch_ + kEventFrame - steady_clock::now());
  // A source of its own even when no wait is left: this may run inside a WebKit callback.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<milliseconds::rep>(0, wait.count())),
      [](gpointer data) -> gboolean {
        if (auto self = static_cast<WeakBridge*>(data)->lock()) self->drain_events();
        return G_SOURCE_REMOVE;
      },
      new WeakBridge(weak_from_this()),
      [](gpointer data) { delete static_cast<WeakBridge*>(data); });
}

void JsBridge::on_batch_taken(GObject* view, GAsyncResult* result, gpointer weak_self) {
  auto* weak = static_cast<WeakBridge*>(weak_self);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);  // a page that went away; the next one reads the list
  if (auto self = weak->lock())
    if (self->events_.batch_done()) self->schedule_drain();
  delete weak;
}

void JsBridge::drain_events() {
  EventQueue events = events_.take();
  if (events.empty()) return;
  last_batch_ = std::chrono::steady_clock::now();
  if (!view_) {
    if (events_.batch_done()) schedule_drain();
    return;
  }
  auto* batch = new std::string(event_batch(events));
  if (!g_utf8_validate(batch->data(), static_cast<gssize>(batch->size()), nullptr)) {
    log()->warn("Events dropped, their text is not valid UTF-8: {}", events.size());
    delete batch;
    if (events_.batch_done()) schedule_drain();
    return;
  }
  // The text goes to WebKit as it is, checked above (no NUL, valid UTF-8) and with its
  // terminating NUL, so GLib takes it without another copy or check.
  GBytes* bytes = g_bytes_new_with_free_func(
      batch->c_str(), batch->size() + 1, [](gpointer p) { delete static_cast<std::string*>(p); },
      batch);
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "batch",
                              g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE));
  g_bytes_unref(bytes);
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
  // The next batch waits until the page has taken this one.
  webkit_web_view_call_async_javascript_function(view_, kDispatchBody, -1, arguments, nullptr,
                                                 nullptr, nullptr, &JsBridge::on_batch_taken,
                                                 new WeakBridge(weak_from_this()));
  g_variant_unref(arguments);
}

}  // namespace ostrane_gui::shell
