// The processing step of a delivered alert row and the two store commands.

#include "alerts/alert_store.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/app_state.hpp"
#include "ostrane_core/log.hpp"
#include "support/test_rows.hpp"

namespace ostrane_gui {
namespace {

namespace asio = boost::asio;
using ostrane_core::AlertRow;
using ostrane_core::QualityTier;

using test::make_row;

// Keeps the order of emission, so a comparison with a list of names checks the order of events as
// well as which ones came.
std::vector<std::string> names(const std::vector<RecordingSink::Event>& events) {
  std::vector<std::string> out;
  for (auto& e : events) out.push_back(e.name);
  return out;
}

// Collects what the store and cache loggers write, so a test can assert that nothing was logged.
// The base class runs sink_it_ with mutex_ held, and lines() takes that same mutex, so reading and
// logging can't overlap.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy made under the lock; a reference would let the caller read the vector while a
  // logger appends to it.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  // Called with mutex_ already held, so taking it here would deadlock. The payload is only a view
  // into the logger's buffer, hence the copy into a string, and it is the bare message without
  // time or level.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Runs the store's functions on the test's own thread, with no consumer and no cache writer behind
// them. Nothing asynchronous advances until woken() or run() drives io, so a wake-up left by
// process() stays pending until a test asks for it.
class AlertStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.alerts = std::make_shared<AlertList>();
    state.settings = std::make_shared<SharedSettings>(built_in_settings());
    state.cache_notify = std::make_shared<ostrane_core::Notify>(io.get_executor());
    state.events = sink;
    // mkdtemp writes the generated name over the X characters, so the template has to be a
    // writable array and not a string literal.
    char tmpl[] = "/tmp/alert_store_test.XXXXXX";
    dir = ::mkdtemp(tmpl);
    state.cache_path = dir / "alert_cache.json";
    // The loggers are found by name and not owned by the fixture, so TearDown has to take this
    // sink off again or later tests would keep writing into it. It does so with pop_back, which
    // needs this sink to be still the last one on each logger.
    for (auto name : {"ostrane_gui::alert_store", "ostrane_gui::alert_cache"})
      ostrane_core::logger(name)->sinks().push_back(log);
  }
  void TearDown() override {
    for (auto name : {"ostrane_gui::alert_store", "ostrane_gui::alert_cache"})
      ostrane_core::logger(name)->sinks().pop_back();
    std::filesystem::remove_all(dir);
  }

  // Starts from the built-in settings and replaces the whole value, so watched symbols or quiet
  // times that a test set earlier go back to their defaults.
  void set_settings(const std::string& min_tier, std::uint64_t max_alerts, bool audio) {
    auto s = built_in_settings();
    s.min_tier = min_tier;
    s.max_alerts = max_alerts;
    s.audio_alerts = audio;
    state.settings->replace(s);
  }

  // Passes no receive time, which is the case of a row whose arrival moment is unknown. The
  // notifier is read from state on each call because woken() may have put a new one there.
  void process(const AlertRow& row) {
    process_alert_row(row, *sink, *state.settings, *state.alerts, *state.cache_notify);
  }

  // Whether a wake-up is pending; takes it when it is.
  bool woken() {
    // Starts a wait on the notifier and polls once: a stored wake-up completes it at once,
    // otherwise it stays suspended. As a wake-up is consumed here, a second call without new work
    // in between gives false, and tests call this just to drain an old one.
    bool fired = false;
    asio::cancellation_signal cancel;
    asio::co_spawn(io, state.cache_notify->notified(),
                   asio::bind_cancellation_slot(
                       cancel.slot(), [&](std::exception_ptr e, bool got) { fired = !e && got; }));
    // An io_context that has run out of work is stopped, and poll() or run() would then return
    // without doing anything until restart() is called.
    io.restart();
    io.poll();
    if (!fired) {
      // The suspended wait has to end before this function returns, since its handler writes to
      // the local variable fired and its slot belongs to the local signal. The second poll
      // delivers the cancellation.
      cancel.emit(asio::cancellation_type::terminal);
      io.restart();
      io.poll();
      // A cancelled wait leaves this Asio version's channel unable to store a wake-up:
      // continue with a fresh one.
      state.cache_notify = std::make_shared<ostrane_core::Notify>(io.get_executor());
    }
    return fired;
  }

