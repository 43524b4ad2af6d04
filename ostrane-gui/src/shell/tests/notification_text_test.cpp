// A notification body never carries markup of the server's making, whatever the
// notification server does with markup.

#include "notification_text.hpp"

#include <gtest/gtest.h>

namespace {

using ostrane_gui::shell::notification_body_text;

TEST(NotificationText, MarkupCharactersBecomeInertLookAlikes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"AAPL HOD Break $1.25", "AAPL HOD Break $1.25"},
      {"AT&T", "AT\uFF06T"},
      {"<a href=\"https://x.example\">go</a>",
       "\u2039a href=\"https://x.example\"\u203Ago\u2039/a\u203A"},
      {"<img src=x>", "\u2039img src=x\u203A"},
      {"&lt;b&gt;", "\uFF06lt;b\uFF06gt;"},
      {"caf\u00e9 \u2191", "caf\u00e9 \u2191"},  // other UTF-8 passes untouched
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_body_text(c.in), c.out) << c.in;
}

}  // namespace
