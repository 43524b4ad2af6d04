/*
 * Turns alert rows and news contexts from JSON into C++ records and back, and formats share
 * counts, volumes and market caps for display. Reading goes through an ObjectReader that keeps the
 * first error, so a record is filled by a run of calls and checked once at the end. Writing goes
 * through one template per record, run against either a text output or a value tree, which keeps
 * both forms in step. Enum names come from tables whose positions are the enum values. The end of
 * the code derives an alert's identity from its symbol, code and instant, for comparing and
 * hashing.
 */
#include "ostrane_core/formatter.hpp"
#include "ostrane_core/alert_reader.hpp"
#include "ostrane_core/utf8.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <type_traits>

namespace ostrane_core {

namespace {

using nlohmann::json;

// The json name is the text used on both the reading and the writing side, so changing it breaks
// rows already stored; display has no part in parsing the type.
struct AlertTypeInfo {
  std::string_view json;
  char code;
  std::string_view display;
};

// Indexed by the enum's numeric value: info() casts a type to a position and
// alert_type_from_string casts a position back. Entries must therefore stand in the enum's
// declaration order.
constexpr AlertTypeInfo kAlertTypes[] = {
    {"hod_break", 'H', "HOD Break"},
    {"lod_break", 'L', "LOD Break"},
    {"volume_acceleration", 'V', "Volume Accel"},
    {"top_reversal", 'T', "Top Reversal"},
    {"bottom_reversal", 'B', "Bottom Reversal"},
    {"squeeze", 'S', "Squeeze"},
    {"micro_squeeze", 'M', "Micro Squeeze"},
    {"open_momentum", 'O', "Open Momentum"},
    {"fade_entry", 'F', "Fade Entry"},
    {"hod_reversal", 'R', "HOD Reversal"},
    {"lod_bounce", 'D', "LOD Bounce"},
};
// Compares lengths only. It stops the build when a type is added on one side alone, but two
// swapped entries would still compile, so the order has to be kept by hand.
static_assert(std::size(kAlertTypes) == std::size(kAllAlertTypes));

// In this table and the next, the position is the enum's numeric value, as in kAlertTypes. For
// example, "B" at position 1 reads as QualityTier value 1.
constexpr std::string_view kTiers[] = {"A", "B", "C"};
constexpr std::string_view kRecommendations[] = {"TAKE", "CAUTION", "PASS"};

const AlertTypeInfo& info(AlertType type) {
  const auto i = static_cast<std::size_t>(type);
  // A value outside the table, such as one from a bad cast, yields entry 0 and so reads as
  // hod_break instead of indexing past the end.
  return kAlertTypes[i < std::size(kAlertTypes) ? i : 0];
}

// Gives the enum whose value is the position of the matching name. The match is exact and
// case-sensitive: "take" does not find "TAKE".
template <class Enum, std::size_t N>
std::optional<Enum> enum_from(const std::string_view (&names)[N], std::string_view text) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<Enum>(i);
  return std::nullopt;
}

template <std::size_t N>
std::string_view enum_name(const std::string_view (&names)[N], std::size_t i) {
  // Same fallback as info(): an index past the end gives the first name, so the result is never
  // empty.
  return names[i < N ? i : 0];
}

// ---------------------------------------------------------------------------------------
// Reading

using Err = std::optional<std::string>;  // set once the first error is found

// The shape of function ObjectReader accepts. A reader gets just the value; the member's name is
// added to its error by ObjectReader::take.
template <class T>
using Reader = Result<T> (*)(const json&);

Result<DateTime> read_date_time(const json& v) {
  auto s = json_string(v);
  if (!s) return Error{s.error()};
  return parse_rfc3339(*s);
}

// For members that are kept in UTC whatever offset the text carried. An error from read_date_time
// is passed on unchanged.
Result<DateTime> read_date_time_utc(const json& v) {
  auto d = read_date_time(v);
  if (!d) return d;
  return to_utc(*d);
}

// For tier "X" this gives: unknown variant `X`, expected one of `A`, `B`, `C`. The array must hold
// at least n names.
std::string expected_one_of(std::string_view found, const std::string_view* names, std::size_t n) {
  std::string text = "unknown variant `" + std::string(found) + "`, expected one of ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) text += ", ";
    text += "`" + std::string(names[i]) + "`";
  }
  return text;
}