  // Gives the list's own order, oldest first, which is the reverse of what get_alerts answers.
  std::vector<std::string> stored_symbols() {
    std::vector<std::string> out;
    for (auto& r : state.alerts->rows) out.push_back(r.row.symbol);
    return out;
  }

  // The command's answer, read as plain JSON.
  ostrane_core::Result<nlohmann::json> run(
      asio::awaitable<ostrane_core::Result<PageValue>> command) {
    // Empty until the command finishes, as a result has to hold either a value or an error from
    // the start. The coroutine refers to this local, which is sound because io.run() returns only
    // after the coroutine is done.
    std::optional<ostrane_core::Result<PageValue>> out;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(command)); },
        [](std::exception_ptr e) {
          // Thrown from the completion handler, the exception leaves through io.run() and fails
          // the test there, before the empty optional could be read below.
          if (e) std::rethrow_exception(e);
        });
    io.restart();
    io.run();
    if (!*out) return ostrane_core::Error{out->error()};
    return nlohmann::json(out->value());
  }

  // Declared first and so destroyed last: the notifier in state is built on this context's
  // executor and must not outlive it.
  asio::io_context io;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<CaptureSink> log = std::make_shared<CaptureSink>();
  AppState state;
  std::filesystem::path dir;
};

// One pairing of the setting's text with a row's tier, and whether the row passes the filter.
struct TierCase {
  const char* min_tier;
  QualityTier tier;
  bool kept;
};

