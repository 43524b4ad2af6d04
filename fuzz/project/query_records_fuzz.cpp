// Bodies of the server's HTTP answers: the alert history, the news lists and one
// article. Whatever reads must become page values that write as text (a dump throws on
// bytes that are not UTF-8), and the article must survive its own round trip.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_common.hpp"
#include "ostrane_core/formatter.hpp"
#include "ostrane_core/json_util.hpp"
#include "queries/queries_records.hpp"

using namespace ostrane_gui;
using ostrane_fuzz::fail;

namespace {

constexpr const char* kName = "query_records_fuzz";

// As the query commands read a body: the lenient parser, its failure a value.
std::optional<nlohmann::json> parse_body(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void check_history(const nlohmann::json& body, const ostrane_core::DateTime& now) {
  auto list = read_list<RecentAlertApiResponse>(body, read_recent_alert);
  if (!list) return;
  for (const auto& record : *list) {
    const auto row = to_alert_row(record, now);
    (void)ostrane_core::dump_json(ostrane_core::write_alert_row_ordered(row));
  }
}

void check_news(const nlohmann::json& body) {
  auto list = read_list<ApiNewsArticle>(body, read_api_news_article);
  if (!list) return;
  for (auto& article : *list)
    (void)ostrane_core::dump_json(to_json(to_news_article_message(std::move(article))));
}

void check_article(const nlohmann::json& body) {
  auto article = read_article_with_content(body);
  if (!article) {
    if (article.error().empty()) fail(kName, "a refusal without a reason");
    return;
  }
  const nlohmann::json written = to_json(*article);
  const std::string text = ostrane_core::dump_json(written);
  auto again = read_article_with_content(written);
  if (!again || !(*again == *article)) fail(kName, "article changed by a round trip", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size < 80) (void)parse_history_timestamp(text);
  auto body = parse_body(text);
  if (!body) return 0;
  // The answer must also be writable back out whole, as market-data answers are.
  (void)ostrane_core::dump_json(*body);
  const ostrane_core::DateTime now{};
  check_history(*body, now);
  check_news(*body);
  check_article(*body);
  // A list's elements one by one, as a record may be sent alone.
  if (body->is_array() && !body->empty()) check_article(body->front());
  return 0;
}
