// Cost per alert row of the JSON writer and reader that every alert passes through.

#include <string>

#include <benchmark/benchmark.h>

#include "ostrane_core/formatter.hpp"
#include "ostrane_core/json_util.hpp"

namespace {

using namespace ostrane_core;

// A row with every member present, as a busy live feed sends it.
constexpr const char* kRow =
    R"({"timestamp":"2026-01-02T09:30:00.123-05:00","bar_timestamp":"2026-01-02T09:29:00-05:00",)"
    R"("symbol":"ABCD","alert_type":"hod_break","alert_type_code":"H",)"
    R"("alert_type_display":"HOD Break","price":3.21,"move_amount":0.42,"move_percent":15.05,)"
    R"("volume":1234567,"volume_display":"1.2M","volume_ratio":4.5,"tier":"A",)"
    R"("tier_display":"A","details":"New high of day on rising volume","country":"US",)"
    R"("float_display":"12.3M","float_shares":12345678,"short_percent":7.25,)"
    R"("reverse_split_date":"2025-06-01T04:00:00Z","market_cap_display":"$40M",)"
    R"("company_name":"Abcd Therapeutics Inc.","sector":"Health","industry":"Biotech",)"
    R"("data_source":"live","recommendation":"TAKE","confidence_score":0.87,)"
    R"("historical_win_rate":0.61,"sample_size":140,"reasoning":["Volume surge","Fresh high"],)"
    R"("reversal_signals":["wick"],"breaking_news_keywords":["fda"],"has_breaking_news":true,)"
    R"("news_sentiment":0.3,"latest_news_ts":"2026-01-02T14:25:00Z",)"
    R"("news_headline":"Abcd wins approval for its lead candidate","subscription_type":"pro",)"
    R"("break_count":3,"acceleration_ratio":1.8,"break_velocity":0.5,"move_from_close":22.5,)"
    R"("session_volume":9876543210,"session_volume_display":"9876.5M","vwap_distance_pct":-1.25})";

// The result is dereferenced unchecked, so kRow must remain a row that parse_alert_row accepts.
// The callers run this before their timed loops.
AlertRow sample_row() {
  return *parse_alert_row(kRow);
}

// Times both halves of writing, building the JSON value and turning it into text, together with
// freeing them.
void BM_WriteAlertRow(benchmark::State& state) {
  const AlertRow row = sample_row();
  for (auto _ : state) {
    std::string text = dump_json(write_alert_row(row));
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAlertRow);

// Differs from BM_WriteAlertRow only in the writer called, so the gap between the two figures is
// the cost of that choice.
void BM_WriteAlertRowOrdered(benchmark::State& state) {
  const AlertRow row = sample_row();
  for (auto _ : state) {
    std::string text = dump_json(write_alert_row_ordered(row));
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAlertRowOrdered);

void BM_ParseAlertRow(benchmark::State& state) {
  // The string is made once up front, so the loop does not pay for building it from the literal.
  const std::string text = kRow;
  for (auto _ : state) {
    auto row = parse_alert_row(text);
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations());
  // Adds a bytes-per-second figure, which makes the result comparable with texts of other lengths.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseAlertRow);

// The library's own parser without duplicate detection, as a yardstick for the above.
void BM_PlainJsonParse(benchmark::State& state) {
  const std::string text = kRow;
  for (auto _ : state) {
    // Stops at the generic tree and fills no row, so it covers less work than BM_ParseAlertRow on
    // the same text.
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainJsonParse);

// A cache file's worth: 100 rows written as one array and read back.
void BM_CacheOfHundredRows(benchmark::State& state) {
  const AlertRow row = sample_row();
  for (auto _ : state) {
    nlohmann::json list = nlohmann::json::array();
    // The row is converted anew each time, so all 100 conversions are in the figure even though
    // the rows are equal.
    for (int i = 0; i < 100; ++i) list.push_back(write_alert_row(row));
    const std::string text = dump_json(list);
    // The whole array is parsed into one tree first, and the rows are then read from its items.
    auto back = parse_json_strict(text);
    for (const auto& item : *back) {
      auto r = read_alert_row(item);
      benchmark::DoNotOptimize(r);
    }
  }
  // Counts rows, not files: 50 iterations report 5,000 items. The item rate can thus be set beside
  // the single-row benchmarks, while the time per iteration still covers all 100 rows, written and
  // read.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_CacheOfHundredRows);

}  // namespace

// Supplies main, which runs the benchmarks registered above; --benchmark_filter picks some of them
// by name.
BENCHMARK_MAIN();
