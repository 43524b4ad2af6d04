/*
 * Converts the settings record to JSON and back, and supplies its default values and its tests for
 * watched and quiet symbols. Reading starts from a default-constructed record and passes it
 * through a member-by-member reader that keeps the first error and skips the rest, so the caller
 * gets either a whole record or one reason. Writing builds an ordered object in a fixed member
 * order and omits several members that are off, empty or unset, which a later read treats as
 * missing. Filter presets nested in the record use the same reader and the same limit writer. No
 * mutable state outlives a call.
 */
#include "settings/settings_record.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "ostrane_core/json_util.hpp"

#ifndef OSTRANE_DEFAULT_SERVER_HOST
#error "OSTRANE_DEFAULT_SERVER_HOST must be defined by the build"
#endif

namespace ostrane_gui {

using nlohmann::json;
using ostrane_core::Error;
using ostrane_core::Result;

// The host is fixed when the program is built; the guard above stops a build that does not define
// the macro.
std::string default_server_host() {
  return OSTRANE_DEFAULT_SERVER_HOST;
}
std::string default_float_color_scheme() {
  return "green-cyan-red";
}
std::string default_volume_color_scheme() {
  return "orange-magenta";
}
std::string default_alert_sound() {
  return "beep";
}
std::string default_protocol() {
  return "ws";
}
std::string default_quic_url() {
  return "quic://" + default_server_host() + ":4433";
}

// read_runtime_settings() also starts from a default-constructed record, so a change to a member's
// default changes what a missing member means when an existing file is read.
RuntimeSettings built_in_settings() {
  return RuntimeSettings{};
}

// The match is exact and case-sensitive: "abc" is not found in a list that holds "ABC".
bool is_watched(const std::vector<std::string>& watched, const std::string& symbol) {
  return std::find(watched.begin(), watched.end(), symbol) != watched.end();
}

// The end time itself is no longer quiet: with an entry of 10:00:00, a call at 09:59:59 returns
// true and one at 10:00:00 returns false. A symbol without an entry is not quiet.
bool is_quiet(const QuietTimes& quiet, const std::string& symbol,
              std::chrono::system_clock::time_point now) {
  if (quiet.empty()) return false;
  const auto it = quiet.find(symbol);
  return it != quiet.end() && now < it->second;
}

// Uses the exact negation of the comparison in is_quiet(), so an entry goes only once it has
// stopped silencing its symbol. Keep the two comparisons in step.
void drop_expired_quiet_times(QuietTimes& quiet, std::chrono::system_clock::time_point now) {
  std::erase_if(quiet, [now](const auto& entry) { return !(now < entry.second); });
}

namespace {

// Names a JSON value in a reason the way the bridge's other argument errors do.
std::string describe(const json& v) {
  // Scalars are shown with their value, for instance "integer `5`", while arrays and objects are
  // named by kind only, which keeps the message short however large the value is.
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + ostrane_core::dump_json(v) + "`";
    case json::value_t::string:
      // The replace handler substitutes invalid UTF-8. With the default strict handler dump()
      // would throw here, in the middle of building an error message.
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Supplies the "expected" half of an integer error. Reading a member of another integer type needs
// a branch for that type here.
template <class Int>
constexpr const char* int_expected() {
  if constexpr (std::is_same_v<Int, std::uint64_t>) return "an integer (u64)";
  if constexpr (std::is_same_v<Int, std::uint32_t>) return "an integer (u32)";
  if constexpr (std::is_same_v<Int, std::uint8_t>) return "an integer (u8)";
  if constexpr (std::is_same_v<Int, std::int64_t>) return "an integer (i64)";
}

// The two failures lead to different messages in MemberReader::check(): wrong_type becomes
// "invalid type", out_of_range becomes "invalid value".
enum class Fit { ok, wrong_type, out_of_range };

// JSON integers only: a fraction, or a number written with a fraction or exponent,
// is the wrong type for an integer member.
template <class Int>
Fit to_integer(const json& v, Int& out) {
  using Limits = std::numeric_limits<Int>;
  // This test has to come first, because is_number_integer() is also true for unsigned values.
  // Reading 2^63 or more as a signed 64-bit number would turn it negative, and the range test
  // below would then judge the wrong value.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // For an 8-bit target 255 passes and 300 is out of range; for a signed 64-bit target this
    // rejects 2^63 and above.
    if (u > static_cast<std::uint64_t>(Limits::max())) return Fit::out_of_range;
    out = static_cast<Int>(u);
    return Fit::ok;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      // The sign is tested before the cast, since -1 cast to unsigned would become the largest
      // 64-bit value and pass as a u64.
      if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(Limits::max()))
        return Fit::out_of_range;
    } else {
      if (i < static_cast<std::int64_t>(Limits::min()) ||
          i > static_cast<std::int64_t>(Limits::max()))
        return Fit::out_of_range;
    }
    out = static_cast<Int>(i);
    return Fit::ok;
  }
  // Reached by 3.0 and 1e3 as well as by strings and null: the number's JSON type decides, not
  // whether its value is whole.
  return Fit::wrong_type;
}