// Only a text that upper-cases to exactly one tier letter filters. "b" acts as "B" and drops a C
// row, while " b" is not trimmed, matches no tier and lets C through, as do "", "x" and "AB".
TEST_F(AlertStoreTest, MinimumTierIsComparedUpperCased) {
  const TierCase cases[] = {
      {"A", QualityTier::A, true},  {"A", QualityTier::B, false}, {"a", QualityTier::C, false},
      {"B", QualityTier::B, true},  {"B", QualityTier::C, false}, {"b", QualityTier::A, true},
      {"b", QualityTier::B, true},  {"b", QualityTier::C, false}, {"C", QualityTier::C, true},
      {"", QualityTier::C, true},   {"x", QualityTier::C, true},  {"AB", QualityTier::C, true},
      {" b", QualityTier::C, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("min_tier '") + c.min_tier + "' tier " +
                 std::string(ostrane_core::to_string(c.tier)));
    // Every case sends the same symbol, so a row left from the case before would be refused as
    // already listed. Old events and a pending wake-up are dropped too, so that the counts below
    // belong to this case alone.
    state.alerts->rows.clear();
    sink->clear();
    (void)woken();
    set_settings(c.min_tier, 1000, false);
    process(make_row("ABC", c.tier));
    EXPECT_EQ(state.alerts->rows.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(sink->events().size(), c.kept ? 1u : 0u);
    EXPECT_EQ(woken(), c.kept);
  }
}

// Sound is switched on here so that the missing tone is due to the tier filter and not to the
// setting.
TEST_F(AlertStoreTest, DroppedRowEmitsNothingLogsNothingAndDoesNotWake) {
  set_settings("A", 1000, true);
  process(make_row("LOW", QualityTier::C));
  EXPECT_TRUE(sink->events().empty());
  EXPECT_TRUE(state.alerts->rows.empty());
  EXPECT_FALSE(woken());
  EXPECT_TRUE(log->lines().empty());
}

TEST_F(AlertStoreTest, TrimRemovesTheOldestRow) {
  set_settings("C", 3, false);
  for (auto s : {"R1", "R2", "R3", "R4"}) process(make_row(s, QualityTier::B));
  EXPECT_EQ(stored_symbols(), (std::vector<std::string>{"R2", "R3", "R4"}));
}

// The limit governs only what is kept: with 0 the row is gone from the list straight away, yet the
// page is told of it and the cache writer is woken.
TEST_F(AlertStoreTest, ZeroMaxAlertsStoresNothingButStillAnnounces) {
  set_settings("C", 0, false);
  process(make_row("R1", QualityTier::B));
  EXPECT_TRUE(state.alerts->rows.empty());
  ASSERT_EQ(names(sink->events()), std::vector<std::string>{"new-alert"});
  EXPECT_EQ(sink->events()[0].payload["symbol"], "R1");
  EXPECT_TRUE(woken());
}

// Lowering the limit does not shrink a longer list. With ten rows and a limit of 5, the eleventh
// pushes out just R1, so the length stays at ten, and R2 to R11 remain.
TEST_F(AlertStoreTest, LoweredMaxAlertsKeepsTheLengthAndReplacesTheOldest) {
  set_settings("C", 1000, false);
  for (int i = 1; i <= 10; ++i) process(make_row("R" + std::to_string(i), QualityTier::B));
  set_settings("C", 5, false);
  process(make_row("R11", QualityTier::B));
  ASSERT_EQ(state.alerts->rows.size(), 10u);
  EXPECT_EQ(state.alerts->rows.front().row.symbol, "R2");
  EXPECT_EQ(state.alerts->rows.back().row.symbol, "R11");
}

TEST_F(AlertStoreTest, NewAlertCarriesTheRowAndTierAAddsAudioAfterIt) {
  set_settings("C", 1000, true);
  auto a = make_row("TOP", QualityTier::A);
  process(a);
  auto events = sink->events();
  ASSERT_EQ(names(events), (std::vector<std::string>{"new-alert", "audio-alert"}));
  auto expected = ostrane_core::write_alert_row(a);
  // The store adds the sequence number, which is no part of the row itself; the first row stored
  // in a fresh list gets 1.
  expected["seq"] = 1;
  EXPECT_EQ(events[0].payload, expected);
  // The text as the page gets it: the row's own writer, members in declared order, then seq.
  std::string expected_text = ostrane_core::alert_row_text(a);
  expected_text.insert(expected_text.size() - 1, R"(,"seq":1)");
  EXPECT_EQ(events[0].text, expected_text);
  // rfind with start position 0 can match only at the very beginning, so this is a test for the
  // prefix.
  EXPECT_EQ(events[0].text.rfind(R"({"timestamp":)", 0), 0u) << events[0].text;
  EXPECT_TRUE(events[1].payload.is_null());

  sink->clear();
  process(make_row("MID", QualityTier::B));
  EXPECT_EQ(names(sink->events()), std::vector<std::string>{"new-alert"});

  // With sound off even tier A gives no tone. The symbol differs from the first one so that the
  // row is not refused as a duplicate.
  sink->clear();
  set_settings("C", 1000, false);
  process(make_row("TOP2", QualityTier::A));
  EXPECT_EQ(names(sink->events()), std::vector<std::string>{"new-alert"});
}

TEST_F(AlertStoreTest, AQuietSymbolIsListedWithoutATone) {
  using namespace std::chrono;
  auto s = built_in_settings();
  const auto now = time_point_cast<milliseconds>(system_clock::now());
  // Each symbol maps to the moment its quiet time ends: HUSH has a quarter of an hour left, OVER
  // ran out a second ago. An expired entry may stay in the map, since the end is compared with the
  // present time.
  s.quiet_until = {{"HUSH", now + minutes(15)}, {"OVER", now - seconds(1)}};
  state.settings->replace(s);

  // Tier A would normally sound, and the built-in settings have sound on, as the tones for OVER
  // and LOUD below confirm. Silence here therefore comes from the quiet time alone.
  process(make_row("HUSH", QualityTier::A));
  EXPECT_EQ(names(sink->events()), std::vector<std::string>{"new-alert"});
  EXPECT_EQ(alerts_newest_first(*state.alerts).size(), 1u);

  // A quiet time that has run out, and other symbols, sound as before.
  for (const char* symbol : {"OVER", "LOUD"}) {
    sink->clear();
    process(make_row(symbol, QualityTier::A));
    EXPECT_EQ(names(sink->events()), (std::vector<std::string>{"new-alert", "audio-alert"}))
        << symbol;
  }
}

// The order of precedence: sound switched off silences everything, then a quiet time silences its
// symbol even if watched or tier A, and only then does being watched bring a tone for tiers B and
// C.
TEST_F(AlertStoreTest, AWatchedSymbolSoundsWhateverItsTierUnlessQuietOrSoundIsOff) {
  using namespace std::chrono;
  auto s = built_in_settings();
  s.watched_symbols = {"WAT", "HUSH"};
  s.quiet_until = {{"HUSH", time_point_cast<milliseconds>(system_clock::now()) + minutes(15)}};
  state.settings->replace(s);
  const std::vector<std::string> toned{"new-alert", "audio-alert"};
  const std::vector<std::string> silent{"new-alert"};
  const struct {
    const char* symbol;
    QualityTier tier;
    // A reference to one of the two vectors above, which outlive the table.
    const std::vector<std::string>& events;
  } cases[] = {
      {"WAT", QualityTier::C, toned},    {"WAT", QualityTier::B, toned},
      {"OTHER", QualityTier::C, silent}, {"HUSH", QualityTier::C, silent},
      {"HUSH", QualityTier::A, silent},
  };
  // Rows of one symbol a second apart, so that none is taken for one already listed.
  int second = 0;
  // Moves the instant itself, as it is the instant, symbol and type code that decide whether two
  // rows are the same alert. The tier does not count, so WAT as C and then as B would otherwise
  // clash.
  const auto row = [&second](const char* symbol, QualityTier tier) {
    auto r = make_row(symbol, tier);
    r.timestamp.utc += seconds(++second);
    return r;
  };
  for (const auto& c : cases) {
    sink->clear();
    process(row(c.symbol, c.tier));
    EXPECT_EQ(names(sink->events()), c.events) << c.symbol << " " << second;
  }
  s.audio_alerts = false;
  state.settings->replace(s);
  sink->clear();
  process(row("WAT", QualityTier::C));
  EXPECT_EQ(names(sink->events()), silent);
}

TEST_F(AlertStoreTest, ReceiveTimeGoesToThePageLastAndOnlyWhenKnown) {
  using namespace std::chrono;
  set_settings("C", 1000, false);
  // The 999 microseconds are there to show that the time is cut to milliseconds and not rounded:
  // .120999 must come out as .120, not .121.
  const auto at = sys_days{2026y / 1 / 2} + 14h + 31min + 5s + 120ms + 999us;
  auto stamped = make_row("NOW", QualityTier::B);
  process_alert_row(stamped, *sink, *state.settings, *state.alerts, *state.cache_notify, at);
  process(make_row("OLD", QualityTier::B));

  auto expected = ostrane_core::write_alert_row(stamped);
  expected["received_at"] = "2026-01-02T14:31:05.120Z";
  expected["seq"] = 1;
  auto events = sink->named("new-alert");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, expected);
  // An unknown receive time leaves the member out altogether; it is not sent as null.
  EXPECT_FALSE(events[1].payload.contains("received_at"));
  // As text: the row's members in declared order, then received_at, then seq.
  std::string expected_text = ostrane_core::alert_row_text(stamped);
  ASSERT_EQ(expected_text.back(), '}');
  // The position before the last character is just inside the closing brace, which the assertion
  // above has made sure of.
  expected_text.insert(expected_text.size() - 1,
                       R"(,"received_at":"2026-01-02T14:31:05.120Z","seq":1)");
  EXPECT_EQ(events[0].text, expected_text);
  std::string old_text = ostrane_core::alert_row_text(make_row("OLD", QualityTier::B));
  old_text.insert(old_text.size() - 1, R"(,"seq":2)");
  EXPECT_EQ(events[1].text, old_text);

  // The receive time is kept with the stored row, so a page that loads the list later sees the
  // same object as the one announced. The answer is newest first, which puts OLD at 0 and NOW at
  // 1.
  auto listed = run(get_alerts(*state.alerts));
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_FALSE((*listed)[0].contains("received_at"));
  EXPECT_EQ((*listed)[1], expected);
}

