/*
 * Tests how the settings record is read, written, migrated, loaded and saved, and how the two
 * commands that expose it behave. The record tests pass JSON or text through the functions and
 * compare whole records, error texts or exact bytes. The file tests run against a temporary
 * configuration tree, reached through HOME and XDG_CONFIG_HOME, so paths must be resolved after
 * the fixture's SetUp. The command tests run coroutines on a private io_context, then look at the
 * places an update can touch: the shared settings, the file, an in-memory key store and three
 * reconnect queues. Together they pin the order of an update: key store, shared settings, file,
 * then the feeds.
 */
#include "settings/settings.hpp"
#include "shared/profile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/app_state.hpp"
#include "ostrane_core/log.hpp"

namespace ostrane_gui {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;

// Keeps what a module logs, for the lines whose text matters.
class LogCapture {
 public:
  // The sink is added to the module's own logger, and spdlog does not lock that list, so create
  // and destroy a capture only while no other thread logs to the module.
  explicit LogCapture(const std::string& module)
      : logger_(ostrane_core::logger(module)),
        sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
    // Level and message alone, without a time, so a test can look for fixed text such as "info
    // Settings saved to".
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  // The logger shares ownership of the sink and would outlive this object; without the removal,
  // the next log line would be written to a destroyed stream.
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  std::string text() const { return stream_.str(); }

