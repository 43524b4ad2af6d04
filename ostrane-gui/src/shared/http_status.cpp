/*
 * Turns numeric HTTP status codes into readable text using Beast's table, with status_text
 * building on reason_phrase.
 */
#include "shared/http_status.hpp"

#include <ostream>

#include <boost/beast/http/status.hpp>

namespace ostrane_gui {

namespace http = boost::beast::http;

std::string_view reason_phrase(unsigned status) {
  const auto s = http::int_to_status(status);
  if (s == http::status::unknown) return {};
  auto r = http::obsolete_reason(s);
  return {r.data(), r.size()};
}

// A code Beast does not know gets no trailing space: 599 gives "599".
std::string status_text(unsigned status) {
  std::string out = std::to_string(status);
  if (auto r = reason_phrase(status); !r.empty()) {
    out += ' ';
    out += r;
  }
  return out;
}

}  // namespace ostrane_gui
