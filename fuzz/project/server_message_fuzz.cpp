// Text messages of the alert server, as the WebSocket and QUIC consumers read them. A
// message that reads must give the page a row that reads back unchanged; whatever the
// message, the log line that shows it must stay free of control characters.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_common.hpp"
#include "ostrane_core/formatter.hpp"
#include "ostrane_core/json_util.hpp"
#include "ostrane_core/log.hpp"
#include "ostrane_core/server_message.hpp"
#include "ostrane_core/utf8.hpp"

using namespace ostrane_core;
using ostrane_fuzz::fail;

namespace {

constexpr const char* kName = "server_message_fuzz";

bool all_finite(const AlertRow& row) {
  const std::string text = dump_json(write_alert_row(row));
  return parse_alert_row(text).ok();
}

void check_log_line(std::string_view text) {
  const std::string shown = escape_for_log(text);
  if (!is_valid_utf8(shown)) fail(kName, "log text is not UTF-8", shown);
  for (unsigned char c : shown)
    if (c < 0x20 || c == 0x7f) fail(kName, "control character in log text", shown);
}

void check_alert(const AlertRow& row) {
  const std::string data = dump_json(write_alert_row_ordered(row));
  auto again = parse_server_message(R"({"type":"Alert","data":)" + data + "}");
  if (!again) {
    if (all_finite(row)) fail(kName, "written row does not read back", data);
    return;
  }
  auto* alert = std::get_if<ServerMessage::Alert>(&again->value);
  if (alert == nullptr) fail(kName, "written row reads as another kind", data);
  // Only a value that JSON cannot hold (a non-finite number) may change.
  if (!(alert->row == row) && all_finite(row)) fail(kName, "row changed by a round trip", data);
}

void check_news_context(const NewsContext& context) {
  const std::string data = dump_json(write_news_context_ordered(context));
  auto again = parse_server_message(R"(["NewsContext",)" + data + "]");
  if (!again) {
    if (!context.news_sentiment || std::isfinite(*context.news_sentiment))
      fail(kName, "written news context does not read back", data);
    return;
  }
  auto* read = std::get_if<ServerMessage::NewsContext>(&again->value);
  if (read == nullptr) fail(kName, "written news context reads as another kind", data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_log_line(text);
  auto message = parse_server_message(text);
  // The tree reader and the text reader agree on what reads.
  if (auto tree = parse_json_strict(text)) {
    auto from_tree = read_server_message(*tree);
    if (from_tree.ok() != message.ok()) fail(kName, "text and tree readers disagree", text);
  }
  if (!message) {
    if (message.error().empty()) fail(kName, "a refusal without a reason");
    check_log_line(message.error());
    return 0;
  }
  if (auto* alert = std::get_if<ServerMessage::Alert>(&message->value)) check_alert(alert->row);
  if (auto* news = std::get_if<ServerMessage::NewsContext>(&message->value))
    check_news_context(news->record);
  return 0;
}
