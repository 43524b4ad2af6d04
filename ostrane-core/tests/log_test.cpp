// What reaches the user's terminal: every log line, whatever its message holds.

#include "ostrane_core/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// The program's own sink on standard output, plain (no colour codes of our own).
std::string logged_line(const std::string& message) {
  ::setenv("NO_COLOR", "1", 1);
  testing::internal::CaptureStdout();
  ostrane_core::logger("ostrane_test::log")->info("Received: {}", message);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

bool has_control_byte(const std::string& line) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {  // the line's own newline aside
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Server text with terminal escapes (clear the screen, retitle the window, a C1 control
// sequence introducer, an 8-bit one on its own) and line breaks that would forge lines.
TEST(Log, ControlCharactersInAMessageNeverReachTheTerminal) {
  const std::string line = logged_line(
      "\x1b[2J\x1b]0;owned\x07 bell \xc2\x9b"
      "31m \x9b"
      "1m\nFAKE INFO line\r\tend");
  EXPECT_FALSE(has_control_byte(line)) << line;
  EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;
  EXPECT_NE(line.find("ostrane_test::log: Received: \\u{1b}[2J\\u{1b}]0;owned\\u{7} bell "
                      "\\u{9b}31m \\x{9b}1m\\nFAKE INFO line\\r\\tend\n"),
            std::string::npos)
      << line;
}

TEST(Log, EscapesAndQuotes) {
  struct Case {
    const char* text;
    const char* escaped;
    const char* quoted;
  };
  const Case cases[] = {
      {"plain text", "plain text", "\"plain text\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"a\"b\\c", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\x1b[0m\x7f", "\\u{1b}[0m\\u{7f}", "\"\\u{1b}[0m\\u{7f}\""},
      {"bad \xff\xc3", "bad \\x{ff}\\x{c3}", "\"bad \\x{ff}\\x{c3}\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ostrane_core::escape_for_log(c.text), c.escaped) << c.text;
    EXPECT_EQ(ostrane_core::quoted_for_log(c.text), c.quoted) << c.text;
  }
}

}  // namespace