Result<AlertType> read_alert_type(const json& v) {
  auto s = json_string(v);
  if (!s) return Error{s.error()};
  if (auto t = alert_type_from_string(*s)) return *t;
  // Reached only for an unknown name. The names are gathered into a flat array because
  // expected_one_of takes plain string views, not table entries.
  std::string_view names[std::size(kAlertTypes)];
  for (std::size_t i = 0; i < std::size(kAlertTypes); ++i) names[i] = kAlertTypes[i].json;
  return Error{expected_one_of(*s, names, std::size(names))};
}

Result<QualityTier> read_tier(const json& v) {
  auto s = json_string(v);
  if (!s) return Error{s.error()};
  if (auto t = quality_tier_from_string(*s)) return *t;
  return Error{expected_one_of(*s, kTiers, std::size(kTiers))};
}

Result<TradeRecommendation> read_recommendation(const json& v) {
  auto s = json_string(v);
  if (!s) return Error{s.error()};
  if (auto t = trade_recommendation_from_string(*s)) return *t;
  return Error{expected_one_of(*s, kRecommendations, std::size(kRecommendations))};
}

Result<char32_t> read_char(const json& v) {
  auto s = json_string(v);
  if (!s) return Error{s.error()};
  char32_t cp = 0;
  // The decoded length has to equal the whole string's size, which is how a second character is
  // refused: "HV" decodes one byte of two. Empty text is refused before decoding.
  if (!s->empty() && utf8_decode(*s, 0, cp) == s->size()) return cp;
  return Error{"invalid value: string \"" + *s + "\", expected a single character"};
}

Result<std::vector<std::string>> read_string_list(const json& v) {
  if (!v.is_array())
    return Error{"invalid type: " + std::string(json_kind_name(v)) +
                 ", expected a list of strings"};
  std::vector<std::string> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto s = json_string(v[i]);
    // The position is put in front of the element's own error, and one bad element fails the whole
    // list; no partial list is returned.
    if (!s) return Error{"at index " + std::to_string(i) + ": " + s.error()};
    out.push_back(std::move(*s));
  }
  return out;
}

// This and the next two pin json_integer to one width, giving plain functions that fit Reader<T>.
// The width must match the record's field.
Result<std::int64_t> read_int64(const json& v) {
  return json_integer<std::int64_t>(v);
}
Result<std::int32_t> read_int32(const json& v) {
  return json_integer<std::int32_t>(v);
}
Result<std::uint32_t> read_uint32(const json& v) {
  return json_integer<std::uint32_t>(v);
}

// Reads the members of one object. The first error wins; later calls do nothing.
class ObjectReader {
 public:
  // Keeps a reference, so the JSON value must outlive the reader. Callers check is_object() first,
  // because each lookup searches for a member by name.
  explicit ObjectReader(const json& object) : object_(object) {}

  // Only an absent name counts as missing; a null is handed to `read` like any other value. On an
  // error `out` keeps what it held before.
  template <class T>
  void required(std::string_view name, T& out, Reader<T> read) {
    if (error_) return;
    const json* v = find(name);
    if (!v) {
      error_ = "missing field `" + std::string(name) + "`";
      return;
    }
    take(name, *v, out, read);
  }

  // Missing or null: absent.
  template <class T>
  void optional(std::string_view name, std::optional<T>& out, Reader<T> read) {
    if (error_) return;
    const json* v = find(name);
    if (!v || v->is_null()) {
      // Clears a value the caller may have left in `out`, so absence in the JSON always ends as an
      // empty optional.
      out.reset();
      return;
    }
    // Read into a temporary first, so a failed read leaves `out` as it was rather than holding a
    // default value.
    T value{};
    if (take(name, *v, value, read)) out = std::move(value);
  }

  // Missing: the default value; null is an error.
  template <class T>
  void defaulted(std::string_view name, T& out, Reader<T> read, T fallback) {
    if (error_) return;
    const json* v = find(name);
    if (!v) {
      out = std::move(fallback);
      return;
    }
    take(name, *v, out, read);
  }