TEST(FormatReceivedAt, AlwaysUtcWithMilliseconds) {
  using namespace std::chrono;
  const auto day = sys_days{2026y / 12 / 15};
  struct Case {
    system_clock::time_point at;
    const char* text;
  };
  // Three digits are written even for a whole second, and smaller parts are cut off: 999999
  // microseconds give .999 and do not carry into the next second. One millisecond before midnight
  // falls on the day before.
  const Case cases[] = {
      {day + 12h, "2026-12-15T12:00:00.000Z"},
      {day + 12h + 1ms, "2026-12-15T12:00:00.001Z"},
      {day + 12h + 999999us, "2026-12-15T12:00:00.999Z"},
      {day - 1ms, "2026-12-14T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_received_at(c.at), c.text);
}

// The reversal happens in the answer alone. Trimming takes rows from the front of the stored list,
// so that has to stay oldest first.
TEST_F(AlertStoreTest, GetAlertsIsNewestFirstWhileTheStoreStaysOldestFirst) {
  set_settings("C", 1000, false);
  for (auto s : {"R1", "R2", "R3"}) process(make_row(s, QualityTier::B));
  auto result = run(get_alerts(*state.alerts));
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE(result->is_array());
  ASSERT_EQ(result->size(), 3u);
  EXPECT_EQ((*result)[0]["symbol"], "R3");
  EXPECT_EQ((*result)[1]["symbol"], "R2");
  EXPECT_EQ((*result)[2]["symbol"], "R1");
  EXPECT_EQ(stored_symbols(), (std::vector<std::string>{"R1", "R2", "R3"}));
}

TEST_F(AlertStoreTest, ClearEmptiesTheStoreAndDeletesTheCacheFile) {
  set_settings("C", 1000, false);
  for (auto s : {"R1", "R2"}) process(make_row(s, QualityTier::B));
  (void)woken();
  sink->clear();
  // No cache writer runs in this fixture, so the file the command is to delete has to be made by
  // hand.
  std::ofstream(state.cache_path) << "[]";

  auto cleared = run(clear_alerts(*state.alerts, state.cache_path));
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE(cleared->is_null());
  EXPECT_FALSE(std::filesystem::exists(state.cache_path));
  EXPECT_TRUE(sink->events().empty());
  // Clearing must not wake the cache writer. The wake-ups from the two stored rows were drained
  // before the command, so one found here could come only from the clear.
  EXPECT_FALSE(woken());
  auto after = run(get_alerts(*state.alerts));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, nlohmann::json::array());
}

// A missing file is the normal state before the first write, so it counts neither as a failure of
// the command nor as something to log.
TEST_F(AlertStoreTest, ClearWithoutACacheFileReturnsNullAndLogsNothing) {
  set_settings("C", 1000, false);
  process(make_row("R1", QualityTier::B));
  auto cleared = run(clear_alerts(*state.alerts, state.cache_path));
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE(cleared->is_null());
  EXPECT_TRUE(state.alerts->rows.empty());
  EXPECT_TRUE(log->lines().empty());
}

// Builds a tier B row whose instant and offset both come from the text, so that tests can write
// one moment in several ways. The type code is a parameter because it is part of an alert's
// identity.
AlertRow row_at(const std::string& symbol, const std::string& timestamp, char32_t code = U'H') {
  AlertRow row = make_row(symbol, QualityTier::B);
  row.timestamp = ostrane_core::parse_rfc3339(timestamp).value();
  row.alert_type_code = code;
  return row;
}

// Checks that the direct comparison, the identity value and its hash agree. 09:30:00.250-05:00 is
// 14:30:00.25Z and so the same alert, whereas 14:30:00.25-05:00 is 19:30:00.25Z and another one,
// although its local text looks alike.
TEST(AlertIdentityRule, SymbolTypeCodeAndTheInstantWhateverItsOffsetOrDigits) {
  const AlertRow base = row_at("ABC", "2026-03-05T14:30:00.25Z");
  struct Case {
    const char* what;
    AlertRow other;
    bool same;
  };
  AlertRow other_details = row_at("ABC", "2026-03-05T14:30:00.250000Z");
  other_details.details = "written differently";
  other_details.price = 9;
  const Case cases[] = {
      {"offset -05:00", row_at("ABC", "2026-03-05T09:30:00.250-05:00"), true},
      {"six fraction digits, other members", other_details, true},
      {"+01:00", row_at("ABC", "2026-03-05T15:30:00.25+01:00"), true},
      {"one microsecond later", row_at("ABC", "2026-03-05T14:30:00.250001Z"), false},
      {"same local text, other offset", row_at("ABC", "2026-03-05T14:30:00.25-05:00"), false},
      {"other symbol", row_at("ABD", "2026-03-05T14:30:00.25Z"), false},
      {"other type code", row_at("ABC", "2026-03-05T14:30:00.25Z", U'L'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ostrane_core::same_alert(base, c.other), c.same) << c.what;
    EXPECT_EQ(ostrane_core::alert_identity(base) == ostrane_core::alert_identity(c.other), c.same)
        << c.what;
    // Hashes are compared for equal identities only, since different ones are allowed to collide.
    if (c.same)
      EXPECT_EQ(ostrane_core::AlertIdentityHash{}(ostrane_core::alert_identity(base)),
                ostrane_core::AlertIdentityHash{}(ostrane_core::alert_identity(c.other)))
          << c.what;
  }
}

// The same alert delivered twice (its live row with an offset, then again in UTC) is
// listed and announced once; the sequence numbers go up in the order rows are stored.
TEST_F(AlertStoreTest, TheStoreRefusesAnAlertItHoldsAndNumbersWhatItStores) {
  set_settings("C", 1000, false);
  process(row_at("ABC", "2026-03-05T09:30:00.250-05:00"));
  process(row_at("ABC", "2026-03-05T14:30:00.25Z"));
  process(row_at("XYZ", "2026-03-05T14:30:00.25Z"));
  auto events = sink->named("new-alert");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["seq"], 1);
  EXPECT_EQ(events[1].payload["symbol"], "XYZ");
  // XYZ gets 2 and not 3: the refused second ABC used up no number.
  EXPECT_EQ(events[1].payload["seq"], 2);
  EXPECT_EQ(stored_symbols(), (std::vector<std::string>{"ABC", "XYZ"}));

  // Trimmed out of the list, the alert may come again.
  set_settings("C", 1, false);
  // The list holds two rows and keeps that length under the limit of 1, so NEW, numbered 3, takes
  // the place of ABC.
  process(row_at("NEW", "2026-03-05T14:31:00Z"));
  EXPECT_EQ(stored_symbols(), (std::vector<std::string>{"XYZ", "NEW"}));
  set_settings("C", 1000, false);
  process(row_at("ABC", "2026-03-05T14:30:00.25Z"));
  EXPECT_EQ(stored_symbols(), (std::vector<std::string>{"XYZ", "NEW", "ABC"}));
  // A returning alert counts as a new one and gets the next number, not the 1 it had before.
  EXPECT_EQ(sink->named("new-alert").back().payload["seq"], 4);
}

// Rows put into the list at start-up (the cache) are numbered first, oldest first, and
// a duplicate among them is kept once.
TEST_F(AlertStoreTest, LoadedRowsAreNumberedOldestFirstBeforeLiveOnes) {
  set_settings("C", 1000, false);
  // Put in directly, these rows bypass the store and have no number yet; the process() call below
  // settles that before it stores its own row. The third is C2 again, as 09:01-05:00 is 14:01Z, so
  // C1 gets 1, C2 gets 2 and LIVE gets 3.
  state.alerts->rows.emplace_back(row_at("C1", "2026-03-05T14:00:00Z"));
  state.alerts->rows.emplace_back(row_at("C2", "2026-03-05T14:01:00Z"));
  state.alerts->rows.emplace_back(row_at("C2", "2026-03-05T09:01:00-05:00"));
  process(row_at("LIVE", "2026-03-05T14:02:00Z"));
  auto listed = run(get_alerts(*state.alerts));
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0]["symbol"], "LIVE");
  EXPECT_EQ((*listed)[0]["seq"], 3);
  EXPECT_EQ((*listed)[1]["seq"], 2);
  EXPECT_EQ((*listed)[2]["seq"], 1);
}

