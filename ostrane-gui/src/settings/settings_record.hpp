#pragma once
// The persisted settings record and its JSON reader and writer. Pure: no files, no
// logging, no secret store, so the reader can be fuzzed on its own.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrane_core/result.hpp"

namespace ostrane_gui {

// When each quiet symbol may sound again: symbol -> end of its quiet time.
using QuietTimes = std::map<std::string, std::chrono::sys_time<std::chrono::milliseconds>>;

// The host used when the user configured no server (a build setting).
std::string default_server_host();

std::string default_float_color_scheme();   // "green-cyan-red"
std::string default_volume_color_scheme();  // "orange-magenta"
std::string default_alert_sound();          // "beep"
std::string default_protocol();             // "ws"
std::string default_quic_url();             // "quic://" + host + ":4433"

// A named filter setup of the sidebar: the pills (by their settings keys), the float
// limit and the scan limits, each limit absent when off.
struct FilterPreset {
  std::string name;
  // By key, in key order. A sorted vector rather than a map: g++ 12 crashes compiling
  // coroutines of files that include this record when it holds a map in a vector, under
  // the sanitizers.
  std::vector<std::pair<std::string, bool>> pills;
  std::int64_t max_float_filter = 0;
  std::optional<double> min_price_filter;
  std::optional<double> max_price_filter;
  std::optional<double> min_volume_filter;
  std::optional<double> min_rvol_filter;
  std::optional<double> min_move_filter;

  friend bool operator==(const FilterPreset&, const FilterPreset&) = default;
};

// Member order is the order of the file and of the record sent to the page. Default
// member values are the built-in settings used when there is no usable file.
struct RuntimeSettings {
  std::string websocket_url;  // legacy full alert URL, read only by migrate()
  std::optional<std::string> api_key;
  std::string min_tier = "C";
  std::uint64_t max_alerts = 1000;
  bool audio_alerts = true;
  bool show_hod_break = true;
  bool show_lod_break = true;
  bool show_volume_accel = true;
  bool show_top_reversal = true;
  bool show_bottom_reversal = true;
  bool show_squeeze = true;
  bool show_micro_squeeze = true;
  bool show_open_momentum = true;
  bool show_fade_entry = true;
  bool show_hod_reversal = true;
  bool show_lod_bounce = true;
  bool show_tier_a = true;
  bool show_tier_b = true;
  bool show_tier_c = true;
  std::string float_color_scheme = default_float_color_scheme();
  std::string volume_color_scheme = default_volume_color_scheme();
  std::string alert_sound = default_alert_sound();
  std::uint8_t sound_volume = 30;
  std::optional<std::string> api_url;
  std::optional<std::uint32_t> bottom_panes_height;
  std::optional<float> pattern_pane_ratio;
  bool filter_news_by_symbol = true;
  bool filter_patterns_by_symbol = true;
  std::int64_t max_float_filter = 0;
  std::int64_t startup_alerts_limit = 50;
  std::int64_t startup_news_limit = 20;
  std::string protocol = default_protocol();
  std::string quic_url = default_quic_url();
  // Written only when on, so files saved before the option existed stay byte for byte.
  bool desktop_notifications = false;
  // Speak tier-A alerts through the desktop's speech service. Written only when on.
  bool speak_alerts = false;
  // Symbols whose alerts are listed but make no tone, speech or notification until the
  // time given. Written only when not empty.
  QuietTimes quiet_until;
  // Record what the feeds receive, one file per session. Written only when on.
  bool record_session = false;
  // Scan limits of the alert table (price, volume, relative volume, move in percent),
  // each non-negative and written only when set.
  std::optional<double> min_price_filter;
  std::optional<double> max_price_filter;
  std::optional<double> min_volume_filter;
  std::optional<double> min_rvol_filter;
  std::optional<double> min_move_filter;
  // Saved filter setups, in the user's order. Written only when there is one.
  std::vector<FilterPreset> filter_presets;
  // Symbols whose every alert sounds (and is told) whatever its tier. Written only when
  // there is one.
  std::vector<std::string> watched_symbols;
  // Tell tier-A and watched alerts to screen readers. Written only when on.
  bool announce_alerts = false;

  friend bool operator==(const RuntimeSettings&, const RuntimeSettings&) = default;
};

// The settings used when there is no usable settings file.
RuntimeSettings built_in_settings();

bool is_watched(const std::vector<std::string>& watched, const std::string& symbol);

// Whether the symbol's quiet time runs at `now`.
bool is_quiet(const QuietTimes& quiet, const std::string& symbol,
              std::chrono::system_clock::time_point now);
// Forgets the quiet times that have run out at `now`.
void drop_expired_quiet_times(QuietTimes& quiet, std::chrono::system_clock::time_point now);

// Reads a record from a JSON object. Unknown members are ignored; a missing required
// member (min_tier, max_alerts, audio_alerts), a value of the wrong type, a number out
// of its member's range or a fraction for an integer member rejects the whole record
// with a reason. null means absent for the optional members.
ostrane_core::Result<RuntimeSettings> read_runtime_settings(const nlohmann::json& value);
// The same from JSON text (strict: a member given twice is an error).
ostrane_core::Result<RuntimeSettings> read_runtime_settings_text(std::string_view text);

// The 33 members in declaration order; absent optionals as null; pattern_pane_ratio in
// the float's shortest form, null when absent or not finite; then desktop_notifications
// and speak_alerts only when true, quiet_until (symbol -> RFC 3339 UTC time, by symbol) only
// when not empty, record_session only when true, then each scan limit when set,
// filter_presets and watched_symbols when not empty, and announce_alerts only when true. Converts
// to nlohmann::json where order does not matter.
nlohmann::ordered_json write_runtime_settings(const RuntimeSettings& settings);

// The settings file text: "{", one `  "key": value` line per member in order, "}", no
// newline at the end. Writes api_key as it is given: callers clear it first. A failure
// carries the serialiser's reason.
ostrane_core::Result<std::string> settings_file_text(const RuntimeSettings& settings);

}  // namespace ostrane_gui
