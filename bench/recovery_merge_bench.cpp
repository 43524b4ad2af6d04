// Cost of storing the alerts recovered after an interruption of the feed: 5,000 missed
// alerts among a history that also repeats the 1,000 the list already holds, merged into
// the list at their place by time (identity check, sort, one pass over the list).

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "alerts/alert_store.hpp"

namespace {

using namespace ostrane_gui;
using ostrane_core::AlertRow;

AlertRow row_at(int i, std::chrono::sys_seconds base) {
  AlertRow row;
  row.symbol = "S" + std::to_string(i % 700);
  row.timestamp.utc = base + std::chrono::milliseconds(250) * i;
  row.timestamp.offset = std::chrono::minutes(-300);
  row.tier_display = "B";
  row.details = "recovered row " + std::to_string(i);
  row.reasoning = {"volume"};
  return row;
}

void BM_MergeRecovered(benchmark::State& state) {
  const int missed = static_cast<int>(state.range(0));
  constexpr int kListed = 1000;
  const auto base = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The list: live rows before and after the gap; the history (newest first): everything.
  std::vector<AlertRow> history;
  std::vector<AlertRow> listed_rows;
  for (int i = 0; i < kListed + missed; ++i) {
    AlertRow row = row_at(i, base);
    const bool in_gap = i >= kListed / 2 && i < kListed / 2 + missed;
    if (!in_gap) listed_rows.push_back(row);
    history.push_back(std::move(row));
  }
  std::reverse(history.begin(), history.end());
  std::size_t stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto alerts = std::make_unique<AlertList>();
    for (const auto& row : listed_rows) alerts->rows.emplace_back(row);
    sync_alert_index(*alerts);
    std::vector<AlertRow> offered = history;
    state.ResumeTiming();
    stored = merge_recovered_alerts(*alerts, std::move(offered), 10'000).size();
    benchmark::DoNotOptimize(stored);
    state.PauseTiming();
    alerts.reset();  // freeing the list is not part of the merge
    state.ResumeTiming();
  }
  state.counters["stored"] = static_cast<double>(stored);
  state.counters["offered"] = static_cast<double>(history.size());
}

// The machines are shared: the median of repetitions says more than one run.
BENCHMARK(BM_MergeRecovered)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