 private:
  // Declared before sink_, which keeps a reference to it: the stream is built first and destroyed
  // last.
  std::ostringstream stream_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// The key in memory, so that no test touches the user's secret store.
class FakeStore : public SecretStore {
 public:
  std::optional<std::string> key;
  // Makes set and remove fail, as a locked keyring would, while get still answers.
  bool refuse = false;
  // Counts attempts, refused ones included, because it is raised before refuse is checked. Zero
  // therefore proves that the store was not asked at all.
  int sets = 0;
  int removes = 0;
  std::optional<std::string> get() override { return key; }
  ostrane_core::Status set(const std::string& k) override {
    ++sets;
    if (refuse) return ostrane_core::Error{"refused"};
    key = k;
    return ostrane_core::ok_status();
  }
  ostrane_core::Status remove() override {
    ++removes;
    if (refuse) return ostrane_core::Error{"refused"};
    key.reset();
    return ostrane_core::ok_status();
  }
};

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened gives
// an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders, which a fresh tree lacks, and replaces earlier content. The
// temporary stream closes at the end of the statement, so the text can be read back on the next
// line.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Points the configuration directory at a fresh temporary tree; restores the variables.
class ConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_home_ = getenv_opt("HOME");
    saved_xdg_ = getenv_opt("XDG_CONFIG_HOME");
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ostrane-settings-XXXXXX";
    root_ = mkdtemp(tmpl);
    // Neither "home" nor "config" is created here, so a save has to make its own folders.
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // Spelled out by hand instead of asking settings_path(), so the file tests also notice if the
    // code under test uses another place.
    file_ = root_ / "config" / "ostrane-gui" / "settings.json";
  }
  void TearDown() override {
    restore("HOME", saved_home_);
    restore("XDG_CONFIG_HOME", saved_xdg_);
    std::error_code ec;
    // The error_code overload does not throw, so a failed clean-up cannot fail the test.
    fs::remove_all(root_, ec);
  }
  // Copies the value at once, because a later setenv may invalidate the pointer from getenv. An
  // unset variable gives nullopt, which stays distinct from one set to an empty string.
  static std::optional<std::string> getenv_opt(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  // Unsets the variable for nullopt instead of setting it to "", so the earlier state comes back
  // exactly. The path test also uses it to apply its cases.
  static void restore(const char* name, const std::optional<std::string>& v) {
    if (v)
      setenv(name, v->c_str(), 1);
    else
      unsetenv(name);
  }

  fs::path root_;
  fs::path file_;
  std::optional<std::string> saved_home_, saved_xdg_;
};

// The three members that have no default when read: leaving one out refuses the record with
// "missing field". Tests start from this and change a single member.
json minimal_record() {
  return json{{"min_tier", "C"}, {"max_alerts", 1000}, {"audio_alerts", true}};
}

// ---------------------------------------------------------------------------------------
// Reading and writing the record

TEST(ReadRuntimeSettings, MissingMembersTakeTheirDefaults) {
  auto read =
      read_runtime_settings(json{{"min_tier", "B"}, {"max_alerts", 7}, {"audio_alerts", false}});
  ASSERT_TRUE(read) << read.error();
  // The three given values differ from the built-in "C", 1000 and true, so a reader that ignored
  // the record would fail the comparison.
  RuntimeSettings expected = built_in_settings();
  expected.min_tier = "B";
  expected.max_alerts = 7;
  expected.audio_alerts = false;
  EXPECT_EQ(*read, expected);
  // The comparison above would still pass if a default changed, since both sides would change
  // together. These checks pin the default values themselves.
  EXPECT_TRUE(read->show_lod_bounce && read->show_tier_c && read->filter_news_by_symbol &&
              read->filter_patterns_by_symbol);
  EXPECT_EQ(read->websocket_url, "");
  EXPECT_EQ(read->float_color_scheme, "green-cyan-red");
  EXPECT_EQ(read->volume_color_scheme, "orange-magenta");
  EXPECT_EQ(read->alert_sound, "beep");
  EXPECT_EQ(read->sound_volume, 30);
  EXPECT_EQ(read->startup_alerts_limit, 50);
  EXPECT_EQ(read->startup_news_limit, 20);
  EXPECT_EQ(read->protocol, "ws");
  EXPECT_EQ(read->quic_url, "quic://" + default_server_host() + ":4433");
  EXPECT_FALSE(read->api_key || read->api_url || read->bottom_panes_height ||
               read->pattern_pane_ratio);
}

TEST(ReadRuntimeSettings, RefusesTheWholeRecordForABadMember) {
  struct Case {
    const char* key;
    json value;  // replaces the member; a discarded value removes it
    const char* reason;
  };
  // Ranges are probed near or just past their ends: 4294967296 is 2^32, one above the u32 maximum,
  // 9223372036854775808 is 2^63, one above the i64 maximum, and 1e39 exceeds the largest float.
  // The JSON kind counts as well as the value, so 5.0 is refused for an integer member although it
  // is whole. A null is refused for websocket_url even though leaving that member out is allowed.
  const Case cases[] = {
      {"max_alerts", -1,
       "invalid value: integer `-1`, expected an integer (u64) for field `max_alerts`"},
      {"sound_volume", 300,
       "invalid value: integer `300`, expected an integer (u8) for field `sound_volume`"},
      {"max_alerts", nullptr,
       "invalid type: null, expected an integer (u64) for field `max_alerts`"},
      {"max_alerts", 2.5,
       "invalid type: floating point `2.5`, expected an integer (u64) for field `max_alerts`"},
      {"max_alerts", 5.0, "invalid type: floating point `5.0`"},
      {"min_tier", json(json::value_t::discarded), "missing field `min_tier`"},
      {"audio_alerts", json(json::value_t::discarded), "missing field `audio_alerts`"},
      {"min_tier", nullptr, "invalid type: null, expected a string for field `min_tier`"},
      {"websocket_url", nullptr, "for field `websocket_url`"},
      {"show_squeeze", "yes",
       "invalid type: string \"yes\", expected a boolean for field `show_squeeze`"},
      {"bottom_panes_height", -1, "for field `bottom_panes_height`"},
      {"bottom_panes_height", 4294967296ULL, "invalid value: integer `4294967296`"},
      {"max_float_filter", 9223372036854775808ULL, "for field `max_float_filter`"},
      {"startup_news_limit", json::array(), "invalid type: sequence"},
      {"pattern_pane_ratio", "0.5", "expected a number (f32) for field `pattern_pane_ratio`"},
      {"pattern_pane_ratio", 1e39, "invalid value: floating point"},
      {"protocol", json::object(), "invalid type: map, expected a string for field `protocol`"},
  };
  for (const auto& c : cases) {
    json record = minimal_record();
    if (c.value.is_discarded())
      record.erase(c.key);
    else
      record[c.key] = c.value;
    auto read = read_runtime_settings(record);
    ASSERT_FALSE(read) << c.key << " " << c.value.dump();
    // The reasons are searched for as part of the error, so a case may give just the fragment that
    // matters to it.
    EXPECT_NE(read.error().find(c.reason), std::string::npos) << read.error();
  }
  EXPECT_FALSE(read_runtime_settings(json::array()));
  // A repeated member has to be tested through the text reader: a json object holds one value per
  // key, so the repetition is visible only during parsing.
  EXPECT_FALSE(read_runtime_settings_text(R"({"min_tier":"C","max_alerts":1,"audio_alerts":true,
                                              "max_alerts":2})"));
  EXPECT_FALSE(read_runtime_settings_text("{"));
}

TEST(ReadRuntimeSettings, AcceptsTheEdgesOfEachRange) {
  json record = minimal_record();
  // The accepted counterparts of the refused values above: 255 is the last u8 where 300 fails, and
  // 4294967295 the last u32 where 4294967296 fails.
  record["max_alerts"] = std::numeric_limits<std::uint64_t>::max();
  record["sound_volume"] = 255;
  record["bottom_panes_height"] = 4294967295U;
  record["max_float_filter"] = std::numeric_limits<std::int64_t>::min();
  record["startup_alerts_limit"] = std::numeric_limits<std::int64_t>::max();
  // As a double this lies slightly above the largest float, about 3.40282347e38, and becomes that
  // float when rounded. A range check on the double before rounding would refuse a value that the
  // writer itself can produce.
  record["pattern_pane_ratio"] = 3.4028235e38;  // shortest text of the largest float
  record["api_key"] = nullptr;
  record["api_url"] = nullptr;
  // Unknown members are ignored, not refused, so a file with extra members still loads.
  record["unknown_member"] = {1, 2, 3};
  // The protocol is neither checked against a list nor changed to lower case; the text comes back
  // as given.
  record["protocol"] = "QUIC";
  auto read = read_runtime_settings(record);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->max_alerts, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read->sound_volume, 255);
  EXPECT_EQ(read->bottom_panes_height, 4294967295U);
  EXPECT_EQ(read->max_float_filter, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(read->pattern_pane_ratio, std::numeric_limits<float>::max());
  EXPECT_FALSE(read->api_key);
  EXPECT_FALSE(read->api_url);
  EXPECT_EQ(read->protocol, "QUIC");
}

// A record whose set values differ from the defaults and include awkward ones: a volume of 0, a
// negative limit and a float without an exact binary form. The save test searches the file for its
// key text, so keep that text distinctive.
RuntimeSettings populated() {
  RuntimeSettings s;
  s.websocket_url = "wss://old/api/ws/alerts";
  s.api_key = "k3y";
  s.min_tier = "a";
  s.max_alerts = 12;
  s.show_fade_entry = false;
  s.show_tier_b = false;
  s.alert_sound = "chime";
  s.sound_volume = 0;
  // Present but empty, which has to stay distinct from an absent URL through the round trip.
  s.api_url = "";
  s.bottom_panes_height = 240;
  s.pattern_pane_ratio = 0.3f;
  s.max_float_filter = 20000000;
  s.startup_news_limit = -1;
  s.protocol = "quic";
  s.quic_url = "quic://h:1";
  return s;
}

TEST(WriteRuntimeSettings, WritesAllMembersInOrderAndReadsBack) {
  const RuntimeSettings s = populated();
  const auto written = write_runtime_settings(s);
  std::vector<std::string> keys;
  for (const auto& [k, v] : written.items()) keys.push_back(k);
  // The order is part of the file layout, so the writer must return JSON that keeps insertion
  // order. A sorted object would put alert_sound first.
  const std::vector<std::string> expected_keys = {"websocket_url",
                                                  "api_key",
                                                  "min_tier",
                                                  "max_alerts",
                                                  "audio_alerts",
                                                  "show_hod_break",
                                                  "show_lod_break",
                                                  "show_volume_accel",
                                                  "show_top_reversal",
                                                  "show_bottom_reversal",
                                                  "show_squeeze",
                                                  "show_micro_squeeze",
                                                  "show_open_momentum",
                                                  "show_fade_entry",
                                                  "show_hod_reversal",
                                                  "show_lod_bounce",
                                                  "show_tier_a",
                                                  "show_tier_b",
                                                  "show_tier_c",
                                                  "float_color_scheme",
                                                  "volume_color_scheme",
                                                  "alert_sound",
                                                  "sound_volume",
                                                  "api_url",
                                                  "bottom_panes_height",
                                                  "pattern_pane_ratio",
                                                  "filter_news_by_symbol",
                                                  "filter_patterns_by_symbol",
                                                  "max_float_filter",
                                                  "startup_alerts_limit",
                                                  "startup_news_limit",
                                                  "protocol",
                                                  "quic_url"};
  EXPECT_EQ(keys, expected_keys);
  // Widened to a double, 0.3f would print as 0.30000001192092896. The writer must therefore choose
  // the shortest text that gives the same float.
  EXPECT_EQ(ostrane_core::dump_json(written["pattern_pane_ratio"]), "0.3");

  // Converting to plain json sorts the members, so this also shows that reading does not depend on
  // their order.
  auto back = read_runtime_settings(json(written));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(WriteRuntimeSettings, AbsentAndNonFiniteOptionalsAreNull) {
  RuntimeSettings s;
  // JSON has no form for NaN or infinity. They are written as null, the same as an absent ratio,
  // so such a value does not survive a save.
  for (float ratio :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    s.pattern_pane_ratio = ratio;
    const auto written = write_runtime_settings(s);
    EXPECT_TRUE(written["pattern_pane_ratio"].is_null());
    EXPECT_TRUE(written["api_key"].is_null());
    EXPECT_TRUE(written["api_url"].is_null());
    EXPECT_TRUE(written["bottom_panes_height"].is_null());
  }
}

TEST(SettingsFileText, MatchesTheFileLayoutByteForByte) {
  RuntimeSettings s = built_in_settings();
  s.api_url = "https://h";
  s.pattern_pane_ratio = 0.6f;
  s.alert_sound = "say \"hi\"";
  auto text = settings_file_text(s);
  ASSERT_TRUE(text) << text.error();
  // Written out literally because whitespace counts: two spaces of indentation, one member per
  // line and no newline after the last brace. The ratio must read 0.6 and not 0.6000000238418579,
  // and the quotes inside alert_sound must be escaped.
  const std::string expected =
      "{\n"
      "  \"websocket_url\": \"\",\n"
      "  \"api_key\": null,\n"
      "  \"min_tier\": \"C\",\n"
      "  \"max_alerts\": 1000,\n"
      "  \"audio_alerts\": true,\n"
      "  \"show_hod_break\": true,\n"
      "  \"show_lod_break\": true,\n"
      "  \"show_volume_accel\": true,\n"
      "  \"show_top_reversal\": true,\n"
      "  \"show_bottom_reversal\": true,\n"
      "  \"show_squeeze\": true,\n"
      "  \"show_micro_squeeze\": true,\n"
      "  \"show_open_momentum\": true,\n"
      "  \"show_fade_entry\": true,\n"
      "  \"show_hod_reversal\": true,\n"
      "  \"show_lod_bounce\": true,\n"
      "  \"show_tier_a\": true,\n"
      "  \"show_tier_b\": true,\n"
      "  \"show_tier_c\": true,\n"
      "  \"float_color_scheme\": \"green-cyan-red\",\n"
      "  \"volume_color_scheme\": \"orange-magenta\",\n"
      "  \"alert_sound\": \"say \\\"hi\\\"\",\n"
      "  \"sound_volume\": 30,\n"
      "  \"api_url\": \"https://h\",\n"
      "  \"bottom_panes_height\": null,\n"
      "  \"pattern_pane_ratio\": 0.6,\n"
      "  \"filter_news_by_symbol\": true,\n"
      "  \"filter_patterns_by_symbol\": true,\n"
      "  \"max_float_filter\": 0,\n"
      "  \"startup_alerts_limit\": 50,\n"
      "  \"startup_news_limit\": 20,\n"
      "  \"protocol\": \"ws\",\n"
      "  \"quic_url\": \"quic://" +
      default_server_host() +
      ":4433\"\n"
      "}";
  EXPECT_EQ(*text, expected);
}

// The notification option is left out while off, so files from before it stay as they were.
TEST(SettingsFileText, DesktopNotificationsWrittenLastOnlyWhenOn) {
  RuntimeSettings s = built_in_settings();
  auto off = settings_file_text(s);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(off->find("desktop_notifications"), std::string::npos);
  // The last eight characters, from the colon of the port to the closing brace, show that quic_url
  // ends the record with no comma after it while the option is off.
  EXPECT_EQ(off->substr(off->size() - 8), ":4433\"\n}");

  s.desktop_notifications = true;
  auto on = settings_file_text(s);
  ASSERT_TRUE(on) << on.error();
  const std::string tail = ":4433\",\n  \"desktop_notifications\": true\n}";
  ASSERT_GE(on->size(), tail.size());
  EXPECT_EQ(on->substr(on->size() - tail.size()), tail);
  auto back = read_runtime_settings_text(*on);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);

  // A number is not converted to a boolean, and one wrong optional member refuses the whole
  // record.
  auto wrong = read_runtime_settings_text(
      R"({"min_tier":"C","max_alerts":1,"audio_alerts":true,"desktop_notifications":1})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            "invalid type: integer `1`, expected a boolean for field `desktop_notifications`");
}

TEST(SettingsFileText, QuietTimesWrittenLastOnlyWhenAnyAndReadBack) {
  using namespace std::chrono;
  RuntimeSettings s = built_in_settings();
  s.desktop_notifications = true;
  auto none = settings_file_text(s);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->find("quiet_until"), std::string::npos);

  // Given out of order on purpose: the expected text has the symbols sorted. One time has a
  // fraction and one has none, since milliseconds are written only when they are not zero, as in
  // 03:50:00.250Z against 04:05:00Z.
  s.quiet_until = {{"ZZZ", sys_days{2026y / 12 / 16} + 4h + 5min},
                   {"AB&C", sys_days{2026y / 12 / 16} + 3h + 50min + 250ms}};
  auto on = settings_file_text(s);
  ASSERT_TRUE(on) << on.error();
  // The nested map stays on one line without spaces, unlike the indented outer record.
  const std::string tail =
      "  \"desktop_notifications\": true,\n"
      "  \"quiet_until\": {\"AB&C\":\"2026-12-16T03:50:00.250Z\",\"ZZZ\":\"2026-12-16T04:05:00Z\"}"
      "\n}";
  ASSERT_GE(on->size(), tail.size());
  EXPECT_EQ(on->substr(on->size() - tail.size()), tail);
  auto back = read_runtime_settings_text(*on);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);

