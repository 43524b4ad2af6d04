#pragma once
// The core's list of alerts, shared by the supervisor, the cache and the commands.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "ostrane_core/formatter.hpp"

namespace ostrane_gui {

using ostrane_core::AlertRow;

// A stored row with the time the core received it. Rows loaded from the cache have no
// receive time: it goes to the page only, never into the cache file.
struct StoredAlert {
  StoredAlert() = default;
  StoredAlert(AlertRow r, std::optional<std::chrono::system_clock::time_point> at = std::nullopt)
      : row(std::move(r)), received_at(at) {}
  AlertRow row;
  std::optional<std::chrono::system_clock::time_point> received_at;
  // Order of entry into the list, unique in a run; 0 until the store numbers it.
  std::uint64_t seq = 0;
};

// Oldest first. Locked only for short sections, never across a suspension point. Rows
// enter through the store's functions (alert_store.hpp), which number them and keep the
// identity index; rows put into `rows` directly (the start-up load) are numbered and
// indexed by the next of those calls.
struct AlertList {
  std::mutex mutex;
  std::deque<StoredAlert> rows;
  std::unordered_set<ostrane_core::AlertIdentity, ostrane_core::AlertIdentityHash> index;
  std::size_t indexed = 0;  // rows covered by `index`, oldest first
  std::uint64_t last_seq = 0;
  // Set by a Clear (its moment, or its newest row if later): no recovered alert at or
  // before this instant enters the list again.
  std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> recovery_floor;
};

}  // namespace ostrane_gui
