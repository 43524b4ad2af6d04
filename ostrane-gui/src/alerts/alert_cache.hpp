#pragma once
// The alert cache: the newest rows of the store in a JSON file beside the settings, read
// once at start-up and rewritten a few seconds after new alerts and at shutdown.

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "alerts/alert_list.hpp"
#include "ostrane_core/formatter.hpp"
#include "ostrane_core/runtime.hpp"

namespace ostrane_gui {

// Rows kept in the file, newest first.
inline constexpr std::size_t kAlertCacheRows = 100;

// "alert_cache.json" in the directory of the settings file; the bare relative name when
// no configuration directory can be determined. Nothing is created.
std::filesystem::path cache_path();

// The rows for the initial store, oldest first, never cut to max_alerts. A missing file
// gives an empty list silently; an unreadable or corrupt file gives an empty list and a
// warning. Never fails.
std::deque<ostrane_core::AlertRow> load_alert_cache(const std::filesystem::path& path);

// One write of the newest rows of the store. The lock is held only for the copy. The file
// is replaced through a temporary file in the same directory and a rename, so a crash
// mid-write leaves the previous cache intact. Failures are logged and otherwise ignored.
void write_alert_cache(AlertList& alerts, const std::filesystem::path& path);

struct CacheWriterOptions {
  // How long after a wake-up the file is written; wake-ups meanwhile collapse into one.
  std::chrono::milliseconds delay{std::chrono::seconds(5)};
};

// The writer task: waits for a wake-up or the shutdown signal; a wake-up leads to one
// write `delay` later (not cut short by shutdown), skipped when the file already holds
// exactly those rows; shutdown leads to a final write, after which the task ends.
boost::asio::awaitable<void> start_cache_writer(
    std::shared_ptr<AlertList> alerts, std::filesystem::path cache_path,
    std::shared_ptr<ostrane_core::Notify> cache_notify,
    std::shared_ptr<ostrane_core::ShutdownSignal> shutdown, CacheWriterOptions options = {});

}  // namespace ostrane_gui
