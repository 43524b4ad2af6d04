#pragma once
// The alert feed's records (an alert row and a news context), their enumerations, their
// one JSON reader/writer pair, and the count and money formatters.

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrane_core/json_util.hpp"
#include "ostrane_core/result.hpp"

namespace ostrane_core {

// The kind of alert, in declaration order (0 to 10).
enum class AlertType {
  HodBreak,
  LodBreak,
  VolumeAcceleration,
  TopReversal,
  BottomReversal,
  Squeeze,
  MicroSqueeze,
  OpenMomentum,
  FadeEntry,
  HodReversal,
  LodBounce,
};
inline constexpr AlertType kAllAlertTypes[] = {
    AlertType::HodBreak,     AlertType::LodBreak,       AlertType::VolumeAcceleration,
    AlertType::TopReversal,  AlertType::BottomReversal, AlertType::Squeeze,
    AlertType::MicroSqueeze, AlertType::OpenMomentum,   AlertType::FadeEntry,
    AlertType::HodReversal,  AlertType::LodBounce,
};

// JSON string ("hod_break"), code letter ('H') and display name ("HOD Break").
std::string_view to_string(AlertType type);
char alert_type_code(AlertType type);
std::string_view alert_type_display(AlertType type);
// Exactly the JSON strings, case-sensitive.
std::optional<AlertType> alert_type_from_string(std::string_view text);

// Quality grade; A is the highest. The order of the values is the order of the grades,
// so `tier <= QualityTier::B` means "B or better".
enum class QualityTier { A, B, C };
std::string_view to_string(QualityTier tier);
std::optional<QualityTier> quality_tier_from_string(std::string_view text);

enum class TradeRecommendation { Take, Caution, Pass };
std::string_view to_string(TradeRecommendation recommendation);
std::optional<TradeRecommendation> trade_recommendation_from_string(std::string_view text);

// One alert. Members in declaration order, which is also their order in JSON text.
struct AlertRow {
  DateTime timestamp;                     // offset kept as read
  std::optional<DateTime> bar_timestamp;  // offset kept as read
  std::string symbol;
  AlertType alert_type = AlertType::HodBreak;
  char32_t alert_type_code = U'H';  // one Unicode scalar value
  std::string alert_type_display;
  double price = 0;
  double move_amount = 0;
  double move_percent = 0;
  std::int64_t volume = 0;
  std::string volume_display;
  double volume_ratio = 0;
  QualityTier tier = QualityTier::C;
  std::string tier_display;
  std::string details;
  std::optional<std::string> country;
  std::optional<std::string> float_display;
  std::optional<std::int64_t> float_shares;
  std::optional<double> short_percent;
  std::optional<DateTime> reverse_split_date;  // always UTC (offset zero)
  std::optional<std::string> market_cap_display;
  std::optional<std::string> company_name;
  std::optional<std::string> sector;
  std::optional<std::string> industry;
  std::optional<std::string> data_source;
  TradeRecommendation recommendation = TradeRecommendation::Pass;
  double confidence_score = 0;
  std::optional<double> historical_win_rate;
  std::optional<std::int32_t> sample_size;
  std::vector<std::string> reasoning;
  std::vector<std::string> reversal_signals;
  std::vector<std::string> breaking_news_keywords;
  bool has_breaking_news = false;
  std::optional<float> news_sentiment;
  std::optional<std::string> latest_news_ts;
  std::optional<std::string> news_headline;
  std::optional<std::string> subscription_type;
  std::optional<std::uint32_t> break_count;
  std::optional<double> acceleration_ratio;
  std::optional<double> break_velocity;
  std::optional<double> move_from_close;
  std::optional<std::int64_t> session_volume;
  std::optional<std::string> session_volume_display;
  std::optional<double> vwap_distance_pct;

  friend bool operator==(const AlertRow&, const AlertRow&) = default;
};

struct NewsContextArticle {
  std::string provider;
  std::string article_id;
  std::string headline;
  DateTime article_time;  // always UTC
  std::vector<std::string> matched_keywords;

  friend bool operator==(const NewsContextArticle&, const NewsContextArticle&) = default;
};

// The server's statement that a symbol has breaking news.
struct NewsContext {
  std::string symbol;
  DateTime timestamp;  // always UTC
  bool has_breaking_news = false;
  std::vector<NewsContextArticle> articles;
  std::uint32_t lookback_minutes = 0;
  std::vector<std::string> keywords;
  std::optional<float> news_sentiment;

  friend bool operator==(const NewsContext&, const NewsContext&) = default;
};

// Reading from a JSON value: members in any order, unknown members ignored, a missing
// required member or a wrong type is an error naming the member. A value cannot carry
// duplicate members; use the parse_ functions to read text, where a duplicate is an error.
Result<AlertRow> read_alert_row(const nlohmann::json& object);
Result<NewsContext> read_news_context(const nlohmann::json& object);
Result<AlertRow> parse_alert_row(std::string_view text);
Result<NewsContext> parse_news_context(std::string_view text);

// Writing: one writer per record, members in declared order. The text forms write compact
// JSON straight from the record (events, the cache, the page); the value forms give the
// same members as a tree: nlohmann::json sorts them by name, so it is for looking at
// members only, never for text; the _ordered forms keep the declared order.
void append_alert_row(std::string& out, const AlertRow& row);
std::string alert_row_text(const AlertRow& row);
void append_news_context(std::string& out, const NewsContext& context);
std::string news_context_text(const NewsContext& context);
nlohmann::json write_alert_row(const AlertRow& row);
nlohmann::json write_news_context(const NewsContext& context);
nlohmann::ordered_json write_alert_row_ordered(const AlertRow& row);
nlohmann::ordered_json write_news_context_ordered(const NewsContext& context);

// What makes two rows the same alert: the symbol, the type code and the instant of
// `timestamp`, whatever offset or number of fraction digits it was written with. The
// store, the cache and the recovery of missed alerts all use this one rule.
struct AlertIdentity {
  std::string symbol;
  char32_t code = U'H';
  std::chrono::sys_time<std::chrono::nanoseconds> instant;
  friend bool operator==(const AlertIdentity&, const AlertIdentity&) = default;
  friend auto operator<=>(const AlertIdentity&, const AlertIdentity&) = default;
};
AlertIdentity alert_identity(const AlertRow& row);
bool same_alert(const AlertRow& a, const AlertRow& b);
struct AlertIdentityHash {
  std::size_t operator()(const AlertIdentity& id) const noexcept;
};

// Share counts: 3,200,000,000 -> "3.2B", 12,345,678 -> "12.3M", 45,600 -> "46K", 999 -> "999".
std::string format_float(std::int64_t shares);
// Volumes: as format_float without the billions step (2,500,000,000 -> "2500.0M").
std::string format_volume(std::int64_t volume);
// Money: 2.5e9 -> "$2.5B", 2.5e8 -> "$250M", 999.2 -> "$999", NaN -> "$NaN".
std::string format_market_cap(double value);

}  // namespace ostrane_core
