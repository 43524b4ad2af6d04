#include "settings/credentials.hpp"

#include <libsecret/secret.h>

#include "ostrane_core/log.hpp"
#include "shared/profile.hpp"

namespace ostrane_gui {

using ostrane_core::Error;
using ostrane_core::Status;

namespace {

constexpr const char* kLabel = "quarnvale Monitor API key";
// Time allowed for a cancelled call to report its cancellation before it is abandoned.
constexpr guint kCancelGraceMs = 1000;

auto log() {
  return ostrane_core::logger("ostrane_gui::credentials");
}

// Items are matched on the two attributes only, so an entry written by another client
// under the same service and user is found too.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "org.quarnvale.OstraneGui.ApiKey";
    v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

std::string timeout_text(std::chrono::milliseconds bound) {
  return "no answer from the secret store within " + std::to_string(bound.count()) + " ms";
}

// State of one bounded call, shared with the GIO callbacks.
struct CallState {
  GMainContext* context = nullptr;
  GCancellable* cancellable = nullptr;
  GAsyncResult* result = nullptr;
  bool timed_out = false;
  bool abandoned = false;
  std::chrono::milliseconds bound{0};
};

void on_ready(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<CallState*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean on_deadline(gpointer data) {
  auto* st = static_cast<CallState*>(data);
  st->timed_out = true;
  g_cancellable_cancel(st->cancellable);
  return G_SOURCE_REMOVE;
}

gboolean on_give_up(gpointer data) {
  static_cast<CallState*>(data)->abandoned = true;
  return G_SOURCE_REMOVE;
}

GSource* attach_timer(GMainContext* context, guint ms, GSourceFunc fn, CallState* st) {
  GSource* s = g_timeout_source_new(ms);
  g_source_set_callback(s, fn, st, nullptr);
  g_source_attach(s, context);
  return s;
}

struct Outcome {
  GAsyncResult* result = nullptr;  // owned; null when the call was abandoned
  bool timed_out = false;
  std::chrono::milliseconds bound{0};
};

// Runs one asynchronous GIO call on a private main context of this thread, the way
// libsecret's own blocking calls do, but cancels it at the deadline. A call that does
// not even report its cancellation is abandoned: its small state is left behind on
// purpose, since nothing will run its callback any more.
template <class Start>
Outcome run_bounded(std::chrono::milliseconds bound, Start start) {
  auto* st = new CallState;
  st->bound = bound;
  st->context = g_main_context_new();
  st->cancellable = g_cancellable_new();
  g_main_context_push_thread_default(st->context);

  start(st->cancellable, &on_ready, st);
  const auto ms = static_cast<guint>(bound.count());
  GSource* deadline = attach_timer(st->context, ms, on_deadline, st);
  GSource* give_up = attach_timer(st->context, ms + kCancelGraceMs, on_give_up, st);
  while (!st->result && !st->abandoned) g_main_context_iteration(st->context, TRUE);
  g_source_destroy(deadline);
  g_source_unref(deadline);
  g_source_destroy(give_up);
  g_source_unref(give_up);
  g_main_context_pop_thread_default(st->context);

  Outcome out{st->result, st->timed_out, bound};
  if (st->result) {
    g_object_unref(st->cancellable);
    g_main_context_unref(st->context);
    delete st;
  }
  return out;
}

// The failure text of a finished call: a cancellation caused by the deadline is a
// timeout, not a cancellation.
std::string failure_text(const Outcome& out, GError* error) {
  if (out.timed_out && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return timeout_text(out.bound);
  return error->message;
}

// The secret store lives on the session bus; without a bus there is no usable store.
Status session_bus() {
  auto out = run_bounded(kKeyringTimeout, [](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    g_bus_get(G_BUS_TYPE_SESSION, c, cb, d);
  });
  if (!out.result) return Error{timeout_text(kKeyringTimeout)};
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(out.result, &error);
  g_object_unref(out.result);
  if (!bus) {
    Error e{failure_text(out, error)};
    g_error_free(error);
    return e;
  }
  g_object_unref(bus);
  return ostrane_core::ok_status();
}

// The service must answer (open a session) within the short bound: one that never
// answers is given up on here, before any call that gets the long bound.
Status service_answers() {
  auto out = run_bounded(kKeyringTimeout, [](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, c, cb, d);
  });
  if (!out.result) return Error{timeout_text(kKeyringTimeout)};
  GError* error = nullptr;
  SecretService* service = secret_service_get_finish(out.result, &error);
  g_object_unref(out.result);
  if (!service) {
    Error e{failure_text(out, error)};
    g_error_free(error);
    return e;
  }
  g_object_unref(service);
  return ostrane_core::ok_status();
}

// Finishes a call whose finish function reports success as a gboolean.
template <class Finish>
Status finish_status(const Outcome& out, Finish finish) {
  if (!out.result) return Error{timeout_text(out.bound)};
  GError* error = nullptr;
  finish(out.result, &error);
  g_object_unref(out.result);
  if (error) {
    Error e{failure_text(out, error)};
    g_error_free(error);
    return e;
  }
  return ostrane_core::ok_status();
}

class SystemSecretStore final : public SecretStore {
 public:
  std::optional<std::string> get() override { return keyring_get(); }
  Status set(const std::string& api_key) override { return keyring_set(api_key); }
  Status remove() override { return keyring_delete(); }
};

}  // namespace

std::optional<std::string> keyring_get() {
  if (auto bus = session_bus(); !bus) {
    log()->warn("Failed to create keyring entry: {}", bus.error());
    return std::nullopt;
  }
  if (auto service = service_answers(); !service) {
    log()->warn("Failed to read API key from keyring: {}", service.error());
    return std::nullopt;
  }
  auto out =
      run_bounded(kKeyringPromptTimeout, [](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        secret_password_lookup(schema(), c, cb, d, "service", keyring_service().c_str(), "username",
                               kKeyringUser, nullptr);
      });
  if (!out.result) {
    log()->warn("Failed to read API key from keyring: {}", timeout_text(kKeyringPromptTimeout));
    return std::nullopt;
  }
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_finish(out.result, &error);
  g_object_unref(out.result);
  if (error) {
    log()->warn("Failed to read API key from keyring: {}", failure_text(out, error));
    g_error_free(error);
    return std::nullopt;
  }
  if (!value) return std::nullopt;  // no entry: no key
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::optional<std::string> key;
  if (g_utf8_validate(data, static_cast<gssize>(length), nullptr))
    key.emplace(data, length);
  else
    log()->warn("Failed to read API key from keyring: the stored secret is not valid UTF-8");
  secret_value_unref(value);
  return key;
}

Status keyring_set(const std::string& api_key) {
  if (auto bus = session_bus(); !bus) return bus;
  if (auto service = service_answers(); !service) return service;
  auto out = run_bounded(kKeyringPromptTimeout, [&api_key](GCancellable* c, GAsyncReadyCallback cb,
                                                           gpointer d) {
    secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, kLabel, api_key.c_str(), c, cb, d,
                          "service", keyring_service().c_str(), "username", kKeyringUser, nullptr);
  });
  return finish_status(out, secret_password_store_finish);
}

Status keyring_delete() {
  if (auto bus = session_bus(); !bus) return bus;
  if (auto service = service_answers(); !service) return service;
  auto out =
      run_bounded(kKeyringPromptTimeout, [](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        secret_password_clear(schema(), c, cb, d, "service", keyring_service().c_str(), "username",
                              kKeyringUser, nullptr);
      });
  // A missing entry is reported as "nothing removed", not as an error.
  return finish_status(out, secret_password_clear_finish);
}

SecretStore& system_secret_store() {
  static SystemSecretStore store;
  return store;
}

}  // namespace ostrane_gui
