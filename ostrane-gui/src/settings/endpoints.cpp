/*
 * Turns the one base URL into the addresses the program connects to: the scheme is swapped and a
 * path appended first, the key is added as a query parameter last, and a redacted form serves the
 * log.
 */
#include "settings/endpoints.hpp"

#include "ostrane_core/url.hpp"

namespace ostrane_gui {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Resuming after the inserted text keeps the loop finite even when `to` contains `from`.
    pos += to.size();
  }
}

}  // namespace

std::string built_in_api_url() {
  return "https://" + default_server_host();
}

std::string api_url_or_default(const RuntimeSettings& settings) {
  return settings.api_url ? *settings.api_url : built_in_api_url();
}

std::string derive_ws_url(std::string_view base, std::string_view path) {
  std::string url(base);
  replace_all(url, "http://", "ws://");
  replace_all(url, "https://", "wss://");
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += path;
  return url;
}

std::string build_ws_url_with_auth(std::string_view url,
                                   const std::optional<std::string>& api_key) {
  std::string out(url);
  if (!api_key || api_key->empty()) return out;
  // A URL that already has a query, such as one ending in "?x=1", continues it with "&".
  out += url.find('?') != std::string_view::npos ? "&api_key=" : "?api_key=";
  out += ostrane_core::percent_encode(*api_key);
  return out;
}

std::string redact_url_for_log(std::string_view url) {
  return ostrane_core::redact_api_key(url, ostrane_core::KeyRedaction::kRemoved);
}

}  // namespace ostrane_gui