  void fail(std::string text) {
    if (!error_) error_ = std::move(text);
  }
  const Err& error() const { return error_; }

 private:
  // The pointer leads into object_ and stays good only while that object is not changed.
  const json* find(std::string_view name) const {
    const auto it = object_.find(name);
    return it == object_.end() ? nullptr : &*it;
  }

  // All three kinds of member end up here once a value is found. It is the place where a reader's
  // error gains the member's name, and `out` is assigned only after success.
  template <class T>
  bool take(std::string_view name, const json& v, T& out, Reader<T> read) {
    auto r = read(v);
    if (!r) {
      error_ = "invalid value for `" + std::string(name) + "`: " + r.error();
      return false;
    }
    out = std::move(*r);
    return true;
  }

  const json& object_;
  Err error_;
};

Result<NewsContextArticle> read_article(const json& v) {
  if (!v.is_object())
    return Error{"invalid type: " + std::string(json_kind_name(v)) +
                 ", expected an article object"};
  NewsContextArticle a;
  ObjectReader r(v);
  r.required<std::string>("provider", a.provider, json_string);
  r.required<std::string>("article_id", a.article_id, json_string);
  r.required<std::string>("headline", a.headline, json_string);
  r.required<DateTime>("article_time", a.article_time, read_date_time_utc);
  r.required<std::vector<std::string>>("matched_keywords", a.matched_keywords, read_string_list);
  // One check is enough for the whole run, since every call after the first failure returns at
  // once. The record is dropped on error, so half-filled fields never get out.
  if (r.error()) return Error{*r.error()};
  return a;
}

