// The fast alert readers against the strict tree reader, on arbitrary text: whenever a
// fast reader gives a row, the tree reader must give the very same row from the same
// text; the message reader as a whole must agree with the tree on success and on the
// kind of message. The text is tried as a row, and inside an "Alert" message.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ostrane_core/alert_reader.hpp"
#include "ostrane_core/formatter.hpp"
#include "ostrane_core/json_util.hpp"
#include "ostrane_core/server_message.hpp"

using namespace ostrane_core;

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "readers disagree: %s: %.*s\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

void check_row(std::string_view text) {
  const auto fast = read_alert_row_fast(text);
  if (!fast) return;
  auto tree = parse_json_strict(text);
  if (!tree) fail("fast row from text the tree reader refuses", text);
  auto row = read_alert_row(*tree);
  if (!row) fail("fast row where the tree reader gives an error", text);
  if (!(*row == *fast)) fail("different rows", text);
}

void check_message(std::string_view text) {
  const auto fast = read_alert_message_fast(text);
  auto tree_value = parse_json_strict(text);
  std::optional<Result<ServerMessage>> tree;
  if (tree_value) tree.emplace(read_server_message(*tree_value));
  if (fast) {
    if (!tree || !*tree) fail("fast alert where the tree reader gives an error", text);
    const auto* alert = std::get_if<ServerMessage::Alert>(&(**tree).value);
    if (!alert) fail("fast alert where the tree reads another kind", text);
    if (!(alert->row == *fast)) fail("different rows in a message", text);
  }
  const auto whole = parse_server_message(text);
  const bool tree_ok = tree && *tree;
  if (whole.ok() != tree_ok) fail("the message reader and the tree disagree on success", text);
  if (whole.ok() && whole->value.index() != (**tree).value.index())
    fail("the message reader and the tree disagree on the kind", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_row(text);
  check_message(text);
  const std::string wrapped = R"({"type":"Alert","data":)" + std::string(text) + "}";
  check_message(wrapped);
  return 0;
}
