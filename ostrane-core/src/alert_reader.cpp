/*
 * Reads alert rows from JSON text in one forward pass with simdjson's on-demand parser, and gives
 * up with an empty result on anything doubtful so that the caller can turn to the strict reader.
 * Each public reader goes through attempt(), which prepares the text, runs a message or row reader
 * on the thread's parser and checks that the text ends there. Member names become numbers, and the
 * number selects both the bit that records the member as seen and the case that converts its
 * value. Conversions throw Decline, which attempt() catches, so a half-filled row never leaves.
 * Text is copied into the row because simdjson's views last only until the thread's parser is used
 * again.
 */
#include "ostrane_core/alert_reader.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <simdjson.h>

#include "ostrane_core/json_util.hpp"
#include "ostrane_core/utf8.hpp"

namespace ostrane_core {
namespace {

namespace od = simdjson::ondemand;

// Member indexes, in declaration order.
enum Member : int {
  // Numbering starts at 0, because a member's number is its index in kNames and its bit in the
  // seen mask. A new member goes at the same place in both lists, before kMemberCount, and needs a
  // case in read_member.
  kTimestamp,
  kBarTimestamp,
  kSymbol,
  kAlertType,
  kAlertTypeCode,
  kAlertTypeDisplay,
  kPrice,
  kMoveAmount,
  kMovePercent,
  kVolume,
  kVolumeDisplay,
  kVolumeRatio,
  kTier,
  kTierDisplay,
  kDetails,
  kCountry,
  kFloatDisplay,
  kFloatShares,
  kShortPercent,
  kReverseSplitDate,
  kMarketCapDisplay,
  kCompanyName,
  kSector,
  kIndustry,
  kDataSource,
  kRecommendation,
  kConfidenceScore,
  kHistoricalWinRate,
  kSampleSize,
  kReasoning,
  kReversalSignals,
  kBreakingNewsKeywords,
  kHasBreakingNews,
  kNewsSentiment,
  kLatestNewsTs,
  kNewsHeadline,
  kSubscriptionType,
  kBreakCount,
  kAccelerationRatio,
  kBreakVelocity,
  kMoveFromClose,
  kSessionVolume,
  kSessionVolumeDisplay,
  kVwapDistancePct,
  // Stands last so that it equals the number of members, now 44. The masks are 64 bits wide, so it
  // may not grow past 64.
  kMemberCount
};

// Same order as the enum. The array's size is fixed by kMemberCount: one name too many does not
// compile, but one too few does and leaves an empty last entry, and two names swapped would fill
// each other's fields.
constexpr std::array<std::string_view, kMemberCount> kNames = {"timestamp",
                                                               "bar_timestamp",
                                                               "symbol",
                                                               "alert_type",
                                                               "alert_type_code",
                                                               "alert_type_display",
                                                               "price",
                                                               "move_amount",
                                                               "move_percent",
                                                               "volume",
                                                               "volume_display",
                                                               "volume_ratio",
                                                               "tier",
                                                               "tier_display",
                                                               "details",
                                                               "country",
                                                               "float_display",
                                                               "float_shares",
                                                               "short_percent",
                                                               "reverse_split_date",
                                                               "market_cap_display",
                                                               "company_name",
                                                               "sector",
                                                               "industry",
                                                               "data_source",
                                                               "recommendation",
                                                               "confidence_score",
                                                               "historical_win_rate",
                                                               "sample_size",
                                                               "reasoning",
                                                               "reversal_signals",
                                                               "breaking_news_keywords",
                                                               "has_breaking_news",
                                                               "news_sentiment",
                                                               "latest_news_ts",
                                                               "news_headline",
                                                               "subscription_type",
                                                               "break_count",
                                                               "acceleration_ratio",
                                                               "break_velocity",
                                                               "move_from_close",
                                                               "session_volume",
                                                               "session_volume_display",
                                                               "vwap_distance_pct"};

// `m` must be between 0 and 63. The 64-bit one matters: a plain int shifted by 32 or more is
// undefined, and the later members lie beyond that. For example, bit(kSymbol) is 1 << 2 = 4.
constexpr std::uint64_t bit(int m) {
  return std::uint64_t{1} << m;
}

// Members without which the row is not read.
constexpr std::uint64_t kRequired =
    bit(kTimestamp) | bit(kSymbol) | bit(kAlertType) | bit(kAlertTypeCode) |
    bit(kAlertTypeDisplay) | bit(kPrice) | bit(kMoveAmount) | bit(kMovePercent) | bit(kVolume) |
    bit(kVolumeDisplay) | bit(kVolumeRatio) | bit(kTier) | bit(kTierDisplay) | bit(kDetails) |
    bit(kRecommendation) | bit(kConfidenceScore) | bit(kReasoning);

// Member names grouped by length: a key is compared with the few names of its length.
struct NameIndex {
  // The longest name now has 22 characters. The constructor indexes by_length with a name's size
  // unchecked, so a name over 24 characters needs this raised first.
  static constexpr std::size_t kMaxLength = 24;
  std::array<std::vector<int>, kMaxLength + 1> by_length;
  NameIndex() {
    for (int i = 0; i < kMemberCount; ++i) by_length[kNames[i].size()].push_back(i);
  }
  // Returns the member's number, or -1 for an unknown key. The size test keeps the index inside
  // by_length, and equal lengths make memcmp a full comparison. For example, "sector" is compared
  // with "symbol" and "volume", the other names of six letters, before it matches.
  int find(std::string_view key) const {
    if (key.size() > kMaxLength) return -1;
    for (int i : by_length[key.size()])
      if (std::memcmp(kNames[i].data(), key.data(), key.size()) == 0) return i;
    return -1;
  }
};

// Built on first use, which the language makes safe between threads, and only read afterwards, so
// all threads share it without a lock.
const NameIndex& names() {
  static const NameIndex index;
  return index;
}

// Any failure below ends the fast read; the caller then reads the text the strict way.
struct Decline {};

// Turns any simdjson error, a wrong type included, into Decline, so the readers below can use the
// value directly.
template <class T>
T take(simdjson::simdjson_result<T> r) {
  T value{};
  if (std::move(r).get(value) != simdjson::SUCCESS) throw Decline{};
  return value;
}

// A JSON null is not a string and declines here; members that may be null go through optional_of
// first.
std::string text_of(od::value& v) {
  return std::string(take(v.get_string()));
}

// Whole numbers are accepted too, so 5 reads as 5.0.
double double_of(od::value& v) {
  double d = take(v.get_double());
  // The tree reader takes "-0" as the integer 0 and so as +0.0.
  if (d == 0 && std::signbit(d)) {
    // The double alone cannot tell "-0" from "-0.0", so the token as written decides. "-0" has no
    // point or exponent and becomes +0.0; "-0.0" and "-0e0" keep their sign.
    const std::string_view token = v.raw_json_token();
    if (token.find_first_of(".eE") == std::string_view::npos) d = 0;
  }
  return d;
}

// Reads at 64 bits and checks the range before narrowing, so a number that does not fit declines
// instead of wrapping: 2147483648 is refused for an int32. Numbers written with a fraction or
// exponent, such as 5.0, decline as well.
template <class T>
T integer_of(od::value& v) {
  static_assert(std::is_integral_v<T>);
  if constexpr (std::is_signed_v<T>) {
    const std::int64_t i = take(v.get_int64());
    if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) throw Decline{};
    return static_cast<T>(i);
  } else {
    // get_uint64 refuses negative numbers, so only the upper bound is left to check.
    const std::uint64_t u = take(v.get_uint64());
    if (u > std::numeric_limits<T>::max()) throw Decline{};
    return static_cast<T>(u);
  }
}

// When the answer is false the value is still unread, which lets optional_of test for null and
// then pass the same value on.
bool is_null(od::value& v) {
  bool null = false;
  if (v.is_null().get(null) != simdjson::SUCCESS) throw Decline{};
  return null;
}

DateTime date_time_of(od::value& v) {
  auto d = parse_rfc3339(take(v.get_string()));
  if (!d) throw Decline{};
  return *d;
}

// Keeps the order of the items. An empty array gives an empty list, while null or an item that is
// not a string declines the whole row.
std::vector<std::string> list_of(od::value& v) {
  std::vector<std::string> out;
  od::array items = take(v.get_array());
  for (auto item : items) {
    od::value value;
    if (item.get(value) != simdjson::SUCCESS) throw Decline{};
    out.push_back(text_of(value));
  }
  return out;
}

// Null becomes an empty optional, and anything else must satisfy `read`: a value of the wrong type
// declines rather than counting as absent.
template <class T, class Read>
std::optional<T> optional_of(od::value& v, Read read) {
  if (is_null(v)) return std::nullopt;
  return read(v);
}

// A member the row does not know: any scalar is taken as it is (and so checked); a nested
// value might hide a duplicate member, which only the strict reader looks for.
void skip_unknown(od::value& v) {
  // The on-demand parser checks a scalar only when it is read, so stepping over one would accept
  // malformed text. The values taken here are thrown away.
  switch (take(v.type())) {
    case od::json_type::string:
      take(v.get_string());
      break;
    case od::json_type::number:
      take(v.get_double());
      break;
    case od::json_type::boolean:
      take(v.get_bool());
      break;
    case od::json_type::null:
      // type() goes by the first character alone, so the word itself still has to be checked.
      if (!is_null(v)) throw Decline{};
      break;
    default:
      throw Decline{};
  }
}

// Unknown member names seen in one object, for the duplicate check.
class SeenNames {
 public:
  // Needed only for unknown names, since known members are tracked by their bits. Names are
  // compared unescaped, so two spellings of one key count as a duplicate.
  void add(std::string_view key) {
    for (const auto& k : names_)
      if (k == key) throw Decline{};
    names_.emplace_back(key);
  }

