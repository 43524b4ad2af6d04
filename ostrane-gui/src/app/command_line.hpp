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
  // --help, --version: print and exit; every other option is then ignored.
  bool help = false;
  bool version = false;
  // --record: record this session, whatever the settings say.
  bool record = false;
  // --replay FILE: play the recording into the window; no connection is made.
  std::optional<std::filesystem::path> replay;
  // --speed N: the replay at N times the recorded pace, clamped to the range a replay
  // can keep (ostrane_core::kMinReplaySpeed to kMaxReplaySpeed).
  double speed = 1.0;
  // Said once on stderr before the program starts: a speed that was clamped.
  std::optional<std::string> notice;
};

// "usage: ostrane [--record] [--replay FILE [--speed N]]"
std::string usage_line(std::string_view program);
// The usage line and what each option does: --help prints it.
std::string usage_text(std::string_view program);
// The program's name and version: --version prints it.
std::string version_text();

// The arguments after the program's name. The first --help or --version wins over
// anything after it. An unknown option, a missing or bad value, or
// options that do not go together give the reason. "--automation" (added by the
// WebDriver that starts test builds) is accepted and changes nothing.
ostrane_core::Result<CommandLine> parse_command_line(const std::vector<std::string>& args);

// A speed: a positive, finite decimal number ("20", "0.5", "1e1"); nothing otherwise.
std::optional<double> parse_speed(std::string_view text);

}  // namespace ostrane_gui
