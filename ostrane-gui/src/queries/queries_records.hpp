#pragma once
// Records of the server's HTTP interface and their conversion into the records the page
// knows (AlertRow, NewsArticleMessage). Pure: no I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrane_core/formatter.hpp"
#include "ostrane_core/json_util.hpp"
#include "ostrane_core/result.hpp"
#include "side_feeds/side_records.hpp"

namespace ostrane_gui {

// One record of the alert-history endpoint.
struct RecentAlertApiResponse {
  std::string alert_id;
  std::string symbol;
  std::string alert_type;
  std::string timestamp;
  double price = 0;
  std::int64_t volume = 0;
  double volume_ratio = 0;
  double percent_move = 0;
  std::optional<std::int64_t> float_shares;
  std::optional<double> market_cap;
  std::optional<std::string> sector;
  std::optional<std::string> industry;
  std::optional<std::string> country;
  std::string quality_tier;
  std::optional<std::string> recommendation;
  std::optional<double> confidence;
  std::optional<std::string> company_name;
  std::optional<std::string> data_source;
  std::optional<double> vwap_distance_pct;
  std::optional<std::uint32_t> break_count;
  std::optional<std::string> session;
};

ostrane_core::Result<RecentAlertApiResponse> read_recent_alert(const nlohmann::json& value);

// A history timestamp: RFC 3339 ("T", "t" or a space between date and time), else
// "YYYY-MM-DD HH:MM:SS" with an optional six-digit fraction taken as UTC. In UTC.
std::optional<ostrane_core::DateTime> parse_history_timestamp(std::string_view text);

// The row the live feed would have produced for this record. `now` stands in for a
// timestamp that does not read.
ostrane_core::AlertRow to_alert_row(const RecentAlertApiResponse& record,
                                    const ostrane_core::DateTime& now);

// One article as the news list endpoints send it.
struct ApiNewsArticle {
  std::string article_id;
  std::string source;
  std::vector<std::string> symbols;
  std::string headline;
  std::string summary;  // absent means empty
  std::string url;      // absent means empty
  std::string author;   // absent means empty
  std::string timestamp;
  std::optional<bool> has_content;  // "_has_content"
};

ostrane_core::Result<ApiNewsArticle> read_api_news_article(const nlohmann::json& value);

// Same shape as a live article: empty texts become null, created_at is null.
NewsArticleMessage to_news_article_message(ApiNewsArticle article);

// The article-detail document; every member required, none may be null.
struct ArticleWithContent {
  std::string article_id;
  std::string source;
  std::vector<std::string> symbols;
  std::string headline;
  std::string summary;
  std::string content;  // HTML, passed through unchanged
  std::string url;
  std::string author;
  std::string timestamp;
  bool has_content = false;
  friend bool operator==(const ArticleWithContent&, const ArticleWithContent&) = default;
};

ostrane_core::Result<ArticleWithContent> read_article_with_content(const nlohmann::json& value);
nlohmann::ordered_json to_json(const ArticleWithContent& article);  // declared order

// A JSON array whose every element reads as a record; the first failure fails all.
template <class T, class Read>
ostrane_core::Result<std::vector<T>> read_list(const nlohmann::json& value, Read read) {
  if (!value.is_array())
    return ostrane_core::Error{"invalid type: " + std::string(ostrane_core::json_kind_name(value)) +
                               ", expected a list"};
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto r = read(value[i]);
    if (!r) return ostrane_core::Error{"element " + std::to_string(i) + ": " + r.error()};
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace ostrane_gui
