#pragma once
// The alert feed's hot path: an "Alert" message, or a row's JSON text, read straight into
// an AlertRow without a document tree.
//
// These readers take only what they can read with certainty: a well-formed text whose
// known members have their proper types, no member twice, nothing unusual in the members
// they skip. For anything else they decline (nothing), and the callers (the parse_
// functions) read the text with the strict tree reader, which gives the row or the
// reader's message with line and column. The result is the same either way; errors and
// rare shapes simply cost more.

#include <cstddef>
#include <optional>
#include <string_view>

#include "ostrane_core/formatter.hpp"

namespace ostrane_core {

// Initialised bytes the padded readers may read past the end of the text.
inline constexpr std::size_t kJsonPadding = 64;

// {"type":"Alert","data":{...}} in any member order, or ["Alert",{...}].
std::optional<AlertRow> read_alert_message_fast(std::string_view text);
// The same for a text followed in memory by at least kJsonPadding initialised bytes
// (a receive buffer's spare room): read in place, without a padded copy.
std::optional<AlertRow> read_alert_message_fast_padded(std::string_view text);
// A row's own JSON object.
std::optional<AlertRow> read_alert_row_fast(std::string_view text);

}  // namespace ostrane_core
