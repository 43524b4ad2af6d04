#include "ostrane_core/utf8.hpp"

namespace ostrane_core {

namespace {

// One sequence at s[i]: its length and scalar when valid; otherwise how many of its bytes
// fit before it breaks (at least 1), or that the text ends inside it.
struct Step {
  std::size_t length = 0;
  char32_t cp = 0;
  std::size_t bad = 0;
  bool incomplete = false;
};

Step step(std::string_view text, std::size_t i) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char c = s[i];
  if (c < 0x80) return {1, c};
  std::size_t width = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xbf;
  char32_t cp = 0;
  if (c >= 0xc2 && c <= 0xdf) {
    width = 2;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    width = 3;
    cp = c & 0x0f;
    if (c == 0xe0) lo = 0xa0;  // no overlong forms
    if (c == 0xed) hi = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    width = 4;
    cp = c & 0x07;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
  } else {
    return {0, 0, 1};
  }
  for (std::size_t good = 1; good < width; ++good) {
    if (i + good >= n) return {0, 0, good, true};
    const unsigned char next = s[i + good];
    const unsigned char min = good == 1 ? lo : 0x80;
    const unsigned char max = good == 1 ? hi : 0xbf;
    if (next < min || next > max) return {0, 0, good};
    cp = (cp << 6) | (next & 0x3f);
  }
  return {width, cp};
}

}  // namespace

std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t& cp) {
  const Step st = step(s, i);
  if (st.length) cp = st.cp;
  return st.length;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Step st = step(bytes, i);
    if (st.incomplete) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    if (!st.length) {
      return "invalid utf-8 sequence of " + std::to_string(st.bad) + " bytes from index " +
             std::to_string(i);
    }
    i += st.length;
  }
  return std::nullopt;
}

}  // namespace ostrane_core