Result<std::vector<NewsContextArticle>> read_articles(const json& v) {
  if (!v.is_array())
    return Error{"invalid type: " + std::string(json_kind_name(v)) +
                 ", expected a list of articles"};
  std::vector<NewsContextArticle> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto a = read_article(v[i]);
    // Errors nest from the outside in, as in: invalid value for `articles`: at index 2: missing
    // field `headline`.
    if (!a) return Error{"at index " + std::to_string(i) + ": " + a.error()};
    out.push_back(std::move(*a));
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Writing

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so they become the replacement
  // character U+FFFD. This keeps the output valid UTF-8 for a row built by hand with a bad code.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // The lead byte carries the high bits and each following byte six more. U+00E9 gives 0xC0 | 3
    // = 0xC3, then 0x80 | 0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC gives 0xE0 | 2 = 0xE2, then 0x80 | 2 = 0x82, then 0x80 | 0x2C = 0xAC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The records' writers are written once, against this small streaming interface, and
// run with two outputs: compact text straight into a string (events, the cache, the
// page), and a value tree (for callers that want to look at members).

// Compact JSON text, appended as it is written.
class TextOut {
 public:
  // Appends to the caller's string without clearing it, and holds a reference, so the string must
  // outlive this object.
  explicit TextOut(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Names are the records' own ASCII member names: nothing to escape.
  void key(std::string_view name) {
    separate();
    out_.push_back('"');
    out_.append(name);
    out_ += "\":";
    after_key_ = true;
  }
  // The comma operator runs separate() first; here and in the writers below, the separator has to
  // be in the string before the value.
  void null() { separate(), out_ += "null"; }
  void boolean(bool v) { separate(), out_ += v ? "true" : "false"; }
  void string(std::string_view v) { separate(), append_json_string(out_, v); }
  void int64(std::int64_t v) { separate(), append_json_int(out_, v); }
  void uint64(std::uint64_t v) { separate(), append_json_uint(out_, v); }
  void float64(double v) { separate(), append_json_double(out_, v); }
  void float32(float v) { separate(), append_json_float32(out_, v); }
  void date_time(const DateTime& v) {
    separate();
    // The quotes are added by hand because RFC 3339 text holds no character that JSON must escape.
    out_.push_back('"');
    append_rfc3339(out_, v);
    out_.push_back('"');
  }

 private:
  // Called before each name and each value. For {"a":1,"b":2}, the name a follows the opening
  // brace and gets no comma, 1 follows a name and gets none, and b gets the comma. Clearing
  // after_key_ on use matters: otherwise the next name would lose its comma.
  void separate() {
    if (after_key_) {
      after_key_ = false;
    } else if (!first_) {
      out_.push_back(',');
    }
    first_ = false;
  }
  void open(char c) {
    separate();
    out_.push_back(c);
    // The new container has no members yet, so its first name or element must not get a comma.
    first_ = true;
  }
  void close(char c) {
    out_.push_back(c);
    // The closed container is itself an element of its parent, so whatever comes next there needs
    // a comma. This holds for an empty container too, and is why no stack of nesting levels is
    // needed.
    first_ = false;
  }

  std::string& out_;
  // Starts true for each TextOut, so no comma is put before the first value even when the string
  // already holds text.
  bool first_ = true;
  bool after_key_ = false;
};

// A value tree; members in call order for ordered_json, sorted by name for json.
template <class J>
class TreeOut {
 public:
  // The stack points at the containers still open, innermost last. The pointers stay valid because
  // only the innermost container grows; its parent gets no new element until the child is popped.
  void begin_object() { stack_.push_back(place(J::object())); }
  void end_object() { stack_.pop_back(); }
  void begin_array() { stack_.push_back(place(J::array())); }
  void end_array() { stack_.pop_back(); }
  // Only a view is kept, so the name must live until the next value is placed. place() copies it
  // then, which lets a nested object set key_ again without harm.
  void key(std::string_view name) { key_ = name; }
  void null() { place(nullptr); }
  void boolean(bool v) { place(v); }
  void string(std::string_view v) { place(std::string(v)); }
  void int64(std::int64_t v) { place(v); }
  void uint64(std::uint64_t v) { place(v); }
  void float64(double v) { place(float64_json(v)); }
  void float32(float v) { place(float32_json(v)); }
  void date_time(const DateTime& v) { place(format_rfc3339(v)); }

  // Moves the tree out, so it is called once, after the outermost container has been ended.
  J take() { return std::move(root_); }

 private:
  // Puts a value in the innermost open container and returns its address there, which is what
  // begin_object and begin_array push. With nothing open, the value becomes the root.
  template <class V>
  J* place(V&& v) {
    if (stack_.empty()) {
      root_ = J(std::forward<V>(v));
      return &root_;
    }
    J& top = *stack_.back();
    if (top.is_array()) {
      auto& items = top.template get_ref<typename J::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    auto& members = top.template get_ref<typename J::object_t&>();
    // Appending does no duplicate check, so a name written twice in one object would appear twice
    // here, while the sorted branch would overwrite the first value. Writers must keep names
    // unique.
    if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
      // Each name is written once: skip ordered_map's linear search for an existing key.
      using Base = typename J::object_t::Container;
      auto& list = static_cast<Base&>(members);
      list.emplace_back(std::string(key_), J(std::forward<V>(v)));
      return &list.back().second;
    } else {
      return &(members[std::string(key_)] = J(std::forward<V>(v)));
    }
  }

  J root_;
  std::vector<J*> stack_;
  std::string_view key_;
};

// An empty list is written as []. Callers that want it left out test for that themselves.
template <class Out>
void put_list(Out& o, std::string_view name, const std::vector<std::string>& list) {
  o.key(name);
  o.begin_array();
  for (const auto& s : list) o.string(s);
  o.end_array();
}

// The floating-point tests must come before is_signed_v, which is also true for float and double.
// Integers are widened to 64 bits of the same signedness. A bool would fall through to uint64 and
// come out as a number, so booleans are written with boolean() instead.
template <class Out, class T>
void put_value(Out& o, const T& v) {
  if constexpr (std::is_same_v<T, std::string>)
    o.string(v);
  else if constexpr (std::is_same_v<T, double>)
    o.float64(v);
  else if constexpr (std::is_same_v<T, float>)
    o.float32(v);
  else if constexpr (std::is_same_v<T, DateTime>)
    o.date_time(v);
  else if constexpr (std::is_signed_v<T>)
    o.int64(v);
  else
    o.uint64(v);
}

// Absent values as null.
template <class Out, class T>
void put_or_null(Out& o, std::string_view name, const std::optional<T>& v) {
  o.key(name);
  if (v)
    put_value(o, *v);
  else
    o.null();
}

// Absent values left out.
template <class Out, class T>
void put_if(Out& o, std::string_view name, const std::optional<T>& v) {
  // Returns before the name is written; a name without a value would break the text output.
  if (!v) return;
  o.key(name);
  put_value(o, *v);
}

// The call order is the member order in text and in ordered_json. Members written as null and
// members left out both read back as absent through ObjectReader::optional, so the choice between
// put_or_null and put_if changes the output but not the row read back.
template <class Out>
void write_row(Out& o, const AlertRow& row) {
  o.begin_object();
  o.key("timestamp");
  o.date_time(row.timestamp);
  put_or_null(o, "bar_timestamp", row.bar_timestamp);
  o.key("symbol");
  o.string(row.symbol);
  o.key("alert_type");
  o.string(to_string(row.alert_type));
  // JSON has no character type, so the code point is written as a one-character string, the form
  // read_char takes back.
  std::string code;
  append_utf8(code, row.alert_type_code);
  o.key("alert_type_code");
  o.string(code);
  o.key("alert_type_display");
  o.string(row.alert_type_display);
  o.key("price");
  o.float64(row.price);
  o.key("move_amount");
  o.float64(row.move_amount);
  o.key("move_percent");
  o.float64(row.move_percent);
  o.key("volume");
  o.int64(row.volume);
  o.key("volume_display");
  o.string(row.volume_display);
  o.key("volume_ratio");
  o.float64(row.volume_ratio);
  o.key("tier");
  o.string(to_string(row.tier));
  o.key("tier_display");
  o.string(row.tier_display);
  o.key("details");
  o.string(row.details);
  put_or_null(o, "country", row.country);
  put_or_null(o, "float_display", row.float_display);
  put_or_null(o, "float_shares", row.float_shares);
  put_or_null(o, "short_percent", row.short_percent);
  // Held in UTC already; converting again keeps a hand-built row's text in UTC too.
  o.key("reverse_split_date");
  if (row.reverse_split_date)
    o.date_time(to_utc(*row.reverse_split_date));
  else
    o.null();
  put_or_null(o, "market_cap_display", row.market_cap_display);
  put_or_null(o, "company_name", row.company_name);
  put_or_null(o, "sector", row.sector);
  put_or_null(o, "industry", row.industry);
  put_or_null(o, "data_source", row.data_source);
  o.key("recommendation");
  o.string(to_string(row.recommendation));
  o.key("confidence_score");
  o.float64(row.confidence_score);
  put_or_null(o, "historical_win_rate", row.historical_win_rate);
  put_or_null(o, "sample_size", row.sample_size);
  put_list(o, "reasoning", row.reasoning);
  // Leaving out an empty list loses nothing: read_alert_row gives an empty list when the name is
  // missing. By contrast, reasoning is required there, so it is written even when empty.
  if (!row.reversal_signals.empty()) put_list(o, "reversal_signals", row.reversal_signals);
  if (!row.breaking_news_keywords.empty())
    put_list(o, "breaking_news_keywords", row.breaking_news_keywords);
  o.key("has_breaking_news");
  o.boolean(row.has_breaking_news);
  put_if(o, "news_sentiment", row.news_sentiment);
  put_if(o, "latest_news_ts", row.latest_news_ts);
  put_if(o, "news_headline", row.news_headline);
  put_if(o, "subscription_type", row.subscription_type);
  put_if(o, "break_count", row.break_count);
  put_if(o, "acceleration_ratio", row.acceleration_ratio);
  put_if(o, "break_velocity", row.break_velocity);
  put_if(o, "move_from_close", row.move_from_close);
  put_if(o, "session_volume", row.session_volume);
  put_if(o, "session_volume_display", row.session_volume_display);
  put_if(o, "vwap_distance_pct", row.vwap_distance_pct);
  o.end_object();
}

template <class Out>
void write_context(Out& o, const NewsContext& context) {
  o.begin_object();
  o.key("symbol");
  o.string(context.symbol);
  o.key("timestamp");
  // Converted here as well as on reading, so a context built in code also gives UTC text. The
  // articles' times get the same treatment.
  o.date_time(to_utc(context.timestamp));
  o.key("has_breaking_news");
  o.boolean(context.has_breaking_news);
  o.key("articles");
  o.begin_array();
  for (const auto& a : context.articles) {
    o.begin_object();
    o.key("provider");
    o.string(a.provider);
    o.key("article_id");
    o.string(a.article_id);
    o.key("headline");
    o.string(a.headline);
    o.key("article_time");
    o.date_time(to_utc(a.article_time));
    put_list(o, "matched_keywords", a.matched_keywords);
    o.end_object();
  }
  o.end_array();
  o.key("lookback_minutes");
  o.uint64(context.lookback_minutes);
  put_list(o, "keywords", context.keywords);
  put_if(o, "news_sentiment", context.news_sentiment);
  o.end_object();
}

template <class J>
J row_tree(const AlertRow& row) {
  TreeOut<J> o;
  write_row(o, row);
  return o.take();
}

template <class J>
J context_tree(const NewsContext& context) {
  TreeOut<J> o;
  write_context(o, context);
  return o.take();
}

// ---------------------------------------------------------------------------------------
// Formatters

// `value` with a fixed number of decimals, rounded from its exact binary value with ties
// to even. std::to_chars does not depend on the locale, unlike printf.
std::string fixed(double value, int decimals) {
  // A sign, 309 digits, a point and one decimal take 312 characters. The buffer fits any double as
  // long as decimals stays at 89 or below.
  char buf[400];  // the largest double has 309 integer digits
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  // std::to_chars writes no terminating zero; r.ptr marks the end of the text.
  return std::string(buf, r.ptr);
}

}  // namespace

// The view points into a constant table, so it stays valid for the whole run and callers need not
// copy it. The same goes for the other name lookups below.
std::string_view to_string(AlertType type) {
  return info(type).json;
}
char alert_type_code(AlertType type) {
  return info(type).code;
}
std::string_view alert_type_display(AlertType type) {
  return info(type).display;
}
// A linear scan for an exact, case-sensitive match on the JSON name; the display name and the
// one-letter code are not accepted.
std::optional<AlertType> alert_type_from_string(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kAlertTypes); ++i)
    if (kAlertTypes[i].json == text) return static_cast<AlertType>(i);
  return std::nullopt;
}

