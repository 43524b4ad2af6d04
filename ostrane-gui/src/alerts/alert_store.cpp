#include "alerts/alert_store.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <vector>

#include "ostrane_core/log.hpp"

namespace ostrane_gui {

using ostrane_core::AlertRow;
using ostrane_core::QualityTier;

namespace {

// The page may be gone or the shell may refuse; the feed must go on regardless.
void emit_ignoring_failure(EventSink& events, const std::string& name, JsonText payload) {
  try {
    events.emit(name, std::move(payload));
  } catch (const std::exception& e) {
    ostrane_core::logger("ostrane_gui::alert_store")
        ->debug("Emitting {} failed: {}", name, e.what());
  } catch (...) {
  }
}

std::string ascii_upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

std::string format_received_at(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const ostrane_core::DateTime utc{floor<milliseconds>(at), minutes{0}};
  std::string text = ostrane_core::format_rfc3339(utc);
  // A whole second is written without a fraction; the page's reader wants one always.
  if (text.size() == 20) text.insert(19, ".000");
  return text;
}

std::string alert_for_page_text(const AlertRow& row,
                                std::optional<std::chrono::system_clock::time_point> received_at) {
  std::string out;
  out.reserve(2048);  // a full row's text, written without regrowing
  ostrane_core::append_alert_row(out, row);
  if (received_at) {
    out.pop_back();  // the row's closing brace: received_at goes last
    out += ",\"received_at\":";
    ostrane_core::append_json_string(out, format_received_at(*received_at));
    out += '}';
  }
  return out;
}

PageValue alert_for_page(const AlertRow& row,
                         std::optional<std::chrono::system_clock::time_point> received_at) {
  PageValue out = ostrane_core::write_alert_row_ordered(row);
  if (received_at) out["received_at"] = format_received_at(*received_at);
  return out;
}

bool passes_min_tier(const std::string& min_tier, QualityTier tier) {
  const std::string upper = ascii_upper(min_tier);
  if (upper == "A") return tier == QualityTier::A;
  if (upper == "B") return tier != QualityTier::C;
  return true;
}

void process_alert_row(const AlertRow& row, EventSink& events, const SharedSettings& settings,
                       AlertList& alerts, ostrane_core::Notify& cache_notify,
                       std::optional<std::chrono::system_clock::time_point> received_at) {
  std::string min_tier;
  std::uint64_t max_alerts = 0;
  bool audio_alerts = false;
  bool quiet = false;
  {
    std::shared_lock lock(settings.mutex);
    min_tier = settings.value.min_tier;
    max_alerts = settings.value.max_alerts;
    audio_alerts = settings.value.audio_alerts;
    // A quiet symbol's alerts are listed but make no tone.
    quiet = is_quiet(settings.value.quiet_until, row.symbol, std::chrono::system_clock::now());
  }

  if (!passes_min_tier(min_tier, row.tier)) return;

  // Copy before and destroy after the critical section: the lock covers only the append
  // and the trim.
  StoredAlert stored(row, received_at);
  std::optional<StoredAlert> removed;
  {
    std::lock_guard lock(alerts.mutex);
    alerts.rows.push_back(std::move(stored));
    // One removal per append: after max_alerts is lowered the list keeps its length
    // (each new row replaces the oldest) rather than dropping many rows at once.
    if (alerts.rows.size() > max_alerts) {
      removed.emplace(std::move(alerts.rows.front()));
      alerts.rows.pop_front();
    }
  }

  cache_notify.notify_one();

  JsonText payload;
  try {
    payload.text = alert_for_page_text(row, received_at);
  } catch (const std::exception& e) {
    ostrane_core::logger("ostrane_gui::alert_store")
        ->warn("Failed to serialize alert row: {}", e.what());
    return;
  }
  emit_ignoring_failure(events, "new-alert", std::move(payload));
  if (audio_alerts && !quiet && row.tier == QualityTier::A)
    emit_ignoring_failure(events, "audio-alert", JsonText{"null"});
}

PageValue alerts_newest_first(AlertList& alerts) {
  std::vector<StoredAlert> copy;
  {
    std::lock_guard lock(alerts.mutex);
    copy.assign(alerts.rows.rbegin(), alerts.rows.rend());
  }
  PageValue out = PageValue::array();
  for (const auto& stored : copy) out.push_back(alert_for_page(stored.row, stored.received_at));
  return out;
}

void clear_alert_list(AlertList& alerts, const std::filesystem::path& cache_path) {
  std::lock_guard lock(alerts.mutex);
  alerts.rows.clear();
  // Under the lock, so a cache write that starts afterwards copies the empty list.
  std::error_code ignored;
  std::filesystem::remove(cache_path, ignored);
}

boost::asio::awaitable<ostrane_core::Result<PageValue>> get_alerts(AlertList& alerts) {
  try {
    co_return alerts_newest_first(alerts);
  } catch (const std::exception& e) {
    co_return ostrane_core::Error{e.what()};
  }
}

boost::asio::awaitable<ostrane_core::Result<PageValue>> clear_alerts(
    AlertList& alerts, std::filesystem::path cache_path) {
  clear_alert_list(alerts, cache_path);
  co_return PageValue(nullptr);
}

}  // namespace ostrane_gui