// Any JSON number that rounds to a finite 32-bit float.
Fit to_float32(const json& v, float& out) {
  if (!v.is_number()) return Fit::wrong_type;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return Fit::out_of_range;
  constexpr double kMax = std::numeric_limits<float>::max();
  // Values up to half a unit above the largest float still round to it; beyond that
  // the conversion would overflow.
  constexpr double kRoundsToMax = 0x1.ffffffp127;
  // The bound is the midpoint between the largest float and 2^128. A tie rounds to even, which
  // here is 2^128, so the midpoint itself must be refused, hence >= and not >.
  if (std::fabs(d) >= kRoundsToMax) return Fit::out_of_range;
  // Values in this narrow band are set to the largest float by hand, because converting a double
  // outside the float range is undefined behaviour in C++.
  if (std::fabs(d) > kMax) {
    out = d < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    return Fit::ok;
  }
  out = static_cast<float>(d);
  return Fit::ok;
}

// Reads members one by one into a record that starts with the built-in values, which
// are also the values of missing members that are not required. Keeps the first error.
class MemberReader {
 public:
  // Callers check that the value is an object first; for any other kind, find() would report
  // required members as missing instead of naming the wrong type.
  explicit MemberReader(const json& object) : object_(object) {}

  // Look at this after the last read. Members read before the error have already been stored, so a
  // record with an error set is only partly filled and must be dropped.
  const std::optional<std::string>& error() const { return error_; }

  // `required` matters only when the key is absent. A null is present and not a string, so a null
  // min_tier gives "invalid type: null, expected a string for field `min_tier`" rather than
  // counting as missing.
  void text(const char* key, std::string& out, bool required = false) {
    const json* v = find(key, required);
    if (!v) return;
    if (!v->is_string()) return wrong_type(key, *v, "a string");
    out = v->get<std::string>();
  }

  void boolean(const char* key, bool& out, bool required = false) {
    const json* v = find(key, required);
    if (!v) return;
    if (!v->is_boolean()) return wrong_type(key, *v, "a boolean");
    out = v->get<bool>();
  }

  // Converts into a local and stores it only when it fits, so a refused number leaves the member
  // as it was. With a u8 target, 300 gives "invalid value: integer `300`, expected an integer
  // (u8)" and the field name.
  template <class Int>
  void integer(const char* key, Int& out, bool required = false) {
    const json* v = find(key, required);
    if (!v) return;
    Int value{};
    if (check(key, *v, to_integer(*v, value), int_expected<Int>())) out = value;
  }

  void optional_text(const char* key, std::optional<std::string>& out) {
    const json* v = find_optional(key);
    if (!v) return;
    if (!v->is_string()) return wrong_type(key, *v, "a string");
    out = v->get<std::string>();
  }

