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

// The logger of one module, created on first use. Works before install_logger (tests):
// the loggers then write to standard output with the same layout.
std::shared_ptr<spdlog::logger> logger(std::string_view module_path);

}  // namespace ostrane_core
