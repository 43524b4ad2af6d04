#pragma once
// The alert server's tagged JSON messages, shared by the WebSocket and QUIC consumers.
// Pure reading: no I/O here.

#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ostrane_core/formatter.hpp"
#include "ostrane_core/result.hpp"

namespace ostrane_core {

struct ServerMessage {
  // "Alert": the row's members sit directly in "data".
  struct Alert {
    AlertRow row;
  };
  struct NewsContext {
    ostrane_core::NewsContext record;
  };
  // "Status": the server's statement of the session's state.
  struct Status {
    bool connected = false;
  };
  // "Ping": application-level keep-alive; answered with kPongText.
  struct Ping {};

  std::variant<Alert, NewsContext, Status, Ping> value;
};

// The one client text message: the answer to a "Ping" message (15 characters).
inline constexpr std::string_view kPongText = R"({"type":"Pong"})";

// Reads one message: an object with "type" and "data" in any order (other members
// ignored), or a two-element array [type, data]. Kind names are case-sensitive; "data"
// of a "Ping" may be missing or null. The error text says what did not read.
Result<ServerMessage> parse_server_message(std::string_view text);
// The same for a text followed in memory by kJsonPadding initialised bytes (see
// alert_reader.hpp): an alert is read in place.
Result<ServerMessage> parse_server_message_padded(std::string_view text);
Result<ServerMessage> read_server_message(const nlohmann::json& value);

}  // namespace ostrane_core
