/*
 * Turns the text of one side-feed message into a typed variant, and turns records back into JSON.
 * A message is parsed, checked to be an object and dispatched on its `type`; the content under
 * `data` then goes to the record reader that the feed's entry point passed in. The record readers
 * pull members through a FieldReader, which remembers the first error and hands out placeholder
 * values after a failure. A record may therefore be used only once error() has been checked, which
 * the readers do after their last member. Failures travel as error text in the Result, with the
 * item kind put in front for errors inside `data`.
 */
#include "side_feeds/side_records.hpp"

#include "ostrane_core/json_util.hpp"

namespace ostrane_gui {

using nlohmann::json;
using ostrane_core::Error;
using ostrane_core::Result;

// ---- FieldReader ----

const json* FieldReader::find(std::string_view key) {
  // The pointer returned refers into the object given to the constructor, which the reader holds
  // by reference, so that object must outlive both.
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

// Later errors are dropped, so the order of reads decides what is reported: a pattern lacking both
// `symbol` and `tier` is rejected for `symbol`, which is read first.
void FieldReader::fail(std::string text) {
  if (!error_) error_ = std::move(text);
}

void FieldReader::fail_value(std::string_view key, const std::string& reason) {
  fail("invalid value for `" + std::string(key) + "`: " + reason);
}

// The empty string returned on failure looks the same as an empty string that was really sent;
// only error() tells them apart.
std::string FieldReader::required_string(std::string_view key) {
  const auto* v = find(key);
  if (v == nullptr) {
    fail("missing field `" + std::string(key) + "`");
    return {};
  }
  auto r = ostrane_core::json_string(*v);
  if (!r) {
    fail_value(key, r.error());
    return {};
  }
  return std::move(*r);
}

double FieldReader::required_double(std::string_view key) {
  const auto* v = find(key);
  if (v == nullptr) {
    fail("missing field `" + std::string(key) + "`");
    return 0;
  }
  auto r = ostrane_core::json_double(*v);
  if (!r) {
    fail_value(key, r.error());
    return 0;
  }
  return *r;
}

bool FieldReader::required_bool(std::string_view key) {
  const auto* v = find(key);
  if (v == nullptr) {
    fail("missing field `" + std::string(key) + "`");
    return false;
  }
  auto r = ostrane_core::json_bool(*v);
  if (!r) {
    fail_value(key, r.error());
    return false;
  }
  return *r;
}

namespace {

// Sets `error` only when it returns nullopt. One bad element rejects the whole list: ["A", 3]
// yields no strings at all, while [] is a valid, empty result.
std::optional<std::vector<std::string>> read_strings(const json& v, std::string& error) {
  if (!v.is_array()) {
    error = "invalid type: " + std::string(ostrane_core::json_kind_name(v)) +
            ", expected a list of strings";
    return std::nullopt;
  }
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) {
      error = "invalid type: " + std::string(ostrane_core::json_kind_name(e)) +
              " in the list, expected a string";
      return std::nullopt;
    }
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

// The member must be present, but an empty list satisfies it.
std::vector<std::string> FieldReader::required_strings(std::string_view key) {
  const auto* v = find(key);
  if (v == nullptr) {
    fail("missing field `" + std::string(key) + "`");
    return {};
  }
  std::string error;
  auto r = read_strings(*v, error);
  if (!r) {
    fail_value(key, error);
    return {};
  }
  return std::move(*r);
}

// Unlike the optional readers there is no null check here: a null reaches read_strings, is not an
// array and so records an error.
std::vector<std::string> FieldReader::strings_or_empty(std::string_view key) {
  const auto* v = find(key);
  if (v == nullptr) return {};
  std::string error;
  auto r = read_strings(*v, error);
  if (!r) {
    fail_value(key, error);
    return {};
  }
  return std::move(*r);
}

std::optional<std::string> FieldReader::optional_string(std::string_view key) {
  const auto* v = find(key);
  // Only a missing or null member is silently absent. A value that does not convert also gives
  // nullopt, but records an error that rejects the record.
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto r = ostrane_core::json_string(*v);
  if (!r) {
    fail_value(key, r.error());
    return std::nullopt;
  }
  return std::move(*r);
}

std::optional<double> FieldReader::optional_double(std::string_view key) {
  const auto* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto r = ostrane_core::json_double(*v);
  if (!r) {
    fail_value(key, r.error());
    return std::nullopt;
  }
  return *r;
}

std::optional<bool> FieldReader::optional_bool(std::string_view key) {
  const auto* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto r = ostrane_core::json_bool(*v);
  if (!r) {
    fail_value(key, r.error());
    return std::nullopt;
  }
  return *r;
}

// The result is the error, not the success: nullopt means the value is an object, so `if (auto e =
// expect_object(v))` enters the failure branch.
std::optional<std::string> expect_object(const json& value) {
  if (value.is_object()) return std::nullopt;
  return "invalid type: " + std::string(ostrane_core::json_kind_name(value)) +
         ", expected a JSON object";
}

// ---- records ----

namespace {

json optional_text(const std::optional<std::string>& v) {
  return v ? json(*v) : json(nullptr);
}
json optional_number(const std::optional<double>& v) {
  return v ? ostrane_core::float64_json(*v) : json(nullptr);
}

}  // namespace

Result<PatternAlertMessage> read_pattern_alert(const json& value) {
  // Needed before the reader is built: find() on a non-object JSON value finds nothing, so a list
  // would otherwise be reported as a missing `symbol`.
  if (auto e = expect_object(value)) return Error{*e};
  FieldReader r(value);
  PatternAlertMessage m;
  m.symbol = r.required_string("symbol");
  m.pattern_type = r.required_string("pattern_type");
  m.direction = r.required_string("direction");
  m.entry_price = r.required_double("entry_price");
  m.stop_loss = r.optional_double("stop_loss");
  m.target = r.optional_double("target");
  m.tier = r.required_string("tier");
  m.confidence = r.required_double("confidence");
  m.timestamp = r.required_string("timestamp");
  m.timeframe = r.optional_string("timeframe");
  m.notes = r.optional_string("notes");
  // One check covers all the reads above; on failure `m` may hold placeholders such as a price of
  // 0 and is discarded.
  if (r.error()) return Error{*r.error()};
  return m;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of members in
// the output.
nlohmann::ordered_json to_json(const PatternAlertMessage& m) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["symbol"] = m.symbol;
  out["pattern_type"] = m.pattern_type;
  out["direction"] = m.direction;
  out["entry_price"] = ostrane_core::float64_json(m.entry_price);
  out["stop_loss"] = optional_number(m.stop_loss);
  out["target"] = optional_number(m.target);
  out["tier"] = m.tier;
  out["confidence"] = ostrane_core::float64_json(m.confidence);
  out["timestamp"] = m.timestamp;
  out["timeframe"] = optional_text(m.timeframe);
  out["notes"] = optional_text(m.notes);
  return out;
}

Result<NewsArticleMessage> read_news_article(const json& value) {
  if (auto e = expect_object(value)) return Error{*e};
  FieldReader r(value);
  NewsArticleMessage m;
  m.article_id = r.required_string("article_id");
  m.source = r.required_string("source");
  // An article sent without `symbols` is accepted with an empty list, which to_json later writes
  // as [] rather than null.
  m.symbols = r.strings_or_empty("symbols");
  m.headline = r.required_string("headline");
  m.summary = r.optional_string("summary");
  m.url = r.optional_string("url");
  m.author = r.optional_string("author");
  m.timestamp = r.required_string("timestamp");
  m.created_at = r.optional_string("created_at");
  if (r.error()) return Error{*r.error()};
  return m;
}

nlohmann::ordered_json to_json(const NewsArticleMessage& m) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["article_id"] = m.article_id;
  out["source"] = m.source;
  out["symbols"] = m.symbols;
  out["headline"] = m.headline;
  out["summary"] = optional_text(m.summary);
  out["url"] = optional_text(m.url);
  out["author"] = optional_text(m.author);
  out["timestamp"] = m.timestamp;
  out["created_at"] = optional_text(m.created_at);
  return out;
}

// ---- tagged messages ----

namespace {

// {"type": kind, "data": content}; the item kind's content is read by `read_item`.
template <class Item, class ReadItem>
Result<SideServerMessage<Item>> parse_tagged(std::string_view text, std::string_view item_kind,
                                             ReadItem read_item) {
  auto parsed = ostrane_core::parse_json_strict(text);
  if (!parsed) return Error{parsed.error()};
  // `root`, and the iterators taken from it below, point into `parsed`, which has to stay alive
  // until the item has been read.
  const json& root = *parsed;
  if (auto e = expect_object(root)) return Error{*e};

  auto type_it = root.find("type");
  if (type_it == root.end()) return Error{"missing field `type`"};
  if (!type_it->is_string())
    return Error{"invalid value for `type`: invalid type: " +
                 std::string(ostrane_core::json_kind_name(*type_it)) + ", expected a string"};
  const std::string kind = type_it->get<std::string>();
  // Looked up here but not yet required, because {"type":"Ping"} is complete without `data`.
  auto data_it = root.find("data");

  if (kind == item_kind) {
    if (data_it == root.end()) return Error{"missing field `data`"};
    auto item = read_item(*data_it);
    // The prefix shows which level failed: a pattern without a tier gives "Pattern: missing field
    // `tier`", while a missing `data` has no prefix.
    if (!item) return Error{std::string(item_kind) + ": " + item.error()};
    return SideServerMessage<Item>(std::move(*item));
  }
  if (kind == "Status") {
    if (data_it == root.end()) return Error{"missing field `data`"};
    if (auto e = expect_object(*data_it)) return Error{"Status: " + *e};
    FieldReader r(*data_it);
    // A missing or non-boolean `connected` yields false here; the check that follows keeps that
    // placeholder from passing as a real disconnected status.
    SideStatus status{r.required_bool("connected")};
    if (r.error()) return Error{"Status: " + *r.error()};
    return SideServerMessage<Item>(status);
  }
  if (kind == "Ping") return SideServerMessage<Item>(SidePing{});
  // Kinds match exactly, including case, and the other feed's item is unknown too: an "Article" on
  // the pattern feed ends here, with `Pattern`, `Status` and `Ping` listed as expected.
  return Error{"unknown variant `" + kind + "`, expected one of `" + std::string(item_kind) +
               "`, `Status`, `Ping`"};
}

}  // namespace

// The kind string and the reader must belong to the same record type; the kind is both what `type`
// is compared with and what the error texts show.
Result<PatternServerMessage> parse_pattern_server_message(std::string_view text) {
  return parse_tagged<PatternAlertMessage>(text, "Pattern", read_pattern_alert);
}

Result<NewsServerMessage> parse_news_server_message(std::string_view text) {
  return parse_tagged<NewsArticleMessage>(text, "Article", read_news_article);
}

}  // namespace ostrane_gui