std::vector<std::string> symbols_of(const std::vector<StoredAlert>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.row.symbol);
  return out;
}

// Recovered rows go in at their place by time, numbered after everything listed, and
// what the list holds or a Clear removed does not come back.
TEST_F(AlertStoreTest, RecoveredRowsMergeByTimeAboveTheClearFloor) {
  set_settings("C", 1000, false);
  process(row_at("OLD", "2026-03-05T14:00:00Z"));
  // Sets the floor half a second after OLD. Numbering goes on across a clear: OLD had 1, so L1 and
  // L4 get 2 and 3.
  clear_alert_list(*state.alerts, state.cache_path,
                   ostrane_core::parse_rfc3339("2026-03-05T14:00:00.5Z")->utc);
  process(row_at("L1", "2026-03-05T14:01:00Z"));
  process(row_at("L4", "2026-03-05T14:04:00Z"));

  std::vector<AlertRow> offered{
      row_at("R3", "2026-03-05T14:03:00Z"),
      row_at("L1", "2026-03-05T09:01:00-05:00"),  // listed already
      row_at("R2", "2026-03-05T14:02:00Z"),
      row_at("R5", "2026-03-05T14:05:00Z"),
      row_at("R2", "2026-03-05T14:02:00.000Z"),  // offered twice
      row_at("OLD", "2026-03-05T14:00:00Z"),     // cleared
      row_at("R0", "2026-03-05T13:59:00Z"),      // older than what was cleared
  };
  std::vector<StoredAlert> stored;
  {
    // The merge works on the list while its caller holds the mutex, unlike the clear and process
    // calls, which are made without it.
    std::lock_guard lock(state.alerts->mutex);
    stored = merge_recovered_alerts(*state.alerts, offered, 1000);
  }
  // Stored rows are reported newest first, but numbered from the oldest up: R2 gets 4, R3 gets 5
  // and R5 gets 6, which is why index 2 has the lowest number.
  EXPECT_EQ(symbols_of(stored), (std::vector<std::string>{"R5", "R3", "R2"}));
  EXPECT_EQ(stored_symbols(), (std::vector<std::string>{"L1", "R2", "R3", "L4", "R5"}));
  EXPECT_EQ(stored[2].seq, 4u);
  EXPECT_EQ(stored[0].seq, 6u);

  // Live again after the recovery: a recovered alert is not announced twice.
  sink->clear();
  process(row_at("R3", "2026-03-05T14:03:00Z"));
  EXPECT_TRUE(sink->named("new-alert").empty());

  // A full list keeps its length: the oldest go, and a recovered row trimmed at once is
  // not reported as stored.
  {
    std::lock_guard lock(state.alerts->mutex);
    // Five rows are listed, more than the limit of 3, so five is the length to keep. Two more make
    // seven, and the two oldest go: EARLY, which is above the floor but older than everything
    // listed, and L1.
    stored = merge_recovered_alerts(
        *state.alerts,
        {row_at("EARLY", "2026-03-05T14:00:30Z"), row_at("R6", "2026-03-05T14:06:00Z")}, 3);
  }
  EXPECT_EQ(symbols_of(stored), (std::vector<std::string>{"R6"}));
  EXPECT_EQ(stored_symbols(), (std::vector<std::string>{"R2", "R3", "L4", "R5", "R6"}));
}

