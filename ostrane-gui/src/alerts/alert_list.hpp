#pragma once
// The core's list of alerts, shared by the supervisor, the cache and the commands.

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>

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
};

// Oldest first. Locked only for short sections, never across a suspension point.
struct AlertList {
  std::mutex mutex;
  std::deque<StoredAlert> rows;
};

}  // namespace ostrane_gui