  template <class Int>
  void optional_integer(const char* key, std::optional<Int>& out) {
    const json* v = find_optional(key);
    if (!v) return;
    Int value{};
    if (check(key, *v, to_integer(*v, value), int_expected<Int>())) out = value;
  }

  // An object of symbol -> RFC 3339 date-time; null is the empty object.
  void quiet_times(const char* key, QuietTimes& out) {
    const json* v = find_optional(key);
    if (!v) return;
    if (!v->is_object()) return wrong_type(key, *v, "a map");
    // Entries collect in a local map that replaces the member only after the last one has parsed,
    // so one bad time leaves the member untouched.
    QuietTimes read;
    for (const auto& [symbol, until] : v->items()) {
      if (!until.is_string()) return wrong_type(key, until, "an RFC 3339 date-time");
      auto time = ostrane_core::parse_rfc3339(until.get_ref<const std::string&>());
      if (!time) {
        error_ = "invalid value: " + describe(until) +
                 ", expected an RFC 3339 date-time for field `" + key + "`";
        return;
      }
      // Anything finer than a millisecond is cut off towards the past, so .1239 of a second
      // becomes .123. Times that have already passed are kept; dropping them is left to
      // drop_expired_quiet_times().
      read[symbol] = std::chrono::floor<std::chrono::milliseconds>(time->utc);
    }
    out = std::move(read);
  }

  // A finite number of at least zero; null means absent.
  void optional_limit(const char* key, std::optional<double>& out) {
    const json* v = find_optional(key);
    if (!v) return;
    if (!v->is_number()) return wrong_type(key, *v, "a number (f64)");
    const double d = v->get<double>();
    // Zero is accepted and stays distinct from absent: 0 is stored as a set limit, while null
    // leaves the member unset.
    if (!std::isfinite(d) || d < 0) {
      error_ = "invalid value: " + describe(*v) + ", expected a number of at least 0 for field `" +
               key + "`";
      return;
    }
    out = d;
  }

  // A sequence of strings; null is the empty sequence.
  void text_list(const char* key, std::vector<std::string>& out) {
    const json* v = find_optional(key);
    if (!v) return;
    if (!v->is_array()) return wrong_type(key, *v, "a sequence of strings");
    std::vector<std::string> read;
    for (const auto& item : *v) {
      if (!item.is_string()) return wrong_type(key, item, "a string");
      read.push_back(item.get<std::string>());
    }
    out = std::move(read);
  }

  // A sequence of presets, each an object with a name; null is the empty sequence.
  void filter_presets(const char* key, std::vector<FilterPreset>& out) {
    const json* v = find_optional(key);
    if (!v) return;
    if (!v->is_array()) return wrong_type(key, *v, "a sequence of filter presets");
    std::vector<FilterPreset> read;
    for (const auto& item : *v) {
      if (!item.is_object()) return wrong_type(key, item, "a filter preset");
      FilterPreset p;
      // Each preset gets its own reader, because keys are looked up in that preset's object and
      // its error must be collected apart from this reader's.
      MemberReader r(item);
      r.text("name", p.name, true);
      r.pills("pills", p.pills);
      r.integer("max_float_filter", p.max_float_filter);
      r.optional_limit("min_price_filter", p.min_price_filter);
      r.optional_limit("max_price_filter", p.max_price_filter);
      r.optional_limit("min_volume_filter", p.min_volume_filter);
      r.optional_limit("min_rvol_filter", p.min_rvol_filter);
      r.optional_limit("min_move_filter", p.min_move_filter);
      if (r.error()) {
        // Adds the outer field to the inner reason, as in "missing field `name` in field
        // `filter_presets`". One bad preset fails the whole list, and with it the whole record.
        error_ = *r.error() + " in field `" + key + "`";
        return;
      }
      read.push_back(std::move(p));
    }
    out = std::move(read);
  }

