#pragma once

// Moments when the feeds' connections are probably dead although they look open: the
// system has just resumed from sleep, or the network has changed under them. Waiting for
// keep-alive to notice takes a minute or more, so the application reconnects at once.
//
// Runs on the GLib main context (the GTK thread); the handler is called there.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>

namespace ostrane_gui::shell {

enum class SystemEvent { resumed, network_changed };

const char* describe(SystemEvent event);

class SystemEvents {
 public:
  using Handler = std::function<void(SystemEvent)>;

  // Watches `system_bus` for logind's resume signal (null: resume is not watched) and
  // `monitor` for the network coming back after it was lost (null: not watched). Network
  // changes come in bursts (one per route or address); they are folded into one after
  // `settle`.
  SystemEvents(GDBusConnection* system_bus, GNetworkMonitor* monitor, Handler handler,
               std::chrono::milliseconds settle = std::chrono::seconds(2));
  ~SystemEvents();
  SystemEvents(const SystemEvents&) = delete;
  SystemEvents& operator=(const SystemEvents&) = delete;

  // What the monitor's "network-changed" signal calls; public so tests can raise it.
  void network_changed(bool available);

 private:
  static void on_signal(GDBusConnection*, const char* sender, const char* path, const char* iface,
                        const char* signal, GVariant* params, gpointer self);
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);
  static gboolean on_settled(gpointer self);

  GDBusConnection* bus_ = nullptr;
  GNetworkMonitor* monitor_ = nullptr;
  Handler handler_;
  std::chrono::milliseconds settle_;
  guint subscription_ = 0;
  gulong network_handler_ = 0;
  guint settle_source_ = 0;
  bool network_available_ = false;
  bool network_lost_ = false;
};

// The desktop's own sources: the system bus (when there is one) and GLib's default
// network monitor. Never blocks on a missing bus.
std::unique_ptr<SystemEvents> watch_system_events(SystemEvents::Handler handler);

}  // namespace ostrane_gui::shell
