#pragma once
// What every target shares: a failed property ends the run with the text that broke it.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ostrane_fuzz {

[[noreturn]] inline void fail(const char* target, const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s: %s: %.*s\n", target, what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace ostrane_fuzz
