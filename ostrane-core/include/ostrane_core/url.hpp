#pragma once
// WebSocket URL handling shared by the consumers: splitting a ws/wss URL into what the
// connection needs, and the key-free form of a URL for log lines.

#include <string>
#include <string_view>

#include "ostrane_core/result.hpp"

namespace ostrane_core {

// What a logged URL keeps of an `api_key` query parameter (its name compared after
// percent-decoding, so "api%5Fkey" counts too).
enum class KeyRedaction {
  kEmptyValue,  // "…?api_key=&x=1": shows that a key was sent, not what it is
  kRemoved,     // "…?x=1": the parameter is gone
};

// The URL with every `api_key` query parameter's value left out (or the parameter
// removed). Everything else, the fragment included, is returned unchanged. Used wherever
// a connection URL is logged.
std::string redact_api_key(std::string_view url, KeyRedaction how = KeyRedaction::kEmptyValue);

// Every byte other than the ASCII letters and digits, '-', '.', '_' and '~' as "%XX"
// (upper-case hex), the same under every locale: query values and path segments of every
// address the program builds (request paths and queries, the key on a WebSocket URL, the
// chart page).
std::string percent_encode(std::string_view value);

// What a WebSocket connection needs from its URL.
struct WsEndpoint {
  bool secure = false;      // wss (TLS) rather than ws
  std::string host;         // name or address, IPv6 without brackets
  std::string port;         // as written, else "80" (ws) or "443" (wss)
  std::string host_header;  // host and explicit port as written in the URL
  std::string target;       // path ("/" when empty) followed by "?query" when present
  friend bool operator==(const WsEndpoint&, const WsEndpoint&) = default;
};

// Accepts ws:// and wss:// (scheme case-insensitive). User information is dropped, the
// fragment ignored. Error texts never repeat the URL, which may carry the key.
Result<WsEndpoint> parse_ws_url(std::string_view url);

}  // namespace ostrane_core