  // Any offset is read as its instant; null is no quiet time.
  const std::string base = R"({"min_tier":"C","max_alerts":1,"audio_alerts":true,"quiet_until":)";
  // 23:05 at five hours behind UTC is 04:05 UTC on the next day, the same instant as ZZZ above.
  auto offset = read_runtime_settings_text(base + R"({"X":"2026-12-15T23:05:00-05:00"}})");
  ASSERT_TRUE(offset) << offset.error();
  EXPECT_EQ(offset->quiet_until.at("X"), sys_days{2026y / 12 / 16} + 4h + 5min);
  auto null = read_runtime_settings_text(base + "null}");
  ASSERT_TRUE(null) << null.error();
  EXPECT_TRUE(null->quiet_until.empty());

  // A bad entry refuses the record instead of being skipped. The error names quiet_until but not
  // the symbol with the bad value.
  const std::pair<const char*, const char*> refused[] = {
      {"[]", "invalid type: sequence, expected a map for field `quiet_until`"},
      {R"({"X":5})",
       "invalid type: integer `5`, expected an RFC 3339 date-time for field `quiet_until`"},
      {R"({"X":"soon"})",
       "invalid value: string \"soon\", expected an RFC 3339 date-time for field `quiet_until`"},
  };
  for (const auto& [value, reason] : refused) {
    auto read = read_runtime_settings_text(base + value + "}");
    ASSERT_FALSE(read) << value;
    EXPECT_EQ(read.error(), reason);
  }
}

TEST(SettingsFileText, RecordSessionWrittenOnlyWhenOn) {
  RuntimeSettings s = built_in_settings();
  // Switched on so that the place of record_session can be pinned: directly after speak_alerts and
  // last in the record.
  s.speak_alerts = true;
  auto off = settings_file_text(s);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(off->find("record_session"), std::string::npos);
  s.record_session = true;
  auto on = settings_file_text(s);
  ASSERT_TRUE(on) << on.error();
  EXPECT_NE(on->find("\"speak_alerts\": true,\n  \"record_session\": true\n}"), std::string::npos)
      << *on;
  auto back = read_runtime_settings_text(*on);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  auto refused = read_runtime_settings_text(R"({"min_tier":"C","max_alerts":5,"audio_alerts":true,)"
                                            R"("record_session":"yes"})");
  EXPECT_FALSE(refused);
}

