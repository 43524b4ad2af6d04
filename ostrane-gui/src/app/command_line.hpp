#pragma once
// The program's command line: record this session, or replay a recording instead of
// connecting.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrane_core/result.hpp"

namespace ostrane_gui {

struct CommandLine {
  // --record: record this session, whatever the settings say.
  bool record = false;
  // --replay FILE: play the recording into the window; no connection is made.
  std::optional<std::filesystem::path> replay;
  // --speed N: the replay at N times the recorded pace; any positive number.
  double speed = 1.0;
};

// "usage: ostrane [--record] [--replay FILE [--speed N]]"
std::string usage_line(std::string_view program);

// The arguments after the program's name. An unknown option, a missing or bad value, or
// options that do not go together give the reason. "--automation" (added by the
// WebDriver that starts test builds) is accepted and changes nothing.
ostrane_core::Result<CommandLine> parse_command_line(const std::vector<std::string>& args);

// A speed: a positive, finite decimal number ("20", "0.5", "1e1"); nothing otherwise.
std::optional<double> parse_speed(std::string_view text);

}  // namespace ostrane_gui
