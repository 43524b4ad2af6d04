/*
 * Turns the program's arguments into a CommandLine or the reason they are refused, and builds the
 * usage and version texts. The parser goes through the arguments once, from left to right, and
 * splits "--option=value" before it matches the name. Rules between options are checked after the
 * loop, so their order on the command line does not matter.
 */
#include "app/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "ostrane_core/recording.hpp"
#include "shared/version.hpp"

namespace ostrane_gui {

using ostrane_core::Error;

std::string usage_line(std::string_view program) {
  return "usage: " + std::string(program) + " [--record] [--replay FILE [--speed N]]";
}

std::string usage_text(std::string_view program) {
  return usage_line(program) +
         "\n"
         "Shows live trading alerts from the configured alert server.\n"
         "\n"
         "  --record         record this session's feeds to a file\n"
         "  --replay FILE    play a session recording instead of connecting\n"
         "  --speed N        replay at N times the recorded pace (0.01 to 1000)\n"
         "  --help           show this help and exit\n"
         "  --version        show the name and version and exit\n";
}

std::string version_text() {
  return std::string(kProductName) + " " + kVersion + "\n";
}

// The whole text must be a number: "20x" stops at the x and is refused. from_chars also accepts
// "inf" and "nan", hence the finite check, while "1e999" fails as out of range.
std::optional<double> parse_speed(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

ostrane_core::Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  CommandLine out;
  bool speed_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inline_value;
    if (arg.starts_with("--")) {
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        inline_value = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    // The option's value: after "=" or the next argument.
    const auto value = [&]() -> ostrane_core::Result<std::string> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return Error{"option " + arg + " needs a value"};
      // Takes the next argument whatever it looks like and moves the loop past it: "--replay
      // --speed 2" makes "--speed" the file, then fails on "2" as an unknown option.
      return args[++i];
    };
    if ((arg == "--help" || arg == "-h") && !inline_value) {
      // Returning here also skips the checks after the loop, so "--speed 2 --help" shows the help.
      out.help = true;
      return out;
    }
    if (arg == "--version" && !inline_value) {
      out.version = true;
      return out;
    }
    if (arg == "--record" && !inline_value) {
      out.record = true;
    } else if (arg == "--automation" && !inline_value) {
    } else if (arg == "--replay") {
      auto file = value();
      if (!file) return Error{file.error()};
      if (file->empty()) return Error{"option --replay needs a file"};
      out.replay = std::filesystem::path(*file);
    } else if (arg == "--speed") {
      auto text = value();
      if (!text) return Error{text.error()};
      auto speed = parse_speed(*text);
      if (!speed) return Error{"--speed must be a positive number, not \"" + *text + "\""};
      // Slower than this, a message's time no longer fits the timer; faster, the replay
      // is a flood that no page follows.
      out.speed = std::clamp(*speed, ostrane_core::kMinReplaySpeed, ostrane_core::kMaxReplaySpeed);
      // The last --speed wins: after "--speed 5000 --speed 2" the speed is 2 and the notice about
      // 5000 is gone.
      out.notice.reset();
      if (out.speed != *speed)
        out.notice = "--speed " + *text + " is out of range; replaying at " +
                     (out.speed == ostrane_core::kMaxReplaySpeed ? "1000" : "0.01") + " times";
      // Needed because "--speed 1" leaves the same value as the default.
      speed_given = true;
    } else {
      // Uses args[i], not the shortened arg, so "--record=yes", which no branch accepts, is
      // reported as typed.
      return Error{"unknown option " + args[i]};
    }
  }
  if (speed_given && !out.replay) return Error{"--speed goes with --replay"};
  if (out.record && out.replay) return Error{"--record and --replay do not go together"};
  return out;
}

}  // namespace ostrane_gui