TEST(SettingsFileText, ScanFiltersPresetsWatchedSymbolsAndAnnounceWrittenOnlyWhenSet) {
  RuntimeSettings s = built_in_settings();
  auto bare = settings_file_text(s);
  ASSERT_TRUE(bare) << bare.error();
  for (const char* key :
       {"min_price_filter", "max_price_filter", "min_volume_filter", "min_rvol_filter",
        "min_move_filter", "filter_presets", "watched_symbols", "announce_alerts"})
    EXPECT_EQ(bare->find(key), std::string::npos) << key;

  s.min_price_filter = 1.5;
  s.min_volume_filter = 500000;
  // Zero is a set value here and must be written; only an absent limit is left out.
  s.min_move_filter = 0;
  // The preset sets two of its limits, and its written object must contain just those two besides
  // the name and pills.
  FilterPreset p;
  p.name = "Gappers";
  p.pills = {{"show_hod_break", true}, {"show_tier_c", false}};
  p.max_float_filter = 20000000;
  p.max_price_filter = 20;
  s.filter_presets = {p};
  s.watched_symbols = {"ABCD", "XY"};
  s.announce_alerts = true;
  auto on = settings_file_text(s);
  ASSERT_TRUE(on) << on.error();
  // The written members keep a fixed order after the older ones, and the unset max_price_filter
  // and min_rvol_filter leave no trace. Whole limits carry no fraction, so the preset has 20 and
  // not 20.0. The preset list is compact, while the outer record is indented.
  const std::string tail =
      "  \"min_price_filter\": 1.5,\n"
      "  \"min_volume_filter\": 500000,\n"
      "  \"min_move_filter\": 0,\n"
      "  \"filter_presets\": [{\"name\":\"Gappers\",\"pills\":{\"show_hod_break\":true,"
      "\"show_tier_c\":false},\"max_float_filter\":20000000,\"max_price_filter\":20}],\n"
      "  \"watched_symbols\": [\"ABCD\",\"XY\"],\n"
      "  \"announce_alerts\": true\n}";
  ASSERT_GE(on->size(), tail.size());
  EXPECT_EQ(on->substr(on->size() - tail.size()), tail) << *on;
  auto back = read_runtime_settings_text(*on);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);

  const std::string base = R"({"min_tier":"C","max_alerts":1,"audio_alerts":true,)";
  auto nulls = read_runtime_settings_text(
      base + R"("min_rvol_filter":null,"filter_presets":null,"watched_symbols":null})");
  ASSERT_TRUE(nulls) << nulls.error();
  // A null means the same as leaving the member out. The expected record is the built-in one with
  // max_alerts set to 1, the one value in base that differs from the defaults.
  EXPECT_EQ(*nulls, [] {
    RuntimeSettings d = built_in_settings();
    d.max_alerts = 1;
    return d;
  }());

  // A wrong type and a value out of range are reported differently: "2" is an invalid type, -1 an
  // invalid value. Errors inside a preset name the inner member first and then filter_presets,
  // which tells them apart from the outer member of the same name.
  const std::pair<const char*, const char*> refused[] = {
      {R"("min_price_filter":-1)",
       "invalid value: integer `-1`, expected a number of at least 0 for field `min_price_filter`"},
      {R"("min_rvol_filter":"2")",
       "invalid type: string \"2\", expected a number (f64) for field `min_rvol_filter`"},
      {R"("watched_symbols":["A",1])",
       "invalid type: integer `1`, expected a string for field `watched_symbols`"},
      {R"("filter_presets":[{"pills":{}}])", "missing field `name` in field `filter_presets`"},
      {R"("filter_presets":[{"name":"x","min_move_filter":-2.5}])",
       "invalid value: floating point `-2.5`, expected a number of at least 0 for field "
       "`min_move_filter` in field `filter_presets`"},
  };
  for (const auto& [member, reason] : refused) {
    auto read = read_runtime_settings_text(base + member + "}");
    ASSERT_FALSE(read) << member;
    EXPECT_EQ(read.error(), reason);
  }
}

TEST(SettingsFileText, SpeakAlertsWrittenOnlyWhenOn) {
  RuntimeSettings s = built_in_settings();
  auto off = settings_file_text(s);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(off->find("speak_alerts"), std::string::npos);
  s.speak_alerts = true;
  auto on = settings_file_text(s);
  ASSERT_TRUE(on) << on.error();
  // The comma before it and the brace after it show that the option is the last member.
  EXPECT_NE(on->find(",\n  \"speak_alerts\": true\n}"), std::string::npos) << *on;
  auto back = read_runtime_settings_text(*on);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(QuietTimes, RunUntilTheirEndAndExpiredOnesAreDropped) {
  using namespace std::chrono;
  const auto now = sys_days{2026y / 12 / 16} + 4h;
  // The end is exclusive: a time equal to now is already over, so EDGE is not quiet and is dropped
  // together with PAST. Both functions must use the same boundary. A symbol without an entry is
  // not quiet.
  QuietTimes quiet = {{"PAST", now - 1ms}, {"EDGE", now}, {"SOON", now + 1ms}};
  EXPECT_FALSE(is_quiet(quiet, "PAST", now));
  EXPECT_FALSE(is_quiet(quiet, "EDGE", now));
  EXPECT_TRUE(is_quiet(quiet, "SOON", now));
  EXPECT_FALSE(is_quiet(quiet, "OTHER", now));
  drop_expired_quiet_times(quiet, now);
  EXPECT_EQ(quiet, (QuietTimes{{"SOON", now + 1ms}}));
}

// ---------------------------------------------------------------------------------------
// Migration, the file, load and save

TEST(Migrate, DerivesTheBaseUrlFromTheLegacyAlertUrl) {
  struct Case {
    const char* websocket_url;
    std::optional<std::string> api_url;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"wss://host/api/ws/alerts", std::nullopt, "https://host"},
      {"ws://host:8080/", std::nullopt, "http://host:8080/"},
      {"ws://host:8080/api/ws/alerts?x=1", std::nullopt, "http://host:8080"},
      {"wss://a/api/ws/alerts/api/ws/alerts", std::nullopt, "https://a"},
      {"WSS://host", std::nullopt, "WSS://host"},
      {"wss://host/api/ws/alerts", "https://kept", "https://kept"},
      {"wss://host/api/ws/alerts", "", ""},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    RuntimeSettings s;
    s.websocket_url = c.websocket_url;
    s.api_url = c.api_url;
    migrate(s);
    EXPECT_EQ(s.api_url, c.expected) << c.websocket_url;
    // The legacy member stays in the record; migration fills api_url and nothing else here.
    EXPECT_EQ(s.websocket_url, c.websocket_url);
  }
}