  // An object of key -> boolean, read in key order; null is the empty object.
  void pills(const char* key, std::vector<std::pair<std::string, bool>>& out) {
    const json* v = find_optional(key);
    if (!v) return;
    if (!v->is_object()) return wrong_type(key, *v, "a map");
    // The map gives key order whatever order the source object iterates in; preset_json() sorts
    // the same way, so the order survives a write and a read.
    std::map<std::string, bool> read;
    for (const auto& [name, on] : v->items()) {
      if (!on.is_boolean()) return wrong_type(key, on, "a boolean");
      read[name] = on.get<bool>();
    }
    out.assign(read.begin(), read.end());
  }

  void optional_float(const char* key, std::optional<float>& out) {
    const json* v = find_optional(key);
    if (!v) return;
    float value = 0;
    if (check(key, *v, to_float32(*v, value), "a number (f32)")) out = value;
  }

 private:
  // Every read goes through here, and once an error is set it returns null, so the later reads do
  // nothing and cannot overwrite the first reason. The pointer refers into the JSON object and is
  // not owned by the caller.
  const json* find(const char* key, bool required) {
    if (error_) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) {
      if (required) error_ = std::string("missing field `") + key + "`";
      return nullptr;
    }
    return &*it;
  }

  // Missing and null both leave an optional member absent.
  const json* find_optional(const char* key) {
    // Null also comes back when an earlier read failed, so callers cannot tell these cases apart
    // and simply leave their output unchanged.
    const json* v = find(key, false);
    return v && !v->is_null() ? v : nullptr;
  }

  void wrong_type(const char* key, const json& v, const char* expected) {
    error_ = "invalid type: " + describe(v) + ", expected " + expected + " for field `" + key + "`";
  }

  // Returns true only when the converted value may be stored; otherwise the reason has already
  // been recorded.
  bool check(const char* key, const json& v, Fit fit, const char* expected) {
    switch (fit) {
      case Fit::ok:
        return true;
      case Fit::wrong_type:
        wrong_type(key, v, expected);
        return false;
      case Fit::out_of_range:
        error_ =
            "invalid value: " + describe(v) + ", expected " + expected + " for field `" + key + "`";
        return false;
    }
    return false;
  }

  // Held by reference, so the JSON object must outlive the reader and stay unmodified while
  // members are read.
  const json& object_;
  std::optional<std::string> error_;
};

}  // namespace

// Members with unknown names are ignored. The order of the reads decides which problem is reported
// when there are several.
Result<RuntimeSettings> read_runtime_settings(const json& value) {
  if (!value.is_object())
    return Error{"invalid type: " + describe(value) + ", expected struct RuntimeSettings"};
  RuntimeSettings s;
  MemberReader r(value);
  r.text("websocket_url", s.websocket_url);
  r.optional_text("api_key", s.api_key);
  // This member and the next two are the only ones whose absence is an error; the others keep
  // their default when missing.
  r.text("min_tier", s.min_tier, true);
  r.integer("max_alerts", s.max_alerts, true);
  r.boolean("audio_alerts", s.audio_alerts, true);
  r.boolean("show_hod_break", s.show_hod_break);
  r.boolean("show_lod_break", s.show_lod_break);
  r.boolean("show_volume_accel", s.show_volume_accel);
  r.boolean("show_top_reversal", s.show_top_reversal);
  r.boolean("show_bottom_reversal", s.show_bottom_reversal);
  r.boolean("show_squeeze", s.show_squeeze);
  r.boolean("show_micro_squeeze", s.show_micro_squeeze);
  r.boolean("show_open_momentum", s.show_open_momentum);
  r.boolean("show_fade_entry", s.show_fade_entry);
  r.boolean("show_hod_reversal", s.show_hod_reversal);
  r.boolean("show_lod_bounce", s.show_lod_bounce);
  r.boolean("show_tier_a", s.show_tier_a);
  r.boolean("show_tier_b", s.show_tier_b);
  r.boolean("show_tier_c", s.show_tier_c);
  r.text("float_color_scheme", s.float_color_scheme);
  r.text("volume_color_scheme", s.volume_color_scheme);
  r.text("alert_sound", s.alert_sound);
  r.integer("sound_volume", s.sound_volume);
  r.optional_text("api_url", s.api_url);
  r.optional_integer("bottom_panes_height", s.bottom_panes_height);
  r.optional_float("pattern_pane_ratio", s.pattern_pane_ratio);
  r.boolean("filter_news_by_symbol", s.filter_news_by_symbol);
  r.boolean("filter_patterns_by_symbol", s.filter_patterns_by_symbol);
  r.integer("max_float_filter", s.max_float_filter);
  r.integer("startup_alerts_limit", s.startup_alerts_limit);
  r.integer("startup_news_limit", s.startup_news_limit);
  r.text("protocol", s.protocol);
  r.text("quic_url", s.quic_url);
  r.boolean("desktop_notifications", s.desktop_notifications);
  r.boolean("speak_alerts", s.speak_alerts);
  r.quiet_times("quiet_until", s.quiet_until);
  r.boolean("record_session", s.record_session);
  r.optional_limit("min_price_filter", s.min_price_filter);
  r.optional_limit("max_price_filter", s.max_price_filter);
  r.optional_limit("min_volume_filter", s.min_volume_filter);
  r.optional_limit("min_rvol_filter", s.min_rvol_filter);
  r.optional_limit("min_move_filter", s.min_move_filter);
  r.filter_presets("filter_presets", s.filter_presets);
  r.text_list("watched_symbols", s.watched_symbols);
  r.boolean("announce_alerts", s.announce_alerts);
  // One check at the end is enough, because the reader ignores every read after the first error.
  if (r.error()) return Error{*r.error()};
  return s;
}

