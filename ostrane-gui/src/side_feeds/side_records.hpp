#pragma once
// Records of the two side feeds (pattern signals and news articles) and the tagged
// messages that carry them. Pure: no I/O, tested with recorded text.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrane_core/json_util.hpp"
#include "ostrane_core/result.hpp"

namespace ostrane_gui {

// One chart-pattern signal, as received and as emitted to the page.
struct PatternAlertMessage {
  std::string symbol;
  std::string pattern_type;
  std::string direction;
  double entry_price = 0;
  std::optional<double> stop_loss;
  std::optional<double> target;
  std::string tier;
  double confidence = 0;
  std::string timestamp;  // kept as text
  std::optional<std::string> timeframe;
  std::optional<std::string> notes;
  friend bool operator==(const PatternAlertMessage&, const PatternAlertMessage&) = default;
};

// One news article, as received on the live feed, returned by the news queries and
// emitted to the page.
struct NewsArticleMessage {
  std::string article_id;
  std::string source;
  std::vector<std::string> symbols;  // absent on the wire means empty
  std::string headline;
  std::optional<std::string> summary;
  std::optional<std::string> url;
  std::optional<std::string> author;
  std::string timestamp;  // kept as text, not parsed
  std::optional<std::string> created_at;
  friend bool operator==(const NewsArticleMessage&, const NewsArticleMessage&) = default;
};

// Reading: an object; unknown members ignored; a missing required member or a value of
// the wrong kind rejects the record; null means absent for the optional members.
ostrane_core::Result<PatternAlertMessage> read_pattern_alert(const nlohmann::json& value);
ostrane_core::Result<NewsArticleMessage> read_news_article(const nlohmann::json& value);

// Writing: every member, absent optional values as null.
// Members in declared order.
nlohmann::ordered_json to_json(const PatternAlertMessage& message);
nlohmann::ordered_json to_json(const NewsArticleMessage& message);

// The server's own statement of its connection state ("Status").
struct SideStatus {
  bool connected = false;
};
// Application-level keep-alive ("Ping"); answered with kSidePongText.
struct SidePing {};

inline constexpr std::string_view kSidePongText = R"({"type":"Pong"})";

// A side feed's server message: the item kind ("Pattern" or "Article"), "Status", "Ping".
template <class Item>
using SideServerMessage = std::variant<Item, SideStatus, SidePing>;
using PatternServerMessage = SideServerMessage<PatternAlertMessage>;
using NewsServerMessage = SideServerMessage<NewsArticleMessage>;

// One text message of the pattern feed / news feed. Errors describe what did not read.
ostrane_core::Result<PatternServerMessage> parse_pattern_server_message(std::string_view text);
ostrane_core::Result<NewsServerMessage> parse_news_server_message(std::string_view text);

// Checked access to the members of one JSON object, shared by the record readers here and
// in the query records. Errors name the member: "missing field `tier`",
// "invalid value for `entry_price`: invalid type: string, expected a number".
class FieldReader {
 public:
  explicit FieldReader(const nlohmann::json& object) : object_(object) {}

  // The first error met, if any; readers keep going but the record is rejected.
  const std::optional<std::string>& error() const { return error_; }
  bool ok() const { return !error_; }

  std::string required_string(std::string_view key);
  double required_double(std::string_view key);
  bool required_bool(std::string_view key);
  std::vector<std::string> required_strings(std::string_view key);
  template <class T>
  T required_integer(std::string_view key);

  // Missing or null: absent.
  std::optional<std::string> optional_string(std::string_view key);
  std::optional<double> optional_double(std::string_view key);
  std::optional<bool> optional_bool(std::string_view key);
  template <class T>
  std::optional<T> optional_integer(std::string_view key);
  // Missing: empty. Null is an error (a list member is not optional).
  std::vector<std::string> strings_or_empty(std::string_view key);

 private:
  const nlohmann::json* find(std::string_view key);
  void fail(std::string text);
  void fail_value(std::string_view key, const std::string& reason);

  const nlohmann::json& object_;
  std::optional<std::string> error_;
};

// "invalid type: <kind>, expected a JSON object" unless the value is an object.
std::optional<std::string> expect_object(const nlohmann::json& value);

template <class T>
T FieldReader::required_integer(std::string_view key) {
  const auto* v = find(key);
  if (v == nullptr) {
    fail("missing field `" + std::string(key) + "`");
    return T{};
  }
  auto r = ostrane_core::json_integer<T>(*v);
  if (!r) {
    fail_value(key, r.error());
    return T{};
  }
  return *r;
}

template <class T>
std::optional<T> FieldReader::optional_integer(std::string_view key) {
  const auto* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto r = ostrane_core::json_integer<T>(*v);
  if (!r) {
    fail_value(key, r.error());
    return std::nullopt;
  }
  return *r;
}

}  // namespace ostrane_gui