TEST(Migrate, LogsTheMigratedUrlWithoutAKey) {
  LogCapture logs("ostrane_gui::settings");
  RuntimeSettings s;
  s.websocket_url = "wss://host/stream?api_key=" OSTRANE_MARKER_KEY "&x=1";
  migrate(s);
  // The setting keeps its query complete, since the key in it may be needed to connect. The log
  // line is checked for the same URL with just the api_key parameter taken out.
  EXPECT_EQ(s.api_url, "https://host/stream?api_key=" OSTRANE_MARKER_KEY "&x=1");
  EXPECT_NE(
      logs.text().find("info Migrating legacy websocket_url to api_url: https://host/stream?x=1"),
      std::string::npos)
      << logs.text();
  EXPECT_EQ(logs.text().find(OSTRANE_MARKER_KEY), std::string::npos);
}

using SettingsPathTest = ConfigDirTest;

TEST_F(SettingsPathTest, FollowsTheXdgRules) {
  struct Case {
    std::optional<std::string> xdg;
    std::string home;
    std::string expected;
  };
  // XDG_CONFIG_HOME counts only when it is an absolute path. A relative or empty value is treated
  // like an unset one and leads to .config under HOME.
  const Case cases[] = {
      {"/x/conf", "/h", "/x/conf/ostrane-gui/settings.json"},
      {"relative/conf", "/h", "/h/.config/ostrane-gui/settings.json"},
      {"", "/h", "/h/.config/ostrane-gui/settings.json"},
      {std::nullopt, "/home/u", "/home/u/.config/ostrane-gui/settings.json"},
  };
  for (const auto& c : cases) {
    restore("XDG_CONFIG_HOME", c.xdg);
    setenv("HOME", c.home.c_str(), 1);
    auto p = settings_path();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->string(), c.expected);
  }
}

TEST_F(SettingsPathTest, AProfileHasItsOwnFolderApplicationIdAndKeyringEntry) {
  struct Case {
    const char* profile;
    bool usable;
    const char* folder;
    const char* id;
    const char* service;
  };
  // A hyphen becomes an underscore in the application id only: "t-2" gives t_2 there but stays t-2
  // in the folder and the keyring entry. A name that is refused is not repaired; the three names
  // fall back to those of the default profile. An empty name is accepted and means the default.
  const Case cases[] = {
      {"", true, "ostrane-gui", "com.quarnvale.ostrane", "quarnvale-ostrane-gui"},
      {"demo", true, "ostrane-gui-demo", "com.quarnvale.ostrane.demo",
       "quarnvale-ostrane-gui-demo"},
      {"t-2", true, "ostrane-gui-t-2", "com.quarnvale.ostrane.t_2", "quarnvale-ostrane-gui-t-2"},
      {"../x", false, "ostrane-gui", "com.quarnvale.ostrane", "quarnvale-ostrane-gui"},
      {"Demo", false, "ostrane-gui", "com.quarnvale.ostrane", "quarnvale-ostrane-gui"},
      {"2x", false, "ostrane-gui", "com.quarnvale.ostrane", "quarnvale-ostrane-gui"},
  };
  // Nothing is created under this path; the test just compares the names that are derived.
  setenv("XDG_CONFIG_HOME", "/x", 1);
  for (const auto& c : cases) {
    setenv(kProfileVariable, c.profile, 1);
    EXPECT_EQ(static_cast<bool>(check_profile()), c.usable) << c.profile;
    EXPECT_EQ(settings_path()->string(), std::string("/x/") + c.folder + "/settings.json");
    EXPECT_EQ(application_id(), c.id);
    EXPECT_EQ(keyring_service(), c.service);
  }
  // TearDown restores only HOME and XDG_CONFIG_HOME, so the profile variable is cleared here for
  // the tests that run later in this process.
  unsetenv(kProfileVariable);
}

using LoadTest = ConfigDirTest;

TEST_F(LoadTest, YieldsNothingWithoutAUsableFile) {
  FakeStore store;
  EXPECT_FALSE(load(store));  // no file
  // From no content to a valid object with a value out of range: an empty file, text that is not
  // JSON, a JSON array, a missing member and a negative count.
  for (const char* text : {"", "not json", "[]", R"({"max_alerts":1,"audio_alerts":true})",
                           R"({"min_tier":"C","max_alerts":-5,"audio_alerts":true})"}) {
    write_file(file_, text);
    EXPECT_FALSE(load(store)) << text;
    EXPECT_EQ(read_file(file_), text);  // left for the next save to overwrite
  }
  // The regular file has to go first, because a directory cannot be created in its place.
  fs::remove(file_);
  fs::create_directories(file_);  // a directory where the file should be
  EXPECT_FALSE(load(store));
}

TEST_F(LoadTest, MigratesInMemoryAndTakesTheKeyFromTheStore) {
  const std::string text =
      R"({"websocket_url":"wss://host/api/ws/alerts","min_tier":"A","max_alerts":5,"audio_alerts":false,"api_key":null})";
  write_file(file_, text);
  FakeStore store;
  store.key = "stored";
  auto s = load(store);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->api_url, "https://host");
  EXPECT_EQ(s->api_key, "stored");
  EXPECT_EQ(s->min_tier, "A");
  // The file holds no key, so there is nothing to move and load must not write anywhere. The URL
  // migration alone does not rewrite the file.
  EXPECT_EQ(store.sets, 0);
  EXPECT_EQ(read_file(file_), text);  // the migrated value waits for the next save
}

TEST_F(LoadTest, QuietTimesSurviveARestartUntilTheyRunOut) {
  // The load compares with the real clock, so the dates lie far enough in the past and the future
  // for the result not to depend on the day of the run.
  write_file(file_,
             R"({"min_tier":"C","max_alerts":5,"audio_alerts":true,)"
             R"("quiet_until":{"GONE":"2020-01-01T00:00:00Z","KEPT":"2200-01-01T00:00:00Z"}})");
  FakeStore store;
  auto s = load(store);
  ASSERT_TRUE(s);
  using namespace std::chrono;
  EXPECT_EQ(s->quiet_until, (QuietTimes{{"KEPT", sys_days{2200y / 1 / 1}}}));
}

TEST_F(LoadTest, MovesALegacyKeyIntoTheStore) {
  write_file(file_, R"({"websocket_url":"ws://host:8080/","min_tier":"B","max_alerts":9,
                        "audio_alerts":true,"api_key":")" OSTRANE_MARKER_KEY R"(-legacy"})");
  FakeStore store;
  auto s = load(store);
  ASSERT_TRUE(s);
  // Once the store has accepted the key, the file is rewritten without it, while the loaded record
  // still carries it for this session.
  EXPECT_EQ(store.key, OSTRANE_MARKER_KEY "-legacy");
  EXPECT_EQ(s->api_key, OSTRANE_MARKER_KEY "-legacy");
  auto on_disk = read_runtime_settings_text(read_file(file_));
  ASSERT_TRUE(on_disk) << on_disk.error();
  EXPECT_FALSE(on_disk->api_key);
  EXPECT_EQ(on_disk->api_url, "http://host:8080/");  // saved together with the move
  EXPECT_EQ(on_disk->max_alerts, 9u);
}

