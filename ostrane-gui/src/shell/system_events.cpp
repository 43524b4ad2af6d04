#include "system_events.hpp"

#include <utility>

namespace ostrane_gui::shell {

namespace {
// Only logind itself may tell us the system resumed: the bus checks the sender's name.
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
}  // namespace

const char* describe(SystemEvent event) {
  return event == SystemEvent::resumed ? "System resumed from sleep" : "Network is back";
}

SystemEvents::SystemEvents(GDBusConnection* system_bus, GNetworkMonitor* monitor, Handler handler,
                           std::chrono::milliseconds settle)
    : handler_(std::move(handler)), settle_(settle) {
  if (system_bus) {
    bus_ = G_DBUS_CONNECTION(g_object_ref(system_bus));
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kLogindName, kLogindManager, "PrepareForSleep", kLogindPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &SystemEvents::on_signal, this, nullptr);
  }
  if (monitor) {
    monitor_ = G_NETWORK_MONITOR(g_object_ref(monitor));
    network_available_ = g_network_monitor_get_network_available(monitor_);
    network_lost_ = !network_available_;
    network_handler_ = g_signal_connect(monitor_, "network-changed",
                                        G_CALLBACK(&SystemEvents::on_network_changed), this);
  }
}

SystemEvents::~SystemEvents() {
  if (settle_source_) g_source_remove(settle_source_);
  if (monitor_) {
    g_signal_handler_disconnect(monitor_, network_handler_);
    g_object_unref(monitor_);
  }
  if (bus_) {
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
}

void SystemEvents::on_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant* params, gpointer self) {
  // PrepareForSleep(true) announces the sleep, (false) the wake-up.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = TRUE;
  g_variant_get(params, "(b)", &going_to_sleep);
  if (!going_to_sleep) static_cast<SystemEvents*>(self)->handler_(SystemEvent::resumed);
}

void SystemEvents::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
  static_cast<SystemEvents*>(self)->network_changed(available);
}

void SystemEvents::network_changed(bool available) {
  network_available_ = available;
  if (!available) network_lost_ = true;
  // Restart the wait on every change, so a burst ends in one event once it is over.
  if (settle_source_) g_source_remove(settle_source_);
  settle_source_ =
      g_timeout_add(static_cast<guint>(settle_.count()), &SystemEvents::on_settled, this);
}

gboolean SystemEvents::on_settled(gpointer self) {
  auto* me = static_cast<SystemEvents*>(self);
  me->settle_source_ = 0;
  // Only a network that was lost and is back means dead connections. Route changes while
  // it stays up are frequent (containers, VPNs) and keep-alive covers them; without a
  // network a reconnect would only fail, and the feeds retry on their own meanwhile.
  if (me->network_available_ && me->network_lost_) {
    me->network_lost_ = false;
    me->handler_(SystemEvent::network_changed);
  }
  return G_SOURCE_REMOVE;
}

std::unique_ptr<SystemEvents> watch_system_events(SystemEvents::Handler handler) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (error) g_error_free(error);  // no system bus: resume is simply not watched
  auto events =
      std::make_unique<SystemEvents>(bus, g_network_monitor_get_default(), std::move(handler));
  if (bus) g_object_unref(bus);
  return events;
}

}  // namespace ostrane_gui::shell