std::string_view to_string(QualityTier tier) {
  return enum_name(kTiers, static_cast<std::size_t>(tier));
}
std::optional<QualityTier> quality_tier_from_string(std::string_view text) {
  return enum_from<QualityTier>(kTiers, text);
}

std::string_view to_string(TradeRecommendation recommendation) {
  return enum_name(kRecommendations, static_cast<std::size_t>(recommendation));
}
std::optional<TradeRecommendation> trade_recommendation_from_string(std::string_view text) {
  return enum_from<TradeRecommendation>(kRecommendations, text);
}

// Fields are read in this order whatever their order in the JSON, so with several bad members the
// one listed first here is reported. Members this code does not ask for are ignored. A new field
// needs a matching line in write_row.
Result<AlertRow> read_alert_row(const nlohmann::json& object) {
  if (!object.is_object())
    return Error{"invalid type: " + std::string(json_kind_name(object)) +
                 ", expected an alert row object"};
  AlertRow row;
  ObjectReader r(object);
  r.required<DateTime>("timestamp", row.timestamp, read_date_time);
  r.optional<DateTime>("bar_timestamp", row.bar_timestamp, read_date_time);
  r.required<std::string>("symbol", row.symbol, json_string);
  r.required<AlertType>("alert_type", row.alert_type, read_alert_type);
  r.required<char32_t>("alert_type_code", row.alert_type_code, read_char);
  r.required<std::string>("alert_type_display", row.alert_type_display, json_string);
  r.required<double>("price", row.price, json_double);
  r.required<double>("move_amount", row.move_amount, json_double);
  r.required<double>("move_percent", row.move_percent, json_double);
  r.required<std::int64_t>("volume", row.volume, read_int64);
  r.required<std::string>("volume_display", row.volume_display, json_string);
  r.required<double>("volume_ratio", row.volume_ratio, json_double);
  r.required<QualityTier>("tier", row.tier, read_tier);
  r.required<std::string>("tier_display", row.tier_display, json_string);
  r.required<std::string>("details", row.details, json_string);
  r.optional<std::string>("country", row.country, json_string);
  r.optional<std::string>("float_display", row.float_display, json_string);
  r.optional<std::int64_t>("float_shares", row.float_shares, read_int64);
  r.optional<double>("short_percent", row.short_percent, json_double);
  r.optional<DateTime>("reverse_split_date", row.reverse_split_date, read_date_time_utc);
  r.optional<std::string>("market_cap_display", row.market_cap_display, json_string);
  r.optional<std::string>("company_name", row.company_name, json_string);
  r.optional<std::string>("sector", row.sector, json_string);
  r.optional<std::string>("industry", row.industry, json_string);
  r.optional<std::string>("data_source", row.data_source, json_string);
  r.required<TradeRecommendation>("recommendation", row.recommendation, read_recommendation);
  r.required<double>("confidence_score", row.confidence_score, json_double);
  r.optional<double>("historical_win_rate", row.historical_win_rate, json_double);
  r.optional<std::int32_t>("sample_size", row.sample_size, read_int32);
  r.required<std::vector<std::string>>("reasoning", row.reasoning, read_string_list);
  // These two lists and has_breaking_news may be missing, but unlike the optional members a null
  // is handed to the reader function rather than taken as absent.
  r.defaulted<std::vector<std::string>>("reversal_signals", row.reversal_signals, read_string_list,
                                        {});
  r.defaulted<std::vector<std::string>>("breaking_news_keywords", row.breaking_news_keywords,
                                        read_string_list, {});
  r.defaulted<bool>("has_breaking_news", row.has_breaking_news, json_bool, false);
  r.optional<float>("news_sentiment", row.news_sentiment, json_float32);
  r.optional<std::string>("latest_news_ts", row.latest_news_ts, json_string);
  r.optional<std::string>("news_headline", row.news_headline, json_string);
  r.optional<std::string>("subscription_type", row.subscription_type, json_string);
  r.optional<std::uint32_t>("break_count", row.break_count, read_uint32);
  r.optional<double>("acceleration_ratio", row.acceleration_ratio, json_double);
  r.optional<double>("break_velocity", row.break_velocity, json_double);
  r.optional<double>("move_from_close", row.move_from_close, json_double);
  r.optional<std::int64_t>("session_volume", row.session_volume, read_int64);
  r.optional<std::string>("session_volume_display", row.session_volume_display, json_string);
  r.optional<double>("vwap_distance_pct", row.vwap_distance_pct, json_double);
  if (r.error()) return Error{*r.error()};
  return row;
}

