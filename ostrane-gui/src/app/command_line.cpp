#include "app/command_line.hpp"

#include <charconv>
#include <cmath>

namespace ostrane_gui {

using ostrane_core::Error;

std::string usage_line(std::string_view program) {
  return "usage: " + std::string(program) + " [--record] [--replay FILE [--speed N]]";
}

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
      return args[++i];
    };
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
      out.speed = *speed;
      speed_given = true;
    } else {
      return Error{"unknown option " + args[i]};
    }
  }
  if (speed_given && !out.replay) return Error{"--speed goes with --replay"};
  if (out.record && out.replay) return Error{"--record and --replay do not go together"};
  return out;
}

}  // namespace ostrane_gui