// A parse error is passed on unchanged, so the reason tells of either broken JSON or an unsuitable
// member.
Result<RuntimeSettings> read_runtime_settings_text(std::string_view text) {
  auto parsed = ostrane_core::parse_json_strict(text);
  if (!parsed) return Error{parsed.error()};
  return read_runtime_settings(*parsed);
}

namespace {

// An unset value becomes an explicit null, which find_optional() reads back as absent.
template <class T>
json optional_json(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// A whole limit as an integer (500000, not 5e+05), any other as the double's shortest form.
json limit_json(double v) {
  // Below 2^53 a double holds every whole number exactly and the cast fits in 64 bits, so the
  // integer equals the limit. 2.5 fails the first test and stays a double.
  if (v == std::floor(v) && v < 0x1p53) return json(static_cast<std::int64_t>(v));
  return json(v);
}

// The scan limits that are set, in member order.
void put_limits(nlohmann::ordered_json& out, const std::optional<double>& min_price,
                const std::optional<double>& max_price, const std::optional<double>& min_volume,
                const std::optional<double>& min_rvol, const std::optional<double>& min_move) {
  // Unset limits are left out rather than written as null; the reader treats both alike.
  if (min_price) out["min_price_filter"] = limit_json(*min_price);
  if (max_price) out["max_price_filter"] = limit_json(*max_price);
  if (min_volume) out["min_volume_filter"] = limit_json(*min_volume);
  if (min_rvol) out["min_rvol_filter"] = limit_json(*min_rvol);
  if (min_move) out["min_move_filter"] = limit_json(*min_move);
}

nlohmann::ordered_json preset_json(const FilterPreset& p) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = p.name;
  nlohmann::ordered_json pills = nlohmann::ordered_json::object();
  // Sorted by key so that the output does not depend on the order of the vector, and a repeated
  // key is written once.
  std::map<std::string, bool> sorted(p.pills.begin(), p.pills.end());
  for (const auto& [key, on] : sorted) pills[key] = on;
  out["pills"] = std::move(pills);
  out["max_float_filter"] = p.max_float_filter;
  put_limits(out, p.min_price_filter, p.max_price_filter, p.min_volume_filter, p.min_rvol_filter,
             p.min_move_filter);
  return out;
}

}  // namespace

