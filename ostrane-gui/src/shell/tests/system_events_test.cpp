// The resume signal is taken only from logind's bus name and only for the wake-up; network
// bursts fold into one event, and only a network that came back counts.

#include "system_events.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace ostrane_gui::shell;
using namespace std::chrono_literals;

// Runs the default main context until `done` holds or `limit` passes.
template <class Pred>
void spin(Pred done, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit right even if the wall clock is set meanwhile.
  auto end = std::chrono::steady_clock::now() + limit;
  // The iteration does not block, so the limit is honoured even when no source is ready; the 1 ms
  // sleep keeps the loop from using a full core.
  while (!done() && std::chrono::steady_clock::now() < end)
    g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
}

// A private message bus standing in for the system bus.
class PrivateBus : public ::testing::Test {
 protected:
  // Each test gets its own bus daemon, so owning logind's name here cannot clash with the real
  // one.
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    watcher_ = connect();
    ASSERT_NE(watcher_, nullptr);
  }
  // Every connection is released before the daemon they talk to is stopped.
  void TearDown() override {
    for (auto* c : extra_) g_object_unref(c);
    if (watcher_) g_object_unref(watcher_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  // Opens a separate connection on each call, so watcher and peers are distinct senders to the
  // bus. The message-bus flag makes GLib do the Hello exchange that gives the connection its
  // unique name. On failure it records a test failure and returns null.
  GDBusConnection* connect() {
    GError* error = nullptr;
    auto* c = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return nullptr;
    }
    return c;
  }
  // A peer on the bus, owning `name` when one is given.
  GDBusConnection* peer(const char* name) {
    auto* c = connect();
    // The fixture keeps the reference and drops it in TearDown; callers must not unref what they
    // get.
    extra_.push_back(c);
    if (name) {
      GError* error = nullptr;
      GVariant* r = g_dbus_connection_call_sync(
          c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
      } else {
        guint32 reply = 0;
        g_variant_get(r, "(u)", &reply);
        // 1 is the bus's answer for having become the primary owner; with any other answer the
        // signals would not count as logind's.
        EXPECT_EQ(reply, 1u) << "name not owned";
        g_variant_unref(r);
      }
    }
    return c;
  }
  // Sends to no particular destination, so the bus passes the signal on by match rules alone. A
  // floating `args` is consumed by the call.
  static void emit(GDBusConnection* from, const char* path, const char* iface, const char* member,
                   GVariant* args) {
    GError* error = nullptr;
    g_dbus_connection_emit_signal(from, nullptr, path, iface, member, args, &error);
    if (error) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    // Emitting only queues the message; the flush sends it before the caller starts to wait.
    g_dbus_connection_flush_sync(from, nullptr, nullptr);
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* watcher_ = nullptr;
  std::vector<GDBusConnection*> extra_;
};

TEST_F(PrivateBus, ResumeSignalFromLogindOnlyAndOnlyOnWakeUp) {
  std::vector<SystemEvent> seen;
  // Declared after `seen`, so it is destroyed first and the handler cannot write to a dead vector.
  // It also unsubscribes before TearDown drops the connection.
  SystemEvents events(watcher_, nullptr, [&](SystemEvent e) { seen.push_back(e); });
  // Let the subscription's match rule reach the bus before anything is sent.
  g_dbus_connection_flush_sync(watcher_, nullptr, nullptr);
  spin([] { return false; }, 100ms);

  GDBusConnection* logind = peer("org.freedesktop.login1");
  // Has only its unique name, so the subscription's sender filter must keep its signals out
  // although path, interface and member all match.
  GDBusConnection* impostor = peer(nullptr);
  const char* path = "/org/freedesktop/login1";
  const char* iface = "org.freedesktop.login1.Manager";

  struct Case {
    const char* what;
    GDBusConnection* from;
    const char* path;
    const char* member;
    GVariant* args;
    bool counts;
  };
  // The argument variants are floating and used up by emit(), so each row can be sent only once.
  // The sleep and wrong-argument rows do match the subscription and must be stopped inside
  // on_signal: the first by its TRUE, the second by the type check for "(b)".
  const Case cases[] = {
      {"going to sleep", logind, path, "PrepareForSleep", g_variant_new("(b)", TRUE), false},
      {"impostor's wake-up", impostor, path, "PrepareForSleep", g_variant_new("(b)", FALSE), false},
      {"other signal", logind, path, "PrepareForShutdown", g_variant_new("(b)", FALSE), false},
      {"wrong arguments", logind, path, "PrepareForSleep", g_variant_new("(s)", "no"), false},
      {"wake-up", logind, path, "PrepareForSleep", g_variant_new("(b)", FALSE), true},
  };
  for (const auto& c : cases) {
    seen.clear();
    emit(c.from, c.path, iface, c.member, c.args);
    if (c.counts) {
      // An expected event ends the wait as soon as it arrives; that none comes can only be shown
      // by waiting the full time, hence the short fixed wait in the other branch.
      spin([&] { return !seen.empty(); }, 2s);
    } else {
      spin([] { return false; }, 200ms);
    }
    EXPECT_EQ(seen.size(), c.counts ? 1u : 0u) << c.what;
    if (c.counts && !seen.empty()) {
      EXPECT_EQ(seen.front(), SystemEvent::resumed) << c.what;
    }
  }
}

TEST(SystemEventsNetwork, BurstsFoldIntoOneAndOnlyARecoveredNetworkCounts) {
  struct Case {
    const char* what;
    std::vector<bool> changes;
    size_t expected;
  };
  // In the second row the first false marks the network as lost, and each later change restarts
  // the timer. When it fires the last value is true, so one event goes out and the mark is
  // cleared. The first row never sets the mark; the third ends on false, so its mark stays and
  // nothing is reported.
  const Case cases[] = {
      {"route changes while up", {true, true, true}, 0},
      {"lost and back in one burst", {false, true, true, false, true}, 1},
      {"lost and still down", {true, false}, 0},
  };
  for (const auto& c : cases) {
    std::vector<SystemEvent> seen;
    // With no monitor both network flags start false, so only the listed changes decide. The 50 ms
    // settle time is well above the 10 ms between changes, which keeps the timer from firing
    // inside a burst.
    SystemEvents events(
        nullptr, nullptr, [&](SystemEvent e) { seen.push_back(e); }, 50ms);
    for (bool available : c.changes) {
      events.network_changed(available);
      spin([] { return false; }, 10ms);  // a burst: well inside the settle time
    }
    // Several settle times long, so a wrong second event would show up as well.
    spin([] { return false; }, 300ms);
    EXPECT_EQ(seen.size(), c.expected) << c.what;
    for (auto e : seen) EXPECT_EQ(e, SystemEvent::network_changed) << c.what;
  }
}

}  // namespace
