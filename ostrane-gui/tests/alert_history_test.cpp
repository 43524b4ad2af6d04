// The start-up history in the core's list: merged by the identity rule, numbered, cached
// and announced like any alert, whether it comes before or after the first live alerts.

#include "alerts/alert_history.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "alerts/alert_store.hpp"
#include "support/test_rows.hpp"

namespace ostrane_gui {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ostrane_core::AlertRow;
using ostrane_core::QualityTier;
using ostrane_core::Result;

// A row at `minute` past 14:00 UTC on a fixed day.
AlertRow at(const std::string& symbol, int minute, QualityTier tier = QualityTier::B) {
  AlertRow row = test::make_row(symbol, tier);
  const auto day = std::chrono::sys_days{std::chrono::year{2026} / 3 / 5};
  row.timestamp.utc = day + 14h + std::chrono::minutes{minute};
  return row;
}

class AlertHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = built_in_settings();
    s.min_tier = "C";
    s.max_alerts = 100;
    s.startup_alerts_limit = 50;
    settings = std::make_shared<SharedSettings>(s);
    cache_notify = std::make_shared<ostrane_core::Notify>(io.get_executor());
  }

  void live(const AlertRow& row) {
    process_alert_row(row, *sink, *settings, *alerts, *cache_notify);
  }

  // Runs the start-up load with a history query that answers `answer`; returns the limit
  // it was asked for, if it was asked.
  std::optional<std::uint64_t> load(Result<std::vector<AlertRow>> answer) {
    std::optional<std::uint64_t> asked;
    RecentAlertsFetch fetch =
        [&](std::uint64_t limit) -> asio::awaitable<Result<std::vector<AlertRow>>> {
      asked = limit;
      co_return answer;
    };
    asio::co_spawn(io, load_startup_history(fetch, sink, alerts, settings, cache_notify),
                   [](std::exception_ptr e) {
                     if (e) std::rethrow_exception(e);
                   });
    io.restart();
    io.run();
    return asked;
  }

  // The list as get_alerts answers it: symbol and seq, newest first.
  std::vector<std::pair<std::string, std::uint64_t>> listed() {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& r : alerts_newest_first(*alerts))
      out.emplace_back(r["symbol"].get<std::string>(), r["seq"].get<std::uint64_t>());
    return out;
  }

  std::vector<RecordingSink::Event> events_named(const std::string& name) {
    std::vector<RecordingSink::Event> out;
    for (auto& e : sink->events())
      if (e.name == name) out.push_back(e);
    return out;
  }

  asio::io_context io;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<AlertList> alerts = std::make_shared<AlertList>();
  std::shared_ptr<SharedSettings> settings;
  std::shared_ptr<ostrane_core::Notify> cache_notify;
};

TEST_F(AlertHistoryTest, AfterTheFirstLiveAlertsNothingIsListedTwiceAndNothingLost) {
  live(at("LIVE1", 10));
  live(at("BOTH", 20));
  // The server's history, newest first: one alert the live feed brought already.
  const auto asked = load(std::vector<AlertRow>{at("BOTH", 20), at("OLD2", 15), at("OLD1", 5)});
  ASSERT_EQ(asked, 50u);

  // In the list by time, each once; the history numbered after the live rows.
  using L = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(listed(), (L{{"BOTH", 2}, {"OLD2", 4}, {"LIVE1", 1}, {"OLD1", 3}}));
  // The page is told of the new rows only, newest first, with their numbers.
  const auto told = events_named("alerts-history");
  ASSERT_EQ(told.size(), 1u);
  std::vector<std::pair<std::string, std::uint64_t>> rows;
  for (const auto& r : told[0].payload.at("rows"))
    rows.emplace_back(r.at("symbol").get<std::string>(), r.at("seq").get<std::uint64_t>());
  EXPECT_EQ(rows, (L{{"OLD2", 4}, {"OLD1", 3}}));
  // A live alert the history brought first is not listed again.
  live(at("OLD2", 15));
  EXPECT_EQ(listed().size(), 4u);
}

TEST_F(AlertHistoryTest, BeforeAnyLiveAlertTheHistoryIsTheList) {
  load(std::vector<AlertRow>{at("B", 2), at("A", 1)});
  live(at("B", 2));
  live(at("C", 3));
  using L = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(listed(), (L{{"C", 3}, {"B", 2}, {"A", 1}}));
}

struct SkipCase {
  const char* name;
  std::int64_t limit;
  std::string min_tier;
  bool fails;
  std::vector<std::string> listed;
  bool asked;
};

TEST_F(AlertHistoryTest, TierLimitAndFailure) {
  const std::vector<SkipCase> cases = {
      {"tier C is left out under minimum B", 50, "B", false, {"B1", "A1"}, true},
      {"a limit of 0 asks nothing", 0, "C", false, {}, false},
      {"a failed query leaves the list", 50, "C", true, {}, true},
  };
  for (const auto& c : cases) {
    alerts = std::make_shared<AlertList>();
    sink = std::make_shared<RecordingSink>();
    auto s = settings->copy();
    s.startup_alerts_limit = c.limit;
    s.min_tier = c.min_tier;
    settings->replace(s);
    Result<std::vector<AlertRow>> answer =
        c.fails ? Result<std::vector<AlertRow>>(ostrane_core::Error{"timed out"})
                : Result<std::vector<AlertRow>>(std::vector<AlertRow>{at("C1", 3, QualityTier::C),
                                                                      at("B1", 2, QualityTier::B),
                                                                      at("A1", 1, QualityTier::A)});
    const auto asked = load(std::move(answer));
    EXPECT_EQ(asked.has_value(), c.asked) << c.name;
    std::vector<std::string> got;
    for (const auto& [symbol, seq] : listed()) got.push_back(symbol);
    EXPECT_EQ(got, c.listed) << c.name;
    EXPECT_EQ(events_named("alerts-history").size(), c.listed.empty() ? 0u : 1u) << c.name;
  }
}

}  // namespace
}  // namespace ostrane_gui