// Everything but news_sentiment must be present, and one bad article fails the whole context.
Result<NewsContext> read_news_context(const nlohmann::json& object) {
  if (!object.is_object())
    return Error{"invalid type: " + std::string(json_kind_name(object)) +
                 ", expected a news context object"};
  NewsContext context;
  ObjectReader r(object);
  r.required<std::string>("symbol", context.symbol, json_string);
  r.required<DateTime>("timestamp", context.timestamp, read_date_time_utc);
  r.required<bool>("has_breaking_news", context.has_breaking_news, json_bool);
  r.required<std::vector<NewsContextArticle>>("articles", context.articles, read_articles);
  r.required<std::uint32_t>("lookback_minutes", context.lookback_minutes, read_uint32);
  r.required<std::vector<std::string>>("keywords", context.keywords, read_string_list);
  r.optional<float>("news_sentiment", context.news_sentiment, json_float32);
  if (r.error()) return Error{*r.error()};
  return context;
}

// A row from the fast reader is returned as it is and never passes through read_alert_row, so a
// change to the fields or their rules has to be made in both readers. When the fast reader
// declines, the text is parsed again from its start.
Result<AlertRow> parse_alert_row(std::string_view text) {
  if (auto row = read_alert_row_fast(text)) return std::move(*row);
  // Declined: the strict reader gives the row or the error with its position.
  auto value = parse_json_strict(text);
  if (!value) return Error{value.error()};
  return read_alert_row(*value);
}

