#pragma once
// Reading command arguments. A missing required member or a value of the wrong type
// rejects the call before the command runs, with one fixed error form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrane_core/result.hpp"

namespace ostrane_gui {

// "invalid args `key` for command `name`: " + reason
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Describes a JSON value the way the reader's reasons name it ("string \"x\"", "null").
std::string describe_json(const nlohmann::json& value);

template <class T>
struct ArgTraits;

template <>
struct ArgTraits<std::string> {
  static constexpr const char* expected = "a string";
  static bool read(const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  }
};

template <>
struct ArgTraits<bool> {
  static constexpr const char* expected = "a boolean";
  static bool read(const nlohmann::json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  }
};

// Integers: JSON integers in range only (no fractions, no numbers written as 5.0).
bool read_i64(const nlohmann::json& v, std::int64_t& out);
bool read_u32(const nlohmann::json& v, std::uint32_t& out);

template <>
struct ArgTraits<std::int64_t> {
  static constexpr const char* expected = "an integer (i64)";
  static bool read(const nlohmann::json& v, std::int64_t& out) { return read_i64(v, out); }
};

template <>
struct ArgTraits<std::uint32_t> {
  static constexpr const char* expected = "an integer (u32)";
  static bool read(const nlohmann::json& v, std::uint32_t& out) { return read_u32(v, out); }
};

template <>
struct ArgTraits<std::vector<std::string>> {
  static constexpr const char* expected = "a sequence of strings";
  static bool read(const nlohmann::json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    out.clear();
    for (const auto& e : v) {
      if (!e.is_string()) return false;
      out.push_back(e.get<std::string>());
    }
    return true;
  }
};

// A required argument.
template <class T>
ostrane_core::Result<T> required_arg(const nlohmann::json& args, std::string_view key,
                                     std::string_view command) {
  if (!args.is_object() || !args.contains(key))
    return ostrane_core::Error{
        invalid_args(key, command, "missing field `" + std::string(key) + "`")};
  T out{};
  const auto& v = args.at(std::string(key));
  if (!ArgTraits<T>::read(v, out))
    return ostrane_core::Error{
        invalid_args(key, command,
                     "invalid type: " + describe_json(v) + ", expected " + ArgTraits<T>::expected)};
  return out;
}

// An optional argument: missing or null means absent.
template <class T>
ostrane_core::Result<std::optional<T>> optional_arg(const nlohmann::json& args,
                                                    std::string_view key,
                                                    std::string_view command) {
  if (!args.is_object() || !args.contains(key) || args.at(std::string(key)).is_null())
    return std::optional<T>{};
  T out{};
  const auto& v = args.at(std::string(key));
  if (!ArgTraits<T>::read(v, out))
    return ostrane_core::Error{
        invalid_args(key, command,
                     "invalid type: " + describe_json(v) + ", expected " + ArgTraits<T>::expected)};
  return std::optional<T>(std::move(out));
}

}  // namespace ostrane_gui
