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

std::vector<std::string> names(const std::vector<RecordingSink::Event>& events) {
  std::vector<std::string> out;
  for (auto& e : events) out.push_back(e.name);
  return out;
}

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

class AlertStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.alerts = std::make_shared<AlertList>();
    state.settings = std::make_shared<SharedSettings>(built_in_settings());
    state.cache_notify = std::make_shared<ostrane_core::Notify>(io.get_executor());
    state.events = sink;
    char tmpl[] = "/tmp/alert_store_test.XXXXXX";
    dir = ::mkdtemp(tmpl);
    state.cache_path = dir / "alert_cache.json";
    for (auto name : {"ostrane_gui::alert_store", "ostrane_gui::alert_cache"})
      ostrane_core::logger(name)->sinks().push_back(log);
  }
  void TearDown() override {
    for (auto name : {"ostrane_gui::alert_store", "ostrane_gui::alert_cache"})
      ostrane_core::logger(name)->sinks().pop_back();
    std::filesystem::remove_all(dir);
  }

  void set_settings(const std::string& min_tier, std::uint64_t max_alerts, bool audio) {
    auto s = built_in_settings();
    s.min_tier = min_tier;
    s.max_alerts = max_alerts;
    s.audio_alerts = audio;
    state.settings->replace(s);
  }

  void process(const AlertRow& row) {
    process_alert_row(row, *sink, *state.settings, *state.alerts, *state.cache_notify);
  }

  // Whether a wake-up is pending; takes it when it is.
  bool woken() {
    bool fired = false;
    asio::cancellation_signal cancel;
    asio::co_spawn(io, state.cache_notify->notified(),
                   asio::bind_cancellation_slot(
                       cancel.slot(), [&](std::exception_ptr e, bool got) { fired = !e && got; }));
    io.restart();
    io.poll();
    if (!fired) {
      cancel.emit(asio::cancellation_type::terminal);
      io.restart();
      io.poll();
      // A cancelled wait leaves this Asio version's channel unable to store a wake-up:
      // continue with a fresh one.
      state.cache_notify = std::make_shared<ostrane_core::Notify>(io.get_executor());
    }
    return fired;
  }

  std::vector<std::string> stored_symbols() {
    std::vector<std::string> out;
    for (auto& r : state.alerts->rows) out.push_back(r.row.symbol);
    return out;
  }

  // The command's answer, read as plain JSON.
  ostrane_core::Result<nlohmann::json> run(
      asio::awaitable<ostrane_core::Result<PageValue>> command) {
    std::optional<ostrane_core::Result<PageValue>> out;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(command)); },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    io.restart();
    io.run();
    if (!*out) return ostrane_core::Error{out->error()};
    return nlohmann::json(out->value());
  }

  asio::io_context io;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<CaptureSink> log = std::make_shared<CaptureSink>();
  AppState state;
  std::filesystem::path dir;
};

struct TierCase {
  const char* min_tier;
  QualityTier tier;
  bool kept;
};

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

TEST_F(AlertStoreTest, ZeroMaxAlertsStoresNothingButStillAnnounces) {
  set_settings("C", 0, false);
  process(make_row("R1", QualityTier::B));
  EXPECT_TRUE(state.alerts->rows.empty());
  ASSERT_EQ(names(sink->events()), std::vector<std::string>{"new-alert"});
  EXPECT_EQ(sink->events()[0].payload["symbol"], "R1");
  EXPECT_TRUE(woken());
}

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
  EXPECT_EQ(events[0].payload, ostrane_core::write_alert_row(a));
  // The text as the page gets it: the row's own writer, members in declared order.
  EXPECT_EQ(events[0].text, ostrane_core::alert_row_text(a));
  EXPECT_EQ(events[0].text.rfind(R"({"timestamp":)", 0), 0u) << events[0].text;
  EXPECT_TRUE(events[1].payload.is_null());

  sink->clear();
  process(make_row("MID", QualityTier::B));
  EXPECT_EQ(names(sink->events()), std::vector<std::string>{"new-alert"});

  sink->clear();
  set_settings("C", 1000, false);
  process(make_row("TOP2", QualityTier::A));
  EXPECT_EQ(names(sink->events()), std::vector<std::string>{"new-alert"});
}

TEST_F(AlertStoreTest, AQuietSymbolIsListedWithoutATone) {
  using namespace std::chrono;
  auto s = built_in_settings();
  const auto now = time_point_cast<milliseconds>(system_clock::now());
  s.quiet_until = {{"HUSH", now + minutes(15)}, {"OVER", now - seconds(1)}};
  state.settings->replace(s);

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

TEST_F(AlertStoreTest, ReceiveTimeGoesToThePageLastAndOnlyWhenKnown) {
  using namespace std::chrono;
  set_settings("C", 1000, false);
  const auto at = sys_days{2026y / 1 / 2} + 14h + 31min + 5s + 120ms + 999us;
  auto stamped = make_row("NOW", QualityTier::B);
  process_alert_row(stamped, *sink, *state.settings, *state.alerts, *state.cache_notify, at);
  process(make_row("OLD", QualityTier::B));

  auto expected = ostrane_core::write_alert_row(stamped);
  expected["received_at"] = "2026-01-02T14:31:05.120Z";
  auto events = sink->named("new-alert");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, expected);
  EXPECT_FALSE(events[1].payload.contains("received_at"));
  // As text: the row's members in declared order, then received_at.
  std::string expected_text = ostrane_core::alert_row_text(stamped);
  ASSERT_EQ(expected_text.back(), '}');
  expected_text.insert(expected_text.size() - 1, R"(,"received_at":"2026-01-02T14:31:05.120Z")");
  EXPECT_EQ(events[0].text, expected_text);
  EXPECT_EQ(events[1].text, ostrane_core::alert_row_text(make_row("OLD", QualityTier::B)));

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
  const Case cases[] = {
      {day + 12h, "2026-12-15T12:00:00.000Z"},
      {day + 12h + 1ms, "2026-12-15T12:00:00.001Z"},
      {day + 12h + 999999us, "2026-12-15T12:00:00.999Z"},
      {day - 1ms, "2026-12-14T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_received_at(c.at), c.text);
}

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
  std::ofstream(state.cache_path) << "[]";

  auto cleared = run(clear_alerts(*state.alerts, state.cache_path));
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE(cleared->is_null());
  EXPECT_FALSE(std::filesystem::exists(state.cache_path));
  EXPECT_TRUE(sink->events().empty());
  EXPECT_FALSE(woken());
  auto after = run(get_alerts(*state.alerts));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, nlohmann::json::array());
}

TEST_F(AlertStoreTest, ClearWithoutACacheFileReturnsNullAndLogsNothing) {
  set_settings("C", 1000, false);
  process(make_row("R1", QualityTier::B));
  auto cleared = run(clear_alerts(*state.alerts, state.cache_path));
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE(cleared->is_null());
  EXPECT_TRUE(state.alerts->rows.empty());
  EXPECT_TRUE(log->lines().empty());
}

}  // namespace
}  // namespace ostrane_gui