TEST_F(LoadTest, KeepsALegacyKeyInTheFileWhenTheStoreRefusesIt) {
  const std::string text =
      R"({"min_tier":"B","max_alerts":9,"audio_alerts":true,"api_key":")" OSTRANE_MARKER_KEY
      R"(-legacy"})";
  write_file(file_, text);
  FakeStore store;
  store.refuse = true;
  auto s = load(store);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->api_key, OSTRANE_MARKER_KEY "-legacy");
  // After a refusal the file holds the sole lasting copy of the key. Rewriting it without the key
  // would lose the key at the next start, so the bytes must not change.
  EXPECT_EQ(read_file(file_), text);
}

TEST_F(LoadTest, AnEmptyLegacyKeyIsNotStored) {
  write_file(file_, R"({"min_tier":"B","max_alerts":9,"audio_alerts":true,"api_key":""})");
  FakeStore store;
  auto s = load(store);
  ASSERT_TRUE(s);
  // An empty key in the file counts as no key: the store is not called, and the loaded record has
  // an absent key instead of an empty one.
  EXPECT_EQ(store.sets, 0);
  EXPECT_FALSE(s->api_key);
}

using SaveTest = ConfigDirTest;

TEST_F(SaveTest, WritesTheLayoutWithoutTheKeyAndLogsThePath) {
  LogCapture logs("ostrane_gui::settings");
  RuntimeSettings s = populated();
  ASSERT_TRUE(save(s));
  // save leaves the key out by itself, although the caller passes it. The expected text therefore
  // comes from a copy with the key reset, which gives "api_key": null.
  RuntimeSettings without_key = s;
  without_key.api_key.reset();
  EXPECT_EQ(read_file(file_), *settings_file_text(without_key));
  EXPECT_EQ(read_file(file_).find("k3y"), std::string::npos);
  EXPECT_NE(logs.text().find("info Settings saved to \"" + file_.string() + "\""),
            std::string::npos)
      << logs.text();
}

TEST_F(SaveTest, ReplacesTheFileByRenameAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(save(built_in_settings()));
  // A second name for the old file keeps the old content only if the new content went
  // into a new file that was renamed over the old name.
  const fs::path old_link = root_ / "old-link";
  // The link lies in root_, outside the folder listed below, so it does not count as a leftover
  // there. A hard link also needs the same file system, which the shared tree provides.
  fs::create_hard_link(file_, old_link);
  const std::string old_text = read_file(file_);
  RuntimeSettings changed = built_in_settings();
  changed.sound_volume = 77;
  ASSERT_TRUE(save(changed));
  EXPECT_EQ(read_file(old_link), old_text);
  auto reread = read_runtime_settings_text(read_file(file_));
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->sound_volume, 77);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file_.parent_path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST_F(SaveTest, ReportsTheSystemErrorText) {
  // The configuration directory cannot be created under a regular file.
  write_file(root_ / "config", "a file");
  auto saved = save(built_in_settings());
  ASSERT_FALSE(saved);
  // Compared with the message for the error code, not with fixed words, since the wording belongs
  // to the platform.
  EXPECT_EQ(saved.error(), std::make_error_code(std::errc::not_a_directory).message());

  // A directory in the place of the file: the rename fails and nothing is left behind.
  setenv("XDG_CONFIG_HOME", (root_ / "config2").c_str(), 1);
  const fs::path blocked = root_ / "config2" / "ostrane-gui" / "settings.json";
  fs::create_directories(blocked);
  saved = save(built_in_settings());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::make_error_code(std::errc::is_a_directory).message());
  // The one remaining entry is the blocking directory itself; a temporary file left by the failed
  // rename would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(blocked.parent_path()), fs::directory_iterator{}),
            1);
}

TEST_F(SaveTest, AFileThatDoesNotReadIsCopiedAsideOnceBeforeTheFirstSave) {
  LogCapture logs("ostrane_gui::settings");
  // The comma before the closing brace makes this invalid JSON, like a small slip in an edit by
  // hand.
  const std::string mine = "{\"min_tier\": \"B\", \"my_note\": \"keep me\",}\n";
  write_file(file_, mine);
  EXPECT_FALSE(load_file());  // the start-up rule: defaults
  ASSERT_TRUE(save(built_in_settings()));
  // By now the file holds the record from the first save and reads well, so this save must not add
  // a second copy.
  ASSERT_TRUE(save(built_in_settings()));
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(file_.parent_path()))
    if (e.path().filename().string().starts_with("settings.json.unreadable-"))
      copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), mine);
  // The suffix is a time stamp that differs between runs, so only its length of sixteen characters
  // is checked.
  EXPECT_EQ(copies[0].filename().string().size(), std::string("settings.json.unreadable-").size() +
                                                      std::string("20261218T063000Z").size());
  EXPECT_TRUE(read_runtime_settings_text(read_file(file_)));
  EXPECT_NE(logs.text().find("a copy was kept as \"" + copies[0].string() + "\""),
            std::string::npos)
      << logs.text();
}

// ---------------------------------------------------------------------------------------
// The commands

class CommandTest : public ConfigDirTest {
 protected:
  // The base SetUp comes first, so that the paths already point into the temporary tree. The
  // record and the store start with the same key, so an update sees a key change only when a test
  // makes one. No file is written, which lets a test prove that nothing was saved by checking that
  // the file does not exist.
  void SetUp() override {
    ConfigDirTest::SetUp();
    current_ = built_in_settings();
    current_.api_url = "https://host";
    current_.api_key = OSTRANE_MARKER_KEY "-stored";
    store_.key = OSTRANE_MARKER_KEY "-stored";
    state_.settings = std::make_shared<SharedSettings>(current_);
    // Room for one message: an update that reconnects fills the queue, and the next such update
    // waits until a test takes the message out.
    state_.reconnect_tx = ostrane_core::make_queue<ReconnectConfig>(io_.get_executor(), 1);
    state_.pattern_reconnect_tx =
        ostrane_core::make_queue<WsReconnectConfig>(io_.get_executor(), 1);
    state_.news_reconnect_tx = ostrane_core::make_queue<WsReconnectConfig>(io_.get_executor(), 1);
    state_.executor = io_.get_executor();
  }

  // Runs the command to completion on the io_context; the answer read as plain JSON.
  ostrane_core::Result<json> update(const json& settings_arg) {
    // The command keeps a reference to its arguments. The temporary json lives to the end of this
    // full expression, and run() finishes the command before that.
    return run(update_settings(state_, json{{"settings", settings_arg}}, store_));
  }
  // Returns when the command has finished, so the queues it sends to need free room or must be
  // closed. A command waiting on a full queue has to be started with spawn() instead.
  ostrane_core::Result<json> run(asio::awaitable<ostrane_core::Result<PageValue>> op) {
    std::optional<ostrane_core::Result<PageValue>> out;
    spawn(std::move(op), out);
    // An io_context that has run out of work stays stopped, and a later run() would return at
    // once. The restart makes several commands in one test possible.
    io_.restart();
    io_.run();
    if (!*out) return ostrane_core::Error{out->error()};
    return json(out->value());
  }
  // The result is stored through a reference, so out must outlive the coroutine. It stays empty
  // until the command ends, which lets a caller see that the command is still waiting.
  void spawn(asio::awaitable<ostrane_core::Result<PageValue>> op,
             std::optional<ostrane_core::Result<PageValue>>& out) {
    asio::co_spawn(
        io_,
        [op = std::move(op), &out]() mutable -> asio::awaitable<void> {
          out.emplace(co_await std::move(op));
        },
        [](std::exception_ptr e) {
          // Rethrowing lets the exception leave io_.run() and fail the test, instead of being lost
          // with out still empty.
          if (e) std::rethrow_exception(e);
        });
  }

