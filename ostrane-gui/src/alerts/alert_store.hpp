#pragma once
// The alert store's processing step and its two commands. The store (`AlertList`) keeps
// rows oldest first; the page gets them newest first.

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "alerts/alert_list.hpp"
#include "ostrane_core/formatter.hpp"
#include "ostrane_core/result.hpp"
#include "ostrane_core/runtime.hpp"
#include "settings/shared_settings.hpp"
#include "shared/events.hpp"

namespace ostrane_gui {

// True when a row of `tier` passes the minimum tier `min_tier` (compared upper-cased:
// "A" keeps A only, "B" keeps A and B, anything else keeps every tier).
bool passes_min_tier(const std::string& min_tier, ostrane_core::QualityTier tier);

// The list's own operations; each expects the caller to hold `alerts.mutex`.
// Numbers and indexes rows that were put into the list directly; a row whose identity is
// already listed is dropped from the list then (the older one stays).
void sync_alert_index(AlertList& alerts);
// True when the list holds a row with the identity of `row`.
bool holds_alert(AlertList& alerts, const AlertRow& row);
// Appends `stored` and gives it the next sequence number (returned); 0 and nothing
// appended when the list already holds that alert.
std::uint64_t append_alert(AlertList& alerts, StoredAlert stored);
// Removes the oldest row, if any.
std::optional<StoredAlert> pop_oldest_alert(AlertList& alerts);

// Rows recovered after an interruption of the feed, merged into the list at their place
// by time. Rows below the Clear floor or already listed are left out; the rest are
// numbered oldest first. The list is then trimmed from the oldest end to the greater of
// `max_alerts` and its length before the merge. Returns the stored rows, newest first
// (a row trimmed at once is not among them). O((n + m) log m) for n listed, m offered.
std::vector<StoredAlert> merge_recovered_alerts(AlertList& alerts, std::vector<AlertRow> offered,
                                                std::uint64_t max_alerts);

// One delivered row: minimum-tier filter, append with a one-row trim at `max_alerts`,
// wake the cache writer, then "new-alert" and, for tier A with sounds on, "audio-alert".
// No two locks are ever held together and nothing is emitted under a lock. Emission
// failures are ignored. `received_at` is when the consumer read the row.
void process_alert_row(
    const ostrane_core::AlertRow& row, EventSink& events, const SharedSettings& settings,
    AlertList& alerts, ostrane_core::Notify& cache_notify,
    std::optional<std::chrono::system_clock::time_point> received_at = std::nullopt);
// The same for a row the caller gives up: it moves into the list, uncopied.
void process_alert_row(
    ostrane_core::AlertRow&& row, EventSink& events, const SharedSettings& settings,
    AlertList& alerts, ostrane_core::Notify& cache_notify,
    std::optional<std::chrono::system_clock::time_point> received_at = std::nullopt);

// A stored row as the page gets it: the row's members in their declared order, then
// `received_at` (UTC, always with milliseconds) when the receive time is known, then
// `seq`. The text is the "new-alert" payload and a row of "alerts-recovered"; the value,
// with the same members in the same order, is an element of the get_alerts result.
std::string alert_for_page_text(const ostrane_core::AlertRow& row,
                                std::optional<std::chrono::system_clock::time_point> received_at,
                                std::uint64_t seq);
void append_alert_for_page(std::string& out, const ostrane_core::AlertRow& row,
                           std::optional<std::chrono::system_clock::time_point> received_at,
                           std::uint64_t seq);
PageValue alert_for_page(const ostrane_core::AlertRow& row,
                         std::optional<std::chrono::system_clock::time_point> received_at,
                         std::uint64_t seq);
// "2026-01-02T14:31:05.120Z": the receive time as the page reads it.
std::string format_received_at(std::chrono::system_clock::time_point at);

// Every stored row as a JSON array, newest first.
boost::asio::awaitable<ostrane_core::Result<PageValue>> get_alerts(AlertList& alerts);

// Empties the store and deletes the cache file (a failure to delete is ignored). Does not
// wake the cache writer and emits nothing. Returns null.
boost::asio::awaitable<ostrane_core::Result<PageValue>> clear_alerts(
    AlertList& alerts, std::filesystem::path cache_path);

// The synchronous bodies of the two commands, for callers outside a coroutine.
PageValue alerts_newest_first(AlertList& alerts);
// A Clear also sets the recovery floor: no recovered alert stamped at or before the
// newest cleared row or the moment of the Clear (`cleared_at`) enters the list again.
void clear_alert_list(
    AlertList& alerts, const std::filesystem::path& cache_path,
    std::chrono::system_clock::time_point cleared_at = std::chrono::system_clock::now());

}  // namespace ostrane_gui
