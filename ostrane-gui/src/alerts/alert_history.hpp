#pragma once
// The server's recent alerts, fetched once at start-up, join the core's list like any
// alert: the page reads the list and mirrors it, so the history has one owner.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "alerts/alert_list.hpp"
#include "ostrane_core/formatter.hpp"
#include "ostrane_core/result.hpp"
#include "ostrane_core/runtime.hpp"
#include "settings/shared_settings.hpp"
#include "shared/events.hpp"

namespace ostrane_gui {

// The history query: at most `limit` recent alerts, newest first.
using RecentAlertsFetch =
    std::function<boost::asio::awaitable<ostrane_core::Result<std::vector<ostrane_core::AlertRow>>>(
        std::uint64_t limit)>;

// Puts history rows into the list as recovered rows go in: those that pass the minimum
// tier and are not listed (by the identity rule) take their place by time and are
// numbered; the Clear floor and the trim apply alike. Returns the stored rows, newest
// first.
std::vector<StoredAlert> store_history_alerts(AlertList& alerts, const SharedSettings& settings,
                                              std::vector<ostrane_core::AlertRow> rows);

// The "alerts-history" payload: {"rows":[...]}, each row as in "new-alert", newest first.
std::string history_event_text(const std::vector<StoredAlert>& stored);

// Fetches `startup_alerts_limit` recent alerts (nothing when it is 0), stores them, wakes
// the cache writer when any went in and tells the page with "alerts-history". A failed
// fetch is logged and leaves the list as it is.
boost::asio::awaitable<void> load_startup_history(
    RecentAlertsFetch fetch, std::shared_ptr<EventSink> events, std::shared_ptr<AlertList> alerts,
    std::shared_ptr<SharedSettings> settings, std::shared_ptr<ostrane_core::Notify> cache_notify);

}  // namespace ostrane_gui
