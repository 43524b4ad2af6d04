/*
 * Reads the server's JSON for alerts, news and articles into plain records and converts these for
 * the rest of the program. Each reader makes sure it has an object, takes the fields through one
 * FieldReader and asks for an error at the end. Alert records go on to to_alert_row, which puts
 * fallbacks where a value is missing or unknown; news records go to to_news_article_message, which
 * turns empty texts into absent ones. An article with content goes straight back to JSON.
 */
#include "queries/queries_records.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <date/date.h>

namespace ostrane_gui {

using nlohmann::json;
using ostrane_core::AlertRow;
using ostrane_core::AlertType;
using ostrane_core::DateTime;
using ostrane_core::Error;
using ostrane_core::QualityTier;
using ostrane_core::Result;
using ostrane_core::TradeRecommendation;

// Reading goes on after a bad field, and only error() after the last one tells whether the record
// may be used. A new field therefore has to be read before that check.
Result<RecentAlertApiResponse> read_recent_alert(const json& value) {
  if (auto e = expect_object(value)) return Error{*e};
  FieldReader r(value);
  RecentAlertApiResponse a;
  a.alert_id = r.required_string("alert_id");
  a.symbol = r.required_string("symbol");
  a.alert_type = r.required_string("alert_type");
  a.timestamp = r.required_string("timestamp");
  a.price = r.required_double("price");
  a.volume = r.required_integer<std::int64_t>("volume");
  a.volume_ratio = r.required_double("volume_ratio");
  a.percent_move = r.required_double("percent_move");
  a.float_shares = r.optional_integer<std::int64_t>("float_shares");
  a.market_cap = r.optional_double("market_cap");
  a.sector = r.optional_string("sector");
  a.industry = r.optional_string("industry");
  a.country = r.optional_string("country");
  a.quality_tier = r.required_string("quality_tier");
  a.recommendation = r.optional_string("recommendation");
  a.confidence = r.optional_double("confidence");
  a.company_name = r.optional_string("company_name");
  a.data_source = r.optional_string("data_source");
  a.vwap_distance_pct = r.optional_double("vwap_distance_pct");
  a.break_count = r.optional_integer<std::uint32_t>("break_count");
  a.session = r.optional_string("session");
  if (r.error()) return Error{*r.error()};
  return a;
}

namespace {

// Empty text is no number. The cast is needed because isdigit is undefined for the negative values
// that bytes above 127 become where char is signed.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

// Expects text that digits has accepted and checks nothing itself. "045" runs through 0, 4 and 45;
// the longest use here is six digits, which fits an int.
int number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// "YYYY-MM-DD HH:MM:SS" with an optional "." and exactly six digits, no offset.
std::optional<DateTime> parse_naive(std::string_view t) {
  // Has to come first, because the fixed positions below are read without bounds checks of their
  // own: 19 is date, space and time, 26 adds the dot and six digits.
  if (t.size() != 19 && t.size() != 26) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  if (!digits(t.substr(0, 4)) || !digits(t.substr(5, 2)) || !digits(t.substr(8, 2)) ||
      !digits(t.substr(11, 2)) || !digits(t.substr(14, 2)) || !digits(t.substr(17, 2)))
    return std::nullopt;
  int micros = 0;
  if (t.size() == 26) {
    if (t[19] != '.' || !digits(t.substr(20, 6))) return std::nullopt;
    micros = number(t.substr(20, 6));
  }
  const date::year_month_day ymd{date::year{number(t.substr(0, 4))},
                                 date::month{static_cast<unsigned>(number(t.substr(5, 2)))},
                                 date::day{static_cast<unsigned>(number(t.substr(8, 2)))}};
  const int h = number(t.substr(11, 2));
  const int m = number(t.substr(14, 2));
  const int s = number(t.substr(17, 2));
  // ok() refuses days the calendar lacks, such as 30 February. A leap second written as 60 is
  // refused too.
  if (!ymd.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  DateTime out;
  out.utc = date::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{m} +
            std::chrono::seconds{s} + std::chrono::microseconds{micros};
  out.offset = std::chrono::minutes{0};
  return out;
}

}  // namespace

// The form with an offset is tried first, with a space after the date turned into "T", and
// converted to UTC. parse_naive gets the untouched text, since it insists on that space, and takes
// the time as UTC. When neither fits, the caller decides what that means.
std::optional<DateTime> parse_history_timestamp(std::string_view text) {
  std::string rfc(text);
  if (rfc.size() > 10 && rfc[10] == ' ') rfc[10] = 'T';
  if (auto parsed = ostrane_core::parse_rfc3339(rfc)) return ostrane_core::to_utc(*parsed);
  return parse_naive(text);
}

AlertRow to_alert_row(const RecentAlertApiResponse& a, const DateTime& now) {
  AlertRow row;
  // Unknown codes fall back to the first type.
  const AlertType type =
      ostrane_core::alert_type_from_string(a.alert_type).value_or(AlertType::HodBreak);

  // Case does not matter here: "b" counts as B. Whatever is neither A nor B, empty text included,
  // becomes C.
  std::string tier_text = a.quality_tier;
  for (auto& c : tier_text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const QualityTier tier = tier_text == "A"   ? QualityTier::A
                           : tier_text == "B" ? QualityTier::B
                                              : QualityTier::C;

  // Compared exactly, unlike the tier: "take" in lower case, or no recommendation at all, stays
  // Caution.
  TradeRecommendation recommendation = TradeRecommendation::Caution;
  if (a.recommendation == "TAKE") recommendation = TradeRecommendation::Take;
  if (a.recommendation == "PASS") recommendation = TradeRecommendation::Pass;

  row.timestamp = parse_history_timestamp(a.timestamp).value_or(now);
  row.bar_timestamp = std::nullopt;
  row.symbol = a.symbol;
  row.alert_type = type;
  // Code and display text come from the type chosen above and not from the record, so a row with
  // an unknown type still agrees with itself.
  row.alert_type_code = static_cast<char32_t>(ostrane_core::alert_type_code(type));
  row.alert_type_display = std::string(ostrane_core::alert_type_display(type));
  row.price = a.price;
  // The record has only the move in percent, no amount.
  row.move_amount = 0;
  row.move_percent = a.percent_move;
  row.volume = a.volume;
  row.volume_display = ostrane_core::format_volume(a.volume);
  row.volume_ratio = a.volume_ratio;
  row.tier = tier;
  row.tier_display = std::string(ostrane_core::to_string(tier));
  row.details = "";
  row.country = a.country;
  row.float_shares = a.float_shares;
  if (a.float_shares) row.float_display = ostrane_core::format_float(*a.float_shares);
  if (a.market_cap) row.market_cap_display = ostrane_core::format_market_cap(*a.market_cap);
  row.company_name = a.company_name;
  row.sector = a.sector;
  row.industry = a.industry;
  row.data_source = a.data_source.value_or("historical");
  row.recommendation = recommendation;
  row.confidence_score = a.confidence.value_or(0.0);
  row.vwap_distance_pct = a.vwap_distance_pct;
  row.break_count = a.break_count;
  return row;
}

namespace {

// Absent means empty; null is not a string.
std::string string_or_empty(FieldReader& r, const json& object, std::string_view key) {
  // The key may be missing, but one that is there is read as required.
  if (!object.contains(key)) return {};
  return r.required_string(key);
}

std::optional<std::string> null_when_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

Result<ApiNewsArticle> read_api_news_article(const json& value) {
  if (auto e = expect_object(value)) return Error{*e};
  FieldReader r(value);
  ApiNewsArticle a;
  a.article_id = r.required_string("article_id");
  a.source = r.required_string("source");
  a.symbols = r.required_strings("symbols");
  a.headline = r.required_string("headline");
  a.summary = string_or_empty(r, value, "summary");
  a.url = string_or_empty(r, value, "url");
  a.author = string_or_empty(r, value, "author");
  a.timestamp = r.required_string("timestamp");
  // The list spells this flag with a leading underscore and may leave it out; the full article has
  // it as has_content and must supply it.
  a.has_content = r.optional_bool("_has_content");
  if (r.error()) return Error{*r.error()};
  return a;
}

// Takes the record by value so that its strings can be moved. The has_content flag is not carried
// over.
NewsArticleMessage to_news_article_message(ApiNewsArticle a) {
  NewsArticleMessage m;
  m.article_id = std::move(a.article_id);
  m.source = std::move(a.source);
  m.symbols = std::move(a.symbols);
  m.headline = std::move(a.headline);
  m.summary = null_when_empty(std::move(a.summary));
  m.url = null_when_empty(std::move(a.url));
  m.author = null_when_empty(std::move(a.author));
  m.timestamp = std::move(a.timestamp);
  m.created_at = std::nullopt;
  return m;
}

// Stricter than the list reader: summary, url and author must be present here, though they may be
// empty.
Result<ArticleWithContent> read_article_with_content(const json& value) {
  if (auto e = expect_object(value)) return Error{*e};
  FieldReader r(value);
  ArticleWithContent a;
  a.article_id = r.required_string("article_id");
  a.source = r.required_string("source");
  a.symbols = r.required_strings("symbols");
  a.headline = r.required_string("headline");
  a.summary = r.required_string("summary");
  a.content = r.required_string("content");
  a.url = r.required_string("url");
  a.author = r.required_string("author");
  a.timestamp = r.required_string("timestamp");
  a.has_content = r.required_bool("has_content");
  if (r.error()) return Error{*r.error()};
  return a;
}

// An ordered object keeps its members in the order of assignment, so the sequence below fixes the
// order in the output. Empty texts stay empty strings here.
nlohmann::ordered_json to_json(const ArticleWithContent& a) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["article_id"] = a.article_id;
  out["source"] = a.source;
  out["symbols"] = a.symbols;
  out["headline"] = a.headline;
  out["summary"] = a.summary;
  out["content"] = a.content;
  out["url"] = a.url;
  out["author"] = a.author;
  out["timestamp"] = a.timestamp;
  out["has_content"] = a.has_content;
  return out;
}

}  // namespace ostrane_gui
