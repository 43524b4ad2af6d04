#pragma once
// Every server endpoint derives from one base URL: REST paths are appended to it, the
// WebSocket endpoints are derived with derive_ws_url, and the API key is added to a
// WebSocket URL only at connect time.

#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_record.hpp"

namespace ostrane_gui {

inline constexpr std::string_view kAlertsWsPath = "/api/ws/alerts";
inline constexpr std::string_view kPatternsWsPath = "/api/ws/patterns";
inline constexpr std::string_view kNewsWsPath = "/api/ws/news";

// "https://" + the default server host, no trailing slash.
std::string built_in_api_url();

// The settings' api_url when present (even when empty), else the built-in base URL.
std::string api_url_or_default(const RuntimeSettings& settings);

// "http://" -> "ws://", then "https://" -> "wss://" (case-sensitive, every occurrence),
// trailing slashes removed, then the path appended.
std::string derive_ws_url(std::string_view base, std::string_view path);

// Adds the key as the query parameter api_key (percent-encoded); the URL unchanged when
// the key is absent or empty. The result carries the key in clear: hand it only to the
// connection, log redact_url_for_log(url) instead.
std::string build_ws_url_with_auth(std::string_view url, const std::optional<std::string>& api_key);

// The URL without any api_key query parameter; for every log line that shows a URL.
std::string redact_url_for_log(std::string_view url);

}  // namespace ostrane_gui