  // Does not wait: an empty queue gives nullopt, so a false result shows that no message is there.
  // A message that is found is removed, which frees the slot for the next update.
  template <class T>
  static std::optional<T> take(QueuePtr<T>& q) {
    return q->try_receive();
  }

  // Includes the key, and an absent value becomes null. An update whose api_key is null is thus a
  // request to delete the key, not an omission.
  json as_arg(const RuntimeSettings& s) { return json(write_runtime_settings(s)); }

  // Declared before state_, so it is destroyed after the queues and the executor that refer to it.
  asio::io_context io_;
  AppState state_;
  FakeStore store_;
  RuntimeSettings current_;
};

TEST_F(CommandTest, GetSettingsReturnsTheRecordWithTheKeyAndLogs) {
  LogCapture logs("ostrane_gui::settings");
  auto result = run(get_settings(state_));
  ASSERT_TRUE(result);
  // The page receives the key, unlike the file, because the command answers from the shared
  // settings.
  EXPECT_EQ((*result)["api_key"], OSTRANE_MARKER_KEY "-stored");
  EXPECT_EQ(*read_runtime_settings(*result), current_);
  EXPECT_NE(
      logs.text().find("info get_settings called - api_url: Some(\"https://host\"), protocol: ws"),
      std::string::npos)
      << logs.text();

  current_.api_url.reset();
  current_.protocol = "quic";
  // Replaces the shared record directly, without a save or a reconnect, so the second log line
  // reflects just these two changes.
  state_.settings->replace(current_);
  (void)run(get_settings(state_));
  EXPECT_NE(logs.text().find("get_settings called - api_url: None, protocol: quic"),
            std::string::npos);
}

TEST_F(CommandTest, ChangingOnlyTheVolumeSavesWithoutReconnecting) {
  LogCapture logs("ostrane_gui::settings");
  RuntimeSettings next = current_;
  next.sound_volume = 55;
  auto result = update(as_arg(next));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(state_.settings->copy(), next);
  EXPECT_EQ(read_runtime_settings_text(read_file(file_))->sound_volume, 55);
  EXPECT_EQ(store_.key, OSTRANE_MARKER_KEY "-stored");
  // The volume is not a connection setting, so none of the three feeds may be told. The missing
  // log line below confirms that the reconnect branch was not entered.
  EXPECT_FALSE(take(state_.reconnect_tx));
  EXPECT_FALSE(take(state_.pattern_reconnect_tx));
  EXPECT_FALSE(take(state_.news_reconnect_tx));
  EXPECT_EQ(logs.text().find("Connection settings changed"), std::string::npos);
}

TEST_F(CommandTest, QuietTimesAreKeptAndSavedWithoutTheExpiredOnes) {
  using namespace std::chrono;
  // Cut to milliseconds, so that the value can compare equal after passing through the date text
  // in the file.
  const auto now = time_point_cast<milliseconds>(system_clock::now());
  RuntimeSettings next = current_;
  next.quiet_until = {{"OLD", now - minutes(1)}, {"NEW", now + hours(1)}};
  ASSERT_TRUE(update(as_arg(next)));
  // The expired entry must be gone from the shared record as well as from the file, so it is
  // dropped before either is updated.
  const QuietTimes kept = {{"NEW", now + hours(1)}};
  EXPECT_EQ(state_.settings->copy().quiet_until, kept);
  EXPECT_EQ(read_runtime_settings_text(read_file(file_))->quiet_until, kept);
  EXPECT_FALSE(take(state_.reconnect_tx));
}

TEST_F(CommandTest, ChangingOnlyTheQuicUrlRestartsAllThreeFeeds) {
  LogCapture logs("ostrane_gui::settings");
  RuntimeSettings next = current_;
  // The protocol in use is still "ws", yet a changed quic_url counts as a connection change.
  next.quic_url = "quic://other:4433";
  ASSERT_TRUE(update(as_arg(next)));
  EXPECT_NE(logs.text().find("info Connection settings changed, triggering reconnection (ws: "
                             "wss://host/api/ws/alerts)"),
            std::string::npos)
      << logs.text();
  EXPECT_EQ(take(state_.reconnect_tx),
            (ReconnectConfig{"wss://host/api/ws/alerts", OSTRANE_MARKER_KEY "-stored", "ws",
                             "quic://other:4433"}));
  EXPECT_EQ(take(state_.pattern_reconnect_tx),
            (WsReconnectConfig{"wss://host/api/ws/patterns", OSTRANE_MARKER_KEY "-stored"}));
  EXPECT_EQ(take(state_.news_reconnect_tx),
            (WsReconnectConfig{"wss://host/api/ws/news", OSTRANE_MARKER_KEY "-stored"}));
}

TEST_F(CommandTest, TheLogLineNamesTheQuicUrlOnlyForExactlyQuic) {
  struct Case {
    const char* protocol;
    const char* line;
  };
  // The comparison is exact. "QUIC" is passed on unchanged to the feed, but the log line then
  // shows the websocket address.
  const Case cases[] = {
      {"quic", "(quic: quic://q:4433)"},
      {"QUIC", "(QUIC: wss://host/api/ws/alerts)"},
  };
  for (const auto& c : cases) {
    // Created anew for each case, so text logged in the earlier round cannot satisfy the check.
    LogCapture logs("ostrane_gui::settings");
    // Starts from the present shared record, so the second round differs from the first in the
    // spelling of the protocol alone, and that is enough to reconnect.
    RuntimeSettings next = state_.settings->copy();
    next.protocol = c.protocol;
    next.quic_url = "quic://q:4433";
    ASSERT_TRUE(update(as_arg(next)));
    EXPECT_NE(logs.text().find(c.line), std::string::npos) << logs.text();
    EXPECT_EQ(take(state_.reconnect_tx)->protocol, c.protocol);
    // Both queues hold one message; left full, they would make the next round wait.
    take(state_.pattern_reconnect_tx);
    take(state_.news_reconnect_tx);
  }
}

TEST_F(CommandTest, ANullKeyDeletesTheStoredOneAndTellsEveryFeed) {
  RuntimeSettings next = current_;
  next.api_key.reset();
  ASSERT_TRUE(update(as_arg(next)));
  EXPECT_FALSE(store_.key);
  EXPECT_EQ(store_.removes, 1);
  EXPECT_EQ(take(state_.reconnect_tx)->api_key, std::nullopt);
  EXPECT_EQ(take(state_.pattern_reconnect_tx)->api_key, std::nullopt);
  EXPECT_EQ(take(state_.news_reconnect_tx)->api_key, std::nullopt);
  EXPECT_EQ(read_runtime_settings_text(read_file(file_))->api_key, std::nullopt);
}

