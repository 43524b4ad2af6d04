#pragma once
// JSON reading and writing shared by every record: strict parsing (duplicate members
// are errors), shortest number output, RFC 3339 date-times, checked integer reading.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ostrane_core/result.hpp"

namespace ostrane_core {

// Parses JSON text; a member that occurs twice in any object is an error, as is any
// syntax error. Error texts name the problem and its position.
Result<nlohmann::json> parse_json_strict(std::string_view text);

// Compact JSON text (no spaces, no line breaks). Floating numbers are written in the
// shortest form that reads back to the same double; non-finite numbers as null.
std::string dump_json(const nlohmann::json& value);

// The settings file layout: "{", one member per line indented by two spaces as
// "key": value, "}" on its own line, no newline at the end. Nested values are compact.
std::string dump_json_pretty(const nlohmann::json& value);

// A 32-bit float as a JSON value that dump_json writes in the float's own shortest form
// (0.3f is written 0.3); null when not finite.
nlohmann::json float32_json(float value);
// A double as a JSON value; null when not finite.
nlohmann::json float64_json(double value);

// A date-time with the UTC offset it was read with.
struct DateTime {
  std::chrono::sys_time<std::chrono::nanoseconds> utc;  // the instant
  std::chrono::minutes offset{0};                       // local = utc + offset
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// RFC 3339: "2026-01-02T09:30:00.123-05:00" or "...Z". Fraction optional, 1 to 9 digits.
Result<DateTime> parse_rfc3339(std::string_view text);
// Writes the local time with its offset: fraction only when not zero (3, 6 or 9 digits,
// the fewest that are exact), "Z" for a zero offset, else "+hh:mm"/"-hh:mm".
std::string format_rfc3339(const DateTime& value);
// The same instant with offset zero.
DateTime to_utc(const DateTime& value);

}  // namespace ostrane_core
