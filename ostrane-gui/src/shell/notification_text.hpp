#pragma once
// Text for a desktop notification's body. Notification servers that offer body markup
// read the body as markup: a server-supplied value such as "<a href=…>" or "AT&T" would
// become a link or break the body. The three characters that start markup are swapped
// for look-alikes, so the text reads the same and stays inert under any server.

#include <string>
#include <string_view>

namespace ostrane_gui::shell {

inline std::string notification_body_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\u2039";
        break;  // single left-pointing angle quotation mark
      case '>':
        out += "\u203A";
        break;  // single right-pointing angle quotation mark
      case '&':
        out += "\uFF06";
        break;  // fullwidth ampersand
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace ostrane_gui::shell
