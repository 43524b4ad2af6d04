/*
 * Encodes query values, takes the API key out of URLs and splits WebSocket URLs into the parts a
 * connection needs. redact_api_key compares decoded parameter names but copies what it keeps in
 * its original spelling. parse_ws_url cuts from the outside in: scheme, fragment, authority, then
 * host and port, and fills in the default port and path.
 */
#include "ostrane_core/url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace ostrane_core {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query names may be percent-encoded ("api%5Fkey" is the same parameter to the server).
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must be there and valid, else the percent sign is copied as it stands. In
    // "api%5Fkey" the digits give 5 * 16 + 15 = 95, the underscore.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Spelled out rather than std::isalnum: the page's toolkit sets the locale, and under an
  // 8-bit one bytes from 0x80 up count as letters.
  const auto unreserved = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
  };
  std::string out;
  // At worst each byte becomes three, so the string never has to grow.
  out.reserve(value.size() * 3);
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The high four bits come first: a space, 0x20, becomes "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// For "?a=1&api_key=k&b=2#f", kEmptyValue gives "?a=1&api_key=&b=2#f" and otherwise the parameter
// goes: "?a=1&b=2#f".
std::string redact_api_key(std::string_view url, KeyRedaction how) {
  const auto query_start = url.find('?');
  if (query_start == std::string_view::npos) return std::string(url);
  const auto fragment_start = url.find('#', query_start);
  const auto query_end = fragment_start == std::string_view::npos ? url.size() : fragment_start;

  std::vector<std::string_view> kept;
  std::size_t pos = query_start + 1;
  while (true) {
    auto amp = url.find('&', pos);
    // An ampersand after the query's end belongs to the fragment and must not split anything.
    if (amp == std::string_view::npos || amp > query_end) amp = query_end;
    const std::string_view param = url.substr(pos, amp - pos);
    const auto eq = param.find('=');
    if (percent_decode(param.substr(0, eq)) != "api_key") {
      kept.push_back(param);
    } else if (how == KeyRedaction::kEmptyValue) {
      // Keeps the equals sign when there is one; a bare name stays bare.
      kept.push_back(param.substr(0, eq == std::string_view::npos ? eq : eq + 1));
    }
    if (amp == query_end) break;
    pos = amp + 1;
  }

  std::string out(url.substr(0, query_start));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // The question mark is written with the first parameter kept, so it vanishes when none is
    // left.
    out.push_back(i == 0 ? '?' : '&');
    out.append(kept[i]);
  }
  out.append(url.substr(query_end));
  return out;
}

Result<WsEndpoint> parse_ws_url(std::string_view url) {
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f)
      return Error{"Invalid WebSocket URL: it contains a space or control character"};
  }
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return Error{"Invalid WebSocket URL: no scheme"};
  WsEndpoint ep;
  const std::string_view scheme = url.substr(0, scheme_end);
  if (iequals(scheme, "wss")) {
    ep.secure = true;
  } else if (!iequals(scheme, "ws")) {
    return Error{"Invalid WebSocket URL: unsupported scheme " + std::string(scheme)};
  }

  std::string_view rest = url.substr(scheme_end + 3);
  // The fragment goes first, so a slash or question mark inside it cannot be taken for the path.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path_and_query =
      authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // User information before the last @ is dropped and reaches neither host nor host_header.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }

  std::string_view host;
  std::string_view port;
  bool has_port = false;
  // An IPv6 address holds colons itself, so the port is looked for only after the closing bracket.
  // host loses the brackets, while host_header keeps them.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos)
      return Error{"Invalid WebSocket URL: unclosed IPv6 address"};
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error{"Invalid WebSocket URL: bad authority"};
      port = after.substr(1);
      has_port = true;
    }
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      has_port = true;
    }
  }
  if (host.empty()) return Error{"Invalid WebSocket URL: no host"};
  if (has_port && !port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end test refuses trailing text such as "80x", which from_chars alone would read as 80.
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
      return Error{"Invalid WebSocket URL: bad port " + std::string(port)};
    }
    ep.port = std::string(port);
  } else {
    ep.port = ep.secure ? "443" : "80";
  }
  ep.host = std::string(host);
  ep.host_header = std::string(authority);
  if (has_port && port.empty()) ep.host_header.pop_back();  // "host:" means the default port

  if (path_and_query.empty() || path_and_query.front() == '?') {
    ep.target = "/" + std::string(path_and_query);
  } else {
    ep.target = std::string(path_and_query);
  }
  return ep;
}

}  // namespace ostrane_core
