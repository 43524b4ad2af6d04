#pragma once
// HTTP status codes as the user reads them, in errors and log lines of every connection.

#include <string>
#include <string_view>

namespace ostrane_gui {

// The standard reason phrase of a status code ("Not Found"); empty when unknown.
std::string_view reason_phrase(unsigned status);
// "404 Not Found"; the bare number for a code without a standard phrase.
std::string status_text(unsigned status);

}  // namespace ostrane_gui