 private:
  std::vector<std::string> names_;
};

// Reads `v` once into the field for member `m`. Null is accepted only where optional_of is used;
// the lists and has_breaking_news may be missing from a row but decline when null.
void read_member(AlertRow& row, int m, od::value& v) {
  switch (m) {
    case kTimestamp:
      row.timestamp = date_time_of(v);
      break;
    case kBarTimestamp:
      row.bar_timestamp = optional_of<DateTime>(v, date_time_of);
      break;
    case kSymbol:
      row.symbol = text_of(v);
      break;
    case kAlertType: {
      auto t = alert_type_from_string(take(v.get_string()));
      if (!t) throw Decline{};
      row.alert_type = *t;
      break;
    }
    case kAlertTypeCode: {
      const std::string_view s = take(v.get_string());
      char32_t cp = 0;
      // The string must hold exactly one code point: the first sequence has to span all of it. A
      // three-byte arrow decodes with length 3 and passes; "AB" gives 1 against a size of 2 and
      // declines. The empty string is refused first, because a length of 0 would equal its size.
      if (s.empty() || utf8_decode(s, 0, cp) != s.size()) throw Decline{};
      row.alert_type_code = cp;
      break;
    }
    case kAlertTypeDisplay:
      row.alert_type_display = text_of(v);
      break;
    case kPrice:
      row.price = double_of(v);
      break;
    case kMoveAmount:
      row.move_amount = double_of(v);
      break;
    case kMovePercent:
      row.move_percent = double_of(v);
      break;
    case kVolume:
      row.volume = integer_of<std::int64_t>(v);
      break;
    case kVolumeDisplay:
      row.volume_display = text_of(v);
      break;
    case kVolumeRatio:
      row.volume_ratio = double_of(v);
      break;
    case kTier: {
      auto t = quality_tier_from_string(take(v.get_string()));
      if (!t) throw Decline{};
      row.tier = *t;
      break;
    }
    case kTierDisplay:
      row.tier_display = text_of(v);
      break;
    case kDetails:
      row.details = text_of(v);
      break;
    case kCountry:
      row.country = optional_of<std::string>(v, text_of);
      break;
    case kFloatDisplay:
      row.float_display = optional_of<std::string>(v, text_of);
      break;
    case kFloatShares:
      row.float_shares = optional_of<std::int64_t>(v, integer_of<std::int64_t>);
      break;
    case kShortPercent:
      row.short_percent = optional_of<double>(v, double_of);
      break;
    case kReverseSplitDate:
      row.reverse_split_date = optional_of<DateTime>(v, date_time_of);
      // Only this date is converted to UTC; the other two stay as parse_rfc3339 returned them.
      if (row.reverse_split_date) row.reverse_split_date = to_utc(*row.reverse_split_date);
      break;
    case kMarketCapDisplay:
      row.market_cap_display = optional_of<std::string>(v, text_of);
      break;
    case kCompanyName:
      row.company_name = optional_of<std::string>(v, text_of);
      break;
    case kSector:
      row.sector = optional_of<std::string>(v, text_of);
      break;
    case kIndustry:
      row.industry = optional_of<std::string>(v, text_of);
      break;
    case kDataSource:
      row.data_source = optional_of<std::string>(v, text_of);
      break;
    case kRecommendation: {
      auto r = trade_recommendation_from_string(take(v.get_string()));
      if (!r) throw Decline{};
      row.recommendation = *r;
      break;
    }
    case kConfidenceScore:
      row.confidence_score = double_of(v);
      break;
    case kHistoricalWinRate:
      row.historical_win_rate = optional_of<double>(v, double_of);
      break;
    case kSampleSize:
      row.sample_size = optional_of<std::int32_t>(v, integer_of<std::int32_t>);
      break;
    case kReasoning:
      row.reasoning = list_of(v);
      break;
    case kReversalSignals:
      row.reversal_signals = list_of(v);
      break;
    case kBreakingNewsKeywords:
      row.breaking_news_keywords = list_of(v);
      break;
    case kHasBreakingNews:
      row.has_breaking_news = take(v.get_bool());
      break;
    case kNewsSentiment:
      // Read as a double and then narrowed, so the sign rule for zero in double_of holds here too.
      row.news_sentiment =
          optional_of<float>(v, [](od::value& x) { return narrow_to_float32(double_of(x)); });
      break;
    case kLatestNewsTs:
      row.latest_news_ts = optional_of<std::string>(v, text_of);
      break;
    case kNewsHeadline:
      row.news_headline = optional_of<std::string>(v, text_of);
      break;
    case kSubscriptionType:
      row.subscription_type = optional_of<std::string>(v, text_of);
      break;
    case kBreakCount:
      row.break_count = optional_of<std::uint32_t>(v, integer_of<std::uint32_t>);
      break;
    case kAccelerationRatio:
      row.acceleration_ratio = optional_of<double>(v, double_of);
      break;
    case kBreakVelocity:
      row.break_velocity = optional_of<double>(v, double_of);
      break;
    case kMoveFromClose:
      row.move_from_close = optional_of<double>(v, double_of);
      break;
    case kSessionVolume:
      row.session_volume = optional_of<std::int64_t>(v, integer_of<std::int64_t>);
      break;
    case kSessionVolumeDisplay:
      row.session_volume_display = optional_of<std::string>(v, text_of);
      break;
    case kVwapDistancePct:
      row.vwap_distance_pct = optional_of<double>(v, double_of);
      break;
    default:
      throw Decline{};
  }
}

// Takes members in the order they stand in the text, each value read before the next field is
// asked for. Optional members that do not appear keep the defaults of AlertRow.
AlertRow read_row(od::value object_value) {
  od::object object = take(object_value.get_object());
  AlertRow row;
  std::uint64_t seen = 0;
  SeenNames unknown;
  for (auto field : object) {
    // Unescaped before the lookup, so a name written with escapes is still recognised, and still
    // caught as a duplicate.
    const std::string_view key = take(field.unescaped_key());
    od::value value = take(field.value());
    const int m = names().find(key);
    if (m < 0) {
      unknown.add(key);
      skip_unknown(value);
      continue;
    }
    // A second "price" finds bit 6 already set and declines, so neither value silently wins.
    if (seen & bit(m)) throw Decline{};
    seen |= bit(m);
    read_member(row, m, value);
  }
  // Masking leaves the optional members out of the comparison. A row without "tier" lacks bit 12
  // and declines, however many others it has.
  if ((seen & kRequired) != kRequired) throw Decline{};
  return row;
}

// The strict reader refuses raw control characters in strings, which simdjson takes;
// well-formed feed messages carry none anywhere (JSON.stringify escapes them).
bool has_control_bytes(std::string_view text) {
  // Read as unsigned, since a negative char from a multi-byte character would otherwise count as
  // below 0x20. Line breaks and tabs between tokens count too, so indented JSON goes to the strict
  // reader.
  for (unsigned char c : text)
    if (c < 0x20) return true;
  return false;
}

// One parser per thread, with a padded copy of the text (the input must be followed by
// SIMDJSON_PADDING readable bytes).
struct ThreadParser {
  // Reused between messages to keep its memory. Starting a new document invalidates the previous
  // one and its strings, so two reads on one thread must not overlap.
  od::parser parser;
  std::string buffer;