// The key is included whenever the record holds one, so a caller that wants it left out must clear
// it first. Insertion order is output order, so moving a line here moves the member in the text.
nlohmann::ordered_json write_runtime_settings(const RuntimeSettings& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["websocket_url"] = s.websocket_url;
  out["api_key"] = optional_json(s.api_key);
  out["min_tier"] = s.min_tier;
  out["max_alerts"] = s.max_alerts;
  out["audio_alerts"] = s.audio_alerts;
  out["show_hod_break"] = s.show_hod_break;
  out["show_lod_break"] = s.show_lod_break;
  out["show_volume_accel"] = s.show_volume_accel;
  out["show_top_reversal"] = s.show_top_reversal;
  out["show_bottom_reversal"] = s.show_bottom_reversal;
  out["show_squeeze"] = s.show_squeeze;
  out["show_micro_squeeze"] = s.show_micro_squeeze;
  out["show_open_momentum"] = s.show_open_momentum;
  out["show_fade_entry"] = s.show_fade_entry;
  out["show_hod_reversal"] = s.show_hod_reversal;
  out["show_lod_bounce"] = s.show_lod_bounce;
  out["show_tier_a"] = s.show_tier_a;
  out["show_tier_b"] = s.show_tier_b;
  out["show_tier_c"] = s.show_tier_c;
  out["float_color_scheme"] = s.float_color_scheme;
  out["volume_color_scheme"] = s.volume_color_scheme;
  out["alert_sound"] = s.alert_sound;
  out["sound_volume"] = static_cast<std::uint64_t>(s.sound_volume);
  out["api_url"] = optional_json(s.api_url);
  out["bottom_panes_height"] = optional_json(s.bottom_panes_height);
  out["pattern_pane_ratio"] =
      s.pattern_pane_ratio ? ostrane_core::float32_json(*s.pattern_pane_ratio) : json(nullptr);
  out["filter_news_by_symbol"] = s.filter_news_by_symbol;
  out["filter_patterns_by_symbol"] = s.filter_patterns_by_symbol;
  out["max_float_filter"] = s.max_float_filter;
  out["startup_alerts_limit"] = s.startup_alerts_limit;
  out["startup_news_limit"] = s.startup_news_limit;
  out["protocol"] = s.protocol;
  out["quic_url"] = s.quic_url;
  // Written only when on. When it is missing, reading leaves the record's default in place, so
  // that default has to mean "off" for the value to survive; the other members written only when
  // true depend on the same rule.
  if (s.desktop_notifications) out["desktop_notifications"] = true;
  if (s.speak_alerts) out["speak_alerts"] = true;
  if (!s.quiet_until.empty()) {
    nlohmann::ordered_json quiet = nlohmann::ordered_json::object();
    // Expired entries are written too unless drop_expired_quiet_times() has run before.
    for (const auto& [symbol, until] : s.quiet_until)
      quiet[symbol] = ostrane_core::format_rfc3339(ostrane_core::DateTime{until, {}});
    out["quiet_until"] = std::move(quiet);
  }
  if (s.record_session) out["record_session"] = true;
  put_limits(out, s.min_price_filter, s.max_price_filter, s.min_volume_filter, s.min_rvol_filter,
             s.min_move_filter);
  if (!s.filter_presets.empty()) {
    nlohmann::ordered_json presets = nlohmann::ordered_json::array();
    for (const auto& p : s.filter_presets) presets.push_back(preset_json(p));
    out["filter_presets"] = std::move(presets);
  }
  if (!s.watched_symbols.empty()) out["watched_symbols"] = s.watched_symbols;
  if (s.announce_alerts) out["announce_alerts"] = true;
  return out;
}

// A standard exception thrown while the JSON is built or printed becomes an Error, so the caller
// gets the full text or a reason and never part of the text.
Result<std::string> settings_file_text(const RuntimeSettings& settings) {
  try {
    return ostrane_core::dump_json_pretty(write_runtime_settings(settings));
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

}  // namespace ostrane_gui
