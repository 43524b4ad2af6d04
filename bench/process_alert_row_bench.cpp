// Cost of handling one delivered alert row: settings read, tier filter, append with trim,
// wake-up and the "new-alert" event with the row's JSON form.

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "alerts/alert_store.hpp"

namespace {

using namespace ostrane_gui;
using ostrane_core::AlertRow;
using ostrane_core::QualityTier;

// Counts events without keeping them, so memory stays flat over millions of rows.
class CountingSink : public EventSink {
 public:
  std::atomic<long> count{0};

 private:
  void deliver(const std::string&, JsonText payload) override {
    benchmark::DoNotOptimize(payload);
    count.fetch_add(1, std::memory_order_relaxed);
  }
};

AlertRow typical_row(QualityTier tier) {
  auto parsed = ostrane_core::parse_alert_row(R"({
    "timestamp": "2026-01-02T09:31:07.250-05:00", "bar_timestamp": "2026-01-02T09:31:00-05:00",
    "symbol": "QVLX", "alert_type": "hod_break", "alert_type_code": "H",
    "alert_type_display": "HOD Break", "price": 4.37, "move_amount": 0.62,
    "move_percent": 16.53, "volume": 12345678, "volume_display": "12.3M",
    "volume_ratio": 7.8, "tier": "A", "tier_display": "A", "details": "New high of day",
    "country": "US", "float_display": "8.2M", "float_shares": 8200000, "short_percent": 12.5,
    "reverse_split_date": null, "market_cap_display": "$35.8M", "company_name": "Quarn Labs",
    "sector": "Healthcare", "industry": "Biotechnology", "data_source": "feed",
    "recommendation": "TAKE", "confidence_score": 0.82, "historical_win_rate": 0.61,
    "sample_size": 143, "reasoning": ["volume 7.8x", "float under 10M", "news today"],
    "has_breaking_news": true, "news_headline": "Quarn Labs announces trial results"
  })");
  if (!parsed) throw std::runtime_error(parsed.error());
  auto row = *parsed;
  row.tier = tier;
  return row;
}

void run(benchmark::State& state, QualityTier tier, const std::string& min_tier) {
  boost::asio::io_context io;
  ostrane_core::Notify notify(io.get_executor());
  auto settings_value = built_in_settings();
  settings_value.min_tier = min_tier;
  settings_value.max_alerts = 1000;
  settings_value.audio_alerts = true;
  SharedSettings settings(settings_value);
  AlertList alerts;
  CountingSink sink;
  AlertRow row = typical_row(tier);
  // A full store, so every append also trims, as in steady operation. Each row is an
  // alert of its own (a microsecond apart), so none is refused as already held.
  for (int i = 0; i < 1000; ++i) {
    alerts.rows.push_back(row);
    row.timestamp.utc += std::chrono::microseconds(1);
  }

  for (auto _ : state) {
    process_alert_row(row, sink, settings, alerts, notify);
    row.timestamp.utc += std::chrono::microseconds(1);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["events"] = static_cast<double>(sink.count.load());
}

// Stored and announced, with the sound event of a tier-A row.
void BM_ProcessStoredTierA(benchmark::State& state) {
  run(state, QualityTier::A, "C");
}
// Dropped by the minimum tier: only the settings read and the comparison.
void BM_ProcessDroppedTierC(benchmark::State& state) {
  run(state, QualityTier::C, "b");
}

BENCHMARK(BM_ProcessStoredTierA);
BENCHMARK(BM_ProcessDroppedTierC);

}  // namespace

BENCHMARK_MAIN();
