/*
 * Passes fetched rows through the tier filter and the merge into the shared list, then writes the
 * rows that stayed as text for the page. The settings lock and the list lock are taken one after
 * the other, and both are released before the cache writer is woken and the event emitted.
 */
#include "alerts/alert_history.hpp"

#include <exception>
#include <mutex>
#include <shared_mutex>

#include "alerts/alert_store.hpp"
#include "ostrane_core/log.hpp"

namespace ostrane_gui {

namespace {

auto log() {
  return ostrane_core::logger("ostrane_gui::alert_history");
}

}  // namespace

std::vector<StoredAlert> store_history_alerts(AlertList& alerts, const SharedSettings& settings,
                                              std::vector<ostrane_core::AlertRow> rows) {
  std::string min_tier;
  std::uint64_t max_alerts = 0;
  {
    std::shared_lock lock(settings.mutex);
    min_tier = settings.value.min_tier;
    max_alerts = settings.value.max_alerts;
  }
  std::vector<ostrane_core::AlertRow> kept;
  kept.reserve(rows.size());
  for (auto& row : rows)
    if (passes_min_tier(min_tier, row.tier)) kept.push_back(std::move(row));
  std::lock_guard lock(alerts.mutex);
  // With 30 rows listed, a maximum of 50 and 40 new rows, the merge reaches 70 and drops the
  // oldest 20, so fewer than 40 may come back.
  return merge_recovered_alerts(alerts, std::move(kept), max_alerts);
}

std::string history_event_text(const std::vector<StoredAlert>& stored) {
  std::string out = "{\"rows\":[";
  bool first = true;
  for (const auto& s : stored) {
    if (!first) out += ',';
    first = false;
    append_alert_for_page(out, s.row, s.received_at, s.seq);
  }
  out += "]}";
  return out;
}

// The shared pointers are taken by value so that the coroutine frame keeps their objects alive
// while the fetch is suspended.
boost::asio::awaitable<void> load_startup_history(
    RecentAlertsFetch fetch, std::shared_ptr<EventSink> events, std::shared_ptr<AlertList> alerts,
    std::shared_ptr<SharedSettings> settings, std::shared_ptr<ostrane_core::Notify> cache_notify) {
  const std::int64_t limit = settings->copy().startup_alerts_limit;
  // The limit is signed: a negative one must stop here, as the cast below would make it huge.
  if (limit <= 0 || !fetch) co_return;
  auto fetched = co_await fetch(static_cast<std::uint64_t>(limit));
  if (!fetched) {
    log()->warn("Failed to fetch the recent alerts: {}", fetched.error());
    co_return;
  }
  // Counted before the rows are moved out.
  const std::size_t offered = fetched->size();
  const auto stored = store_history_alerts(*alerts, *settings, std::move(*fetched));
  log()->info("Fetched {} recent alerts, {} new", offered, stored.size());
  if (stored.empty()) co_return;
  // Woken before the emit, so a failing page does not cost the cache its write.
  cache_notify->notify_one();
  try {
    events->emit("alerts-history", JsonText{history_event_text(stored)});
  } catch (const std::exception& e) {
    log()->debug("Emitting alerts-history failed: {}", e.what());
  } catch (...) {
  }
}

}  // namespace ostrane_gui
