#pragma once
// One process-wide logger setup; one named logger per module ("ostrane_gui::settings").

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace ostrane_core {

// Installs the shared sink: "time LEVEL module: message" on standard output, INFO and
// above, coloured unless NO_COLOR is set to a non-empty value. Calling it twice throws.
void install_logger();

// True when NO_COLOR asks for plain output (set and not empty).
bool no_color_requested();

// Text as a log line shows it: control characters (C0, DEL and C1) and bytes that are
// not UTF-8 written as escapes ("\n", "\u{1b}", "\x{ff}"), so that nothing a server or
// the page sends can move the cursor, recolour or retitle the user's terminal. The
// program's sink applies it to every message.
std::string escape_for_log(std::string_view text);

// Text in double quotes, as the log shows paths and other values: quotes and backslashes
// escaped as well.
std::string quoted_for_log(std::string_view text);

// The logger of one module, created on first use. Works before install_logger (tests):
// the loggers then write to standard output with the same layout.
std::shared_ptr<spdlog::logger> logger(std::string_view module_path);

}  // namespace ostrane_core
