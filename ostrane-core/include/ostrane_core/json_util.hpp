#pragma once
// JSON reading and writing shared by every record: strict parsing (duplicate members
// are errors), shortest number output, RFC 3339 date-times, checked integer reading.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "ostrane_core/result.hpp"

namespace ostrane_core {

// Parses JSON text; a member that occurs twice in any object is an error, as is any
// syntax error. Error texts name the problem and its position.
Result<nlohmann::json> parse_json_strict(std::string_view text);

// Compact JSON text (no spaces, no line breaks). Floating numbers are written in the
// shortest form that reads back to the same double; non-finite numbers as null.
// A floating number without a fraction keeps ".0" (5.0 is written 5.0) so that it reads
// back as a floating number. Strings are escaped as nlohmann does without ensure_ascii
// (UTF-8 kept, control characters escaped); invalid UTF-8 is replaced by U+FFFD.
std::string dump_json(const nlohmann::json& value);
// The same for an insertion-ordered value: members are written in the order they were
// added, which is how records keep their declared member order in text.
std::string dump_json_ordered(const nlohmann::ordered_json& value);
// (A template so that dump_json(0.5) or dump_json({...}) still means the plain json.)
template <class J>
requires std::same_as<J, nlohmann::ordered_json> std::string dump_json(const J& value) {
  return dump_json_ordered(value);
}

// The settings file layout: "{", one member per line indented by two spaces as
// "key": value, "}" on its own line, no newline at the end. Nested values are compact.
// An empty object is "{}"; a value that is not an object is written compact.
std::string dump_json_pretty(const nlohmann::json& value);
std::string dump_json_pretty_ordered(const nlohmann::ordered_json& value);
template <class J>
requires std::same_as<J, nlohmann::ordered_json> std::string dump_json_pretty(const J& value) {
  return dump_json_pretty_ordered(value);
}

// Pieces of compact JSON text, appended to `out` exactly as dump_json writes them: for
// writers that produce text straight from a record, without a value tree.
void append_json_string(std::string& out, std::string_view text);
void append_json_double(std::string& out, double value);  // null when not finite
void append_json_float32(std::string& out, float value);  // the float's shortest form
void append_json_int(std::string& out, std::int64_t value);
void append_json_uint(std::string& out, std::uint64_t value);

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

// RFC 3339: "2026-01-02T09:30:00.123-05:00" or "...Z". Fraction optional, one or more
// digits (digits beyond nanoseconds are dropped). "T"/"t" and "Z"/"z" are both accepted,
// a seconds value of 60 (leap second) counts as the first second of the next minute.
// Instants outside the range of nanosecond time points (years 1677 to 2262) are errors.
Result<DateTime> parse_rfc3339(std::string_view text);
// Writes the local time with its offset: fraction only when not zero (3, 6 or 9 digits,
// the fewest that are exact), "Z" for a zero offset, else "+hh:mm"/"-hh:mm".
std::string format_rfc3339(const DateTime& value);
void append_rfc3339(std::string& out, const DateTime& value);
// The same instant with offset zero.
DateTime to_utc(const DateTime& value);

// Checked reading of single JSON values. The error text says what was expected and what
// was found; callers prefix the member name.

// The kind of a JSON value as an error text uses it ("null", "string", "floating number").
std::string_view json_kind_name(const nlohmann::json& value);

// A JSON integer that fits T. A floating number is an error even when it has no
// fraction (5.0), as is any other kind.
template <class T>
Result<T> json_integer(const nlohmann::json& value) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  using L = std::numeric_limits<T>;
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(L::max())) return static_cast<T>(v);
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (v >= static_cast<std::int64_t>(L::min()) && v <= static_cast<std::int64_t>(L::max()))
        return static_cast<T>(v);
    } else {
      if (v >= 0 && static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(L::max()))
        return static_cast<T>(v);
    }
  } else {
    return Error{"invalid type: " + std::string(json_kind_name(value)) + ", expected an integer"};
  }
  return Error{"integer " + value.dump() + " out of range for " +
               (std::is_signed_v<T> ? "a signed " : "an unsigned ") +
               std::to_string(sizeof(T) * 8) + "-bit integer"};
}

// A JSON number (integer or floating) as a double; always finite.
Result<double> json_double(const nlohmann::json& value);
// A JSON number as a 32-bit float; values beyond the float's range become infinities,
// as a plain narrowing conversion would give.
Result<float> json_float32(const nlohmann::json& value);
// The same narrowing for a double already read.
float narrow_to_float32(double value);
// A JSON string.
Result<std::string> json_string(const nlohmann::json& value);
// A JSON boolean.
Result<bool> json_bool(const nlohmann::json& value);

}  // namespace ostrane_core
