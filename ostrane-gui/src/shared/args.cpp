/*
 * Turns JSON argument values into checked integers and builds the texts for rejected calls. The
 * argument templates in args.hpp read a value through these readers and, on failure, join
 * describe_json and invalid_args into one error message.
 */
#include "shared/args.hpp"

#include <limits>

#include "ostrane_core/json_util.hpp"

namespace ostrane_gui {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

// Scalars are named with their value and containers by kind alone, so an array of any size yields
// just "sequence".
std::string describe_json(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + ostrane_core::dump_json(v) + "`";
    case nlohmann::json::value_t::string:
      return "string " + v.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// nlohmann's is_number_integer is also true for unsigned values, so the unsigned case comes first:
// 9223372036854775808 is refused here instead of wrapping negative. On failure out is left
// untouched.
bool read_i64(const nlohmann::json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return true;
  }
  return false;
}

// Going through the 64-bit reader lets both bounds be tested before narrowing: 4294967295 passes,
// 4294967296 and -1 fail.
bool read_u32(const nlohmann::json& v, std::uint32_t& out) {
  std::int64_t i = 0;
  if (!read_i64(v, i) || i < 0 || i > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(i);
  return true;
}

}  // namespace ostrane_gui
