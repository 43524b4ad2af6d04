#pragma once
// GLib, GTK, WebKit and libsecret log through GLib; their records go to our logger.

#include <spdlog/common.h>

#include <glib.h>

namespace ostrane_gui::shell {

// Installs GLib's log writer once per process (later calls do nothing). Records go to
// the logger "ostrane_gui::glib" as "<domain>: <message>".
void forward_glib_logs();

// GLib's level of a record mapped onto the logger's level.
spdlog::level::level_enum spdlog_level_of(GLogLevelFlags flags);

}  // namespace ostrane_gui::shell