Result<NewsContext> parse_news_context(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return Error{value.error()};
  return read_news_context(*value);
}

// Each call starts a fresh TextOut, so nothing is put between two rows appended in turn; the
// caller adds any separator.
void append_alert_row(std::string& out, const AlertRow& row) {
  TextOut o(out);
  write_row(o, row);
}
std::string alert_row_text(const AlertRow& row) {
  std::string out;
  // Room for a typical row to save regrowth while appending; longer rows still fit, as the string
  // grows.
  out.reserve(1024);
  append_alert_row(out, row);
  return out;
}
void append_news_context(std::string& out, const NewsContext& context) {
  TextOut o(out);
  write_context(o, context);
}
std::string news_context_text(const NewsContext& context) {
  std::string out;
  append_news_context(out, context);
  return out;
}

// Members come out sorted by name here; the ordered variant below keeps the order of write_row.
nlohmann::json write_alert_row(const AlertRow& row) {
  return row_tree<nlohmann::json>(row);
}
nlohmann::ordered_json write_alert_row_ordered(const AlertRow& row) {
  return row_tree<nlohmann::ordered_json>(row);
}
nlohmann::json write_news_context(const NewsContext& context) {
  return context_tree<nlohmann::json>(context);
}
nlohmann::ordered_json write_news_context_ordered(const NewsContext& context) {
  return context_tree<nlohmann::ordered_json>(context);
}

