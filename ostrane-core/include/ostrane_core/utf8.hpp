#pragma once
// The one UTF-8 reader of the program: validation, decoding and the error texts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrane_core {

// Length of the valid UTF-8 sequence at s[i], its scalar in `cp`; 0 when the bytes there
// are not one (overlong forms, surrogates and values above U+10FFFF are not).
std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t& cp);

// Why `bytes` is not UTF-8 ("invalid utf-8 sequence of 1 bytes from index 3",
// "incomplete utf-8 byte sequence from index 5"), or nothing when it is.
std::optional<std::string> utf8_error(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) {
  return !utf8_error(bytes);
}

}  // namespace ostrane_core
