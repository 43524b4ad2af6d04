// Text messages of the pattern and news feeds. A message that reads must give the page
// a record that reads back unchanged when it is sent again.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_common.hpp"
#include "ostrane_core/json_util.hpp"
#include "side_feeds/side_records.hpp"

using namespace ostrane_gui;
using ostrane_fuzz::fail;

namespace {

constexpr const char* kName = "side_feed_fuzz";

bool finite(double v) {
  return std::isfinite(v);
}
bool finite(const std::optional<double>& v) {
  return !v || std::isfinite(*v);
}
bool all_finite(const PatternAlertMessage& p) {
  return finite(p.entry_price) && finite(p.stop_loss) && finite(p.target) && finite(p.confidence);
}
bool all_finite(const NewsArticleMessage&) {
  return true;
}

template <class Item, class Parse>
void check(std::string_view text, std::string_view kind, Parse parse) {
  auto message = parse(text);
  if (!message) {
    if (message.error().empty()) fail(kName, "a refusal without a reason", text);
    return;
  }
  auto* item = std::get_if<Item>(&*message);
  if (item == nullptr) return;
  // What the page is sent must be text: the dump throws on bytes that are not UTF-8.
  const std::string data = ostrane_core::dump_json(to_json(*item));
  const std::string again_text = R"({"type":")" + std::string(kind) + R"(","data":)" + data + "}";
  auto again = parse(again_text);
  if (!again) {
    if (all_finite(*item)) fail(kName, "written record does not read back", again_text);
    return;
  }
  auto* read = std::get_if<Item>(&*again);
  if (read == nullptr) fail(kName, "written record reads as another kind", again_text);
  if (!(*read == *item) && all_finite(*item)) fail(kName, "record changed by a round trip", data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check<PatternAlertMessage>(text, "Pattern", parse_pattern_server_message);
  check<NewsArticleMessage>(text, "Article", parse_news_server_message);
  return 0;
}