  // The view's length covers the text alone, and its capacity includes the padding. A 300-byte
  // text gives length 300 and capacity 300 + SIMDJSON_PADDING. The result points into `buffer` and
  // lasts until the next call.
  simdjson::padded_string_view pad(std::string_view text) {
    buffer.assign(text);
    buffer.resize(text.size() + simdjson::SIMDJSON_PADDING, ' ');
    return simdjson::padded_string_view(buffer.data(), text.size(), buffer.size());
  }
};

ThreadParser& thread_parser() {
  thread_local ThreadParser p;
  return p;
}

// attempt() declares kJsonPadding bytes behind a padded text, which must cover what simdjson may
// read past the end.
static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

// `read` returns the row, or nothing for a message that is well formed but no alert
// (most non-alert messages: no exception for them).
template <class Read>
std::optional<AlertRow> attempt(std::string_view text, bool padded, Read read) {
  // Done before parsing, as simdjson would not report these bytes inside strings.
  if (has_control_bytes(text)) return std::nullopt;
  try {
    auto& p = thread_parser();
    // A padded text is parsed where it lies and must stay unchanged until the read is over; any
    // other text is copied first.
    od::document doc = take(p.parser.iterate(
        padded ? simdjson::padded_string_view(text.data(), text.size(), text.size() + kJsonPadding)
               : p.pad(text)));
    std::optional<AlertRow> row = read(doc);
    if (!row) return std::nullopt;
    // Nothing may follow the value: the location is out of bounds at the end.
    const char* rest = nullptr;
    // Meaningful only once `read` has consumed the whole value, which the readers do whenever they
    // return a row. A second value after the first still has a location, so such a text is
    // refused.
    if (doc.current_location().get(rest) == simdjson::SUCCESS) return std::nullopt;
    return row;
  } catch (const Decline&) {
    // Decline does not derive from std::exception and needs its own handler.
    return std::nullopt;
  } catch (const std::exception&) {
    // Covers what the library or an allocation may throw; the caller sees the same empty result.
    return std::nullopt;
  }
}

}  // namespace