TEST_F(CommandTest, AnEmptyKeyIsAChangeAndIsNotStored) {
  RuntimeSettings next = current_;
  // An empty key removes the stored one without calling set. The feeds still receive "" and not an
  // absent key, so the two cases stay distinct in memory.
  next.api_key = "";
  ASSERT_TRUE(update(as_arg(next)));
  EXPECT_FALSE(store_.key);
  EXPECT_EQ(store_.sets, 0);
  EXPECT_EQ(take(state_.reconnect_tx)->api_key, "");
}

TEST_F(CommandTest, ANewKeyIsStoredButNeverWrittenToTheFile) {
  RuntimeSettings next = current_;
  // The space and the signs must reach the store and the queue as typed, without URL or JSON
  // escapes.
  next.api_key = "new key&#";
  ASSERT_TRUE(update(as_arg(next)));
  EXPECT_EQ(store_.key, "new key&#");
  EXPECT_EQ(read_file(file_).find("new key"), std::string::npos);
  EXPECT_EQ(take(state_.reconnect_tx)->api_key, "new key&#");
}

TEST_F(CommandTest, AKeyTheStoreRefusesChangesNothingAndCanBeRetried) {
  store_.refuse = true;
  // Tries both ways to fail: a new key goes through set, an absent one through remove. The volume
  // is changed too, to show that the other members are held back as well.
  for (std::optional<std::string> key :
       {std::optional<std::string>("new key"), std::optional<std::string>()}) {
    RuntimeSettings next = current_;
    next.api_key = key;
    next.sound_volume = 5;
    auto result = update(as_arg(next));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "The API key could not be saved to the keyring (refused); nothing was changed");
    // The store has to be asked before the shared record, the file and the queues are touched, or
    // one of them would already show the new values.
    EXPECT_EQ(state_.settings->copy(), current_);
    EXPECT_EQ(store_.key, OSTRANE_MARKER_KEY "-stored");
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(take(state_.reconnect_tx));
  }
  // The shared record still holds the old key, so the same request counts as a key change again
  // and reaches the store.
  store_.refuse = false;
  RuntimeSettings next = current_;
  next.api_key = "new key";
  ASSERT_TRUE(update(as_arg(next)));
  EXPECT_EQ(store_.key, "new key");
  EXPECT_EQ(state_.settings->copy(), next);
}

TEST_F(CommandTest, AnUnchangedKeyLeavesTheStoreAlone) {
  store_.refuse = true;  // a locked or missing keyring must not stop a filter click
  RuntimeSettings next = current_;
  next.min_tier = "A";
  ASSERT_TRUE(update(as_arg(next)));
  // The counters include refused calls, so zero means that the unchanged key did not even lead to
  // an attempt.
  EXPECT_EQ(store_.sets + store_.removes, 0);
  EXPECT_EQ(read_runtime_settings_text(read_file(file_))->min_tier, "A");
}

TEST_F(CommandTest, AnUnreadableRecordChangesNothing) {
  struct Case {
    json args;
    const char* error;
  };
  json null_max = as_arg(current_);
  // The key is changed as well, so a command that applied members before the whole record had been
  // read would show up in the store's counters.
  null_max["api_key"] = "other";
  null_max["max_alerts"] = nullptr;
  json no_max = as_arg(current_);
  no_max.erase("max_alerts");
  const Case cases[] = {
      {json{{"settings", null_max}},
       "invalid args `settings` for command `update_settings`: invalid type: null, expected an "
       "integer (u64) for field `max_alerts`"},
      {json{{"settings", no_max}},
       "invalid args `settings` for command `update_settings`: missing field `max_alerts`"},
      {json::object(),
       "invalid args `settings` for command `update_settings`: missing field `settings`"},
      {json{{"settings", "x"}},
       "invalid args `settings` for command `update_settings`: invalid type: string \"x\", "
       "expected struct RuntimeSettings"},
  };
  for (const auto& c : cases) {
    // Calls the command directly because the outer arguments vary here, whereas update() would
    // wrap them in a valid "settings" member.
    auto result = run(update_settings(state_, c.args, store_));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(state_.settings->copy(), current_);
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(store_.sets + store_.removes, 0);
  EXPECT_FALSE(take(state_.reconnect_tx));
}

TEST_F(CommandTest, AGoneSupervisorIsReportedAfterSaving) {
  state_.reconnect_tx->close();
  RuntimeSettings next = current_;
  next.api_url = "http://elsewhere:8080/";
  auto result = update(as_arg(next));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "channel closed");
  // The settings are replaced and saved before the feeds are told, so the new values stay although
  // the command answers with an error.
  EXPECT_EQ(state_.settings->copy(), next);
  EXPECT_EQ(read_runtime_settings_text(read_file(file_))->api_url, "http://elsewhere:8080/");
  EXPECT_FALSE(take(state_.pattern_reconnect_tx));  // nothing sent past the failure
}

TEST_F(CommandTest, GoneSideFeedsAreIgnored) {
  // Unlike the alert feed, a closed pattern or news queue does not turn the answer into an error.
  state_.pattern_reconnect_tx->close();
  state_.news_reconnect_tx->close();
  RuntimeSettings next = current_;
  next.protocol = "quic";
  auto result = update(as_arg(next));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(take(state_.reconnect_tx));
}

TEST_F(CommandTest, ASaveFailureIsReturnedAndNoFeedRestarts) {
  // A regular file where the configuration folder belongs makes the save fail, after the shared
  // record has been changed.
  write_file(root_ / "config", "a file");
  RuntimeSettings next = current_;
  next.api_url = "https://new";
  auto result = update(as_arg(next));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_EQ(state_.settings->copy(), next);  // memory and store stay changed
  EXPECT_FALSE(take(state_.reconnect_tx));
}

TEST_F(CommandTest, WaitsWhileTheSupervisorQueueIsFull) {
  ReconnectConfig pending{"pending", std::nullopt, "ws", ""};
  // Fills the single slot, so that the send made by the command has to wait.
  ASSERT_TRUE(state_.reconnect_tx->try_send(pending));
  RuntimeSettings next = current_;
  next.api_url = "https://new";
  const json args{{"settings", as_arg(next)}};  // outlives the command, which refers to it
  std::optional<ostrane_core::Result<PageValue>> out;
  // Started with spawn() because run() would not return while the command waits.
  spawn(update_settings(state_, args, store_), out);
  // Run until nothing more is ready: the command is then parked on the full queue.
  io_.restart();
  // Stops when the command has ended or when no handler becomes ready within 200 ms, so a waiting
  // command cannot hang the test here.
  while (!out && io_.run_one_for(std::chrono::milliseconds(200))) {
  }
  EXPECT_FALSE(out);
  // Taking the older message frees the slot and lets the waiting send go on. It comes out first
  // and unchanged, so the new message has not replaced it.
  EXPECT_EQ(take(state_.reconnect_tx)->ws_url, "pending");
  io_.restart();
  io_.run();
  ASSERT_TRUE(out && *out);
  EXPECT_EQ(take(state_.reconnect_tx)->ws_url, "wss://new/api/ws/alerts");
}

}  // namespace
}  // namespace ostrane_gui