// The page may show rows the list does not hold (or none yet): a Clear's floor is its own
// moment at least, so a recovery after it brings back nothing stamped before it.
TEST_F(AlertStoreTest, AClearOfAnEmptyListStillKeepsOutWhatCameBeforeIt) {
  set_settings("C", 1000, false);
  clear_alert_list(*state.alerts, state.cache_path,
                   ostrane_core::parse_rfc3339("2026-03-05T14:00:00Z")->utc);
  std::vector<StoredAlert> stored;
  {
    std::lock_guard lock(state.alerts->mutex);
    // The floor itself is shut out: AT, stamped at exactly the moment of the clear, stays away,
    // and only AFTER, one second later, gets in.
    stored = merge_recovered_alerts(
        *state.alerts,
        {row_at("SEEN", "2026-03-05T13:59:00Z"), row_at("AT", "2026-03-05T14:00:00Z"),
         row_at("AFTER", "2026-03-05T14:00:01Z")},
        1000);
  }
  EXPECT_EQ(symbols_of(stored), (std::vector<std::string>{"AFTER"}));

  // The command clears at the present moment.
  ASSERT_TRUE(run(clear_alerts(*state.alerts, state.cache_path)).ok());
  {
    std::lock_guard lock(state.alerts->mutex);
    // LATER is newer than the first floor and would pass it. It is refused because the command
    // raised the floor to the present time, so this check needs a system clock past the row's
    // timestamp.
    stored = merge_recovered_alerts(*state.alerts, {row_at("LATER", "2026-03-05T14:05:00Z")}, 1000);
  }
  EXPECT_TRUE(stored.empty());
}

}  // namespace
}  // namespace ostrane_gui