// For a row that stands alone, without the "type" and "data" wrapper. A text that is not an object
// declines.
std::optional<AlertRow> read_alert_row_fast(std::string_view text) {
  return attempt(text, false, [](od::document& doc) -> std::optional<AlertRow> {
    od::value v = take(doc.get_value());
    return read_row(v);
  });
}

namespace {

// Accepts both message forms, the object and the two-element array. An empty return means another
// kind of message, whose remainder has not been checked; a throw means an alert that cannot be
// read here. The caller gets an empty optional for both.
std::optional<AlertRow> read_message(od::document& doc) {
  switch (take(doc.type())) {
    case od::json_type::object: {
      // "type" comes first in the feed's messages; data before it is left to the
      // strict reader.
      od::object message = take(doc.get_object());
      bool type_seen = false;
      bool data_seen = false;
      std::optional<AlertRow> row;
      SeenNames unknown;
      for (auto field : message) {
        const std::string_view key = take(field.unescaped_key());
        od::value value = take(field.value());
        if (key == "type") {
          if (type_seen) throw Decline{};
          type_seen = true;
          // Any other kind is the strict reader's.
          if (take(value.get_string()) != "Alert") return std::nullopt;
        } else if (key == "data") {
          if (data_seen) throw Decline{};
          data_seen = true;
          // The kind must be known before "data" is read as a row, since the parser moves forward
          // only and the data of another kind has a different shape.
          if (!type_seen) throw Decline{};
          row = read_row(value);
        } else {
          unknown.add(key);
          skip_unknown(value);
        }
      }
      // Reached after the closing brace, so it catches an object without "type" or without "data",
      // including an empty one.
      if (!type_seen || !row) throw Decline{};
      return std::move(*row);
    }
    case od::json_type::array: {
      od::array items = take(doc.get_array());
      // Counts the items so that the length can be checked at the end: ["Alert"] stops at 1 and
      // declines, and a third item declines as soon as it is met.
      std::size_t n = 0;
      std::optional<AlertRow> row;
      for (auto item_result : items) {
        od::value item;
        if (item_result.get(item) != simdjson::SUCCESS) throw Decline{};
        if (n == 0) {
          if (take(item.get_string()) != "Alert") return std::nullopt;
        } else if (n == 1) {
          row = read_row(item);
        } else {
          throw Decline{};
        }
        ++n;
      }
      if (n != 2 || !row) throw Decline{};
      return std::move(*row);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

// Copies the text into the thread's buffer first, so it may end anywhere in memory.
std::optional<AlertRow> read_alert_message_fast(std::string_view text) {
  return attempt(text, false, read_message);
}

// Saves that copy. The caller must guarantee kJsonPadding initialised bytes after the text, as
// nothing here can check for them.
std::optional<AlertRow> read_alert_message_fast_padded(std::string_view text) {
  return attempt(text, true, read_message);
}

}  // namespace ostrane_core