std::string format_float(std::int64_t n) {
  if (n >= 1'000'000'000) return fixed(static_cast<double>(n) / 1e9, 1) + "B";
  if (n >= 1'000'000) return fixed(static_cast<double>(n) / 1e6, 1) + "M";
  if (n >= 1'000) return fixed(static_cast<double>(n) / 1e3, 0) + "K";
  return std::to_string(n);
}

// Has no step for billions, unlike format_float: 2,500,000,000 gives 2500.0M.
std::string format_volume(std::int64_t n) {
  if (n >= 1'000'000) return fixed(static_cast<double>(n) / 1e6, 1) + "M";
  if (n >= 1'000) return fixed(static_cast<double>(n) / 1e3, 0) + "K";
  return std::to_string(n);
}

std::string format_market_cap(double x) {
  // Tested first because NaN fails every comparison below and would reach the last line as if it
  // were a small amount.
  if (std::isnan(x)) return "$NaN";
  if (x >= 1e9) return "$" + fixed(x / 1e9, 1) + "B";
  // Millions carry no decimal here, unlike in format_float: 2,400,000 gives $2M, while 2.4 billion
  // gives $2.4B.
  if (x >= 1e6) return "$" + fixed(x / 1e6, 0) + "M";
  if (x >= 1e3) return "$" + fixed(x / 1e3, 0) + "K";
  return "$" + fixed(x, 0);
}

// The instant is the UTC one, so the same moment written with another offset gives the same
// identity. Price, tier and the other fields play no part.
AlertIdentity alert_identity(const AlertRow& row) {
  return AlertIdentity{row.symbol, row.alert_type_code, row.timestamp.utc};
}

// Compares the same three fields as alert_identity and must be kept in line with it. The cheap
// number comparisons come first, so the symbols are compared only when those agree.
bool same_alert(const AlertRow& a, const AlertRow& b) {
  return a.timestamp.utc == b.timestamp.utc && a.alert_type_code == b.alert_type_code &&
         a.symbol == b.symbol;
}

// Uses just the three identity fields, so two identities with equal fields hash alike. A field
// added to the identity's comparison may be left out here, but hashing one that is not compared
// would break lookups.
std::size_t AlertIdentityHash::operator()(const AlertIdentity& id) const noexcept {
  std::size_t h = std::hash<std::string>{}(id.symbol);
  // Folds a value into h by reference. The shifted copies of h make the result depend on the order
  // of the calls as well as on the values.
  const auto mix = [&h](std::uint64_t v) {
    h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  };
  mix(static_cast<std::uint64_t>(id.code));
  // An instant before the epoch has a negative count; the cast to unsigned wraps it in a defined
  // way, so it still hashes consistently.
  mix(static_cast<std::uint64_t>(id.instant.time_since_epoch().count()));
  return h;
}

}  // namespace ostrane_core
