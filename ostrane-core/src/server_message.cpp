/*
 * Turns one JSON text from the server into a typed ServerMessage or an error that says what did
 * not fit. The parse functions try the fast alert reader first and fall back to a strict JSON
 * tree, from which read_server_message takes the type and data. read_content then checks the data
 * for that type and builds the message.
 */
#include "ostrane_core/server_message.hpp"

#include <string>

#include "ostrane_core/alert_reader.hpp"
#include "ostrane_core/json_util.hpp"

namespace ostrane_core {
namespace {

constexpr const char* kExpectedKinds = "expected one of `Alert`, `NewsContext`, `Status`, `Ping`";

// Used for error texts only. Integers, unsigned numbers and floats all fall to the default and
// share one name.
std::string type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "number";
  }
}

// A null pointer means the data member is absent, which is not the same as a JSON null: Ping
// accepts both, while the other kinds report an absent one as a missing field.
Result<ServerMessage> read_content(const std::string& kind, const nlohmann::json* data) {
  if (kind == "Ping") {
    if (data != nullptr && !data->is_null()) {
      return Error{"invalid type: " + type_name(*data) + ", expected no data for `Ping`"};
    }
    return ServerMessage{ServerMessage::Ping{}};
  }
  // Tested before the data, so an unknown kind without data is reported as unknown and not as
  // missing a field.
  if (kind != "Alert" && kind != "NewsContext" && kind != "Status") {
    return Error{"unknown variant `" + kind + "`, " + kExpectedKinds};
  }
  if (data == nullptr) return Error{"missing field `data`"};

  if (kind == "Alert") {
    auto row = read_alert_row(*data);
    if (!row) return Error{row.error()};
    return ServerMessage{ServerMessage::Alert{std::move(*row)}};
  }
  if (kind == "NewsContext") {
    auto record = read_news_context(*data);
    if (!record) return Error{record.error()};
    return ServerMessage{ServerMessage::NewsContext{std::move(*record)}};
  }
  // find on a value that is no object returns end(), so without this test a wrong type would be
  // reported as a missing field.
  if (!data->is_object()) {
    return Error{"invalid type: " + type_name(*data) + ", expected struct Status"};
  }
  const auto connected = data->find("connected");
  if (connected == data->end()) return Error{"missing field `connected`"};
  if (!connected->is_boolean()) {
    return Error{"invalid type: " + type_name(*connected) + ", expected a boolean"};
  }
  return ServerMessage{ServerMessage::Status{connected->get<bool>()}};
}

}  // namespace

Result<ServerMessage> read_server_message(const nlohmann::json& value) {
  const nlohmann::json* tag = nullptr;
  const nlohmann::json* data = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("type"); it != value.end()) tag = &*it;
    if (auto it = value.find("data"); it != value.end()) data = &*it;
    if (tag == nullptr) return Error{"missing field `type`"};
  } else if (value.is_array()) {
    // The short form is a pair, such as ["Status",{"connected":true}]. Its data is never absent,
    // so a Ping written this way needs null as its second element.
    if (value.size() != 2) {
      return Error{"invalid length " + std::to_string(value.size()) +
                   ", expected an array of type and data"};
    }
    tag = &value[0];
    data = &value[1];
  } else {
    return Error{"invalid type: " + type_name(value) + ", expected a tagged server message"};
  }
  // get_ref throws when the value is not a string, so the type must be settled here.
  if (!tag->is_string()) {
    return Error{"invalid type: " + type_name(*tag) + ", expected a message type string"};
  }
  return read_content(tag->get_ref<const std::string&>(), data);
}

namespace {

Result<ServerMessage> parse_tree(std::string_view text) {
  auto json = parse_json_strict(text);
  if (!json) return Error{json.error()};
  return read_server_message(*json);
}

}  // namespace

// Alerts, nearly every message, are read straight into a row; everything else (and any
// alert the fast reader declines) through the strict tree.
Result<ServerMessage> parse_server_message(std::string_view text) {
  // An empty result is not an error yet: the tree decides whether the text is valid, so the error
  // texts come from there.
  if (auto row = read_alert_message_fast(text))
    return ServerMessage{ServerMessage::Alert{std::move(*row)}};
  return parse_tree(text);
}

// The same two steps for a text that meets the needs of the padded reader. The fallback uses no
// padding.
Result<ServerMessage> parse_server_message_padded(std::string_view text) {
  if (auto row = read_alert_message_fast_padded(text))
    return ServerMessage{ServerMessage::Alert{std::move(*row)}};
  return parse_tree(text);
}

}  // namespace ostrane_core
