#include "alerts/alert_store.hpp"

#include <algorithm>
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

namespace {

// The text of a row for the page without its end: received_at and seq go last.
void append_alert_for_page_prefix(
    std::string& out, const AlertRow& row,
    std::optional<std::chrono::system_clock::time_point> received_at) {
  ostrane_core::append_alert_row(out, row);
  out.pop_back();  // the row's closing brace
  if (received_at) {
    out += ",\"received_at\":";
    ostrane_core::append_json_string(out, format_received_at(*received_at));
  }
}

void append_alert_seq(std::string& out, std::uint64_t seq) {
  out += ",\"seq\":";
  out += std::to_string(seq);
  out += '}';
}

}  // namespace

void append_alert_for_page(std::string& out, const AlertRow& row,
                           std::optional<std::chrono::system_clock::time_point> received_at,
                           std::uint64_t seq) {
  append_alert_for_page_prefix(out, row, received_at);
  append_alert_seq(out, seq);
}

std::string alert_for_page_text(const AlertRow& row,
                                std::optional<std::chrono::system_clock::time_point> received_at,
                                std::uint64_t seq) {
  std::string out;
  out.reserve(2048);  // a full row's text, written without regrowing
  append_alert_for_page(out, row, received_at, seq);
  return out;
}

PageValue alert_for_page(const AlertRow& row,
                         std::optional<std::chrono::system_clock::time_point> received_at,
                         std::uint64_t seq) {
  PageValue out = ostrane_core::write_alert_row_ordered(row);
  if (received_at) out["received_at"] = format_received_at(*received_at);
  out["seq"] = seq;
  return out;
}

void sync_alert_index(AlertList& alerts) {
  if (alerts.indexed == alerts.rows.size()) return;
  // Rows changed outside the store's functions (the start-up load): index them afresh,
  // number the new ones in list order and keep only the oldest row of each alert.
  alerts.index.clear();
  std::deque<StoredAlert> kept;
  for (auto& stored : alerts.rows) {
    if (!alerts.index.insert(ostrane_core::alert_identity(stored.row)).second) continue;
    if (stored.seq == 0) stored.seq = ++alerts.last_seq;
    kept.push_back(std::move(stored));
  }
  alerts.rows = std::move(kept);
  alerts.indexed = alerts.rows.size();
}

bool holds_alert(AlertList& alerts, const AlertRow& row) {
  sync_alert_index(alerts);
  return alerts.index.contains(ostrane_core::alert_identity(row));
}

std::uint64_t append_alert(AlertList& alerts, StoredAlert stored) {
  sync_alert_index(alerts);
  if (!alerts.index.insert(ostrane_core::alert_identity(stored.row)).second) return 0;
  stored.seq = ++alerts.last_seq;
  alerts.rows.push_back(std::move(stored));
  ++alerts.indexed;
  return alerts.last_seq;
}

std::optional<StoredAlert> pop_oldest_alert(AlertList& alerts) {
  sync_alert_index(alerts);
  if (alerts.rows.empty()) return std::nullopt;
  std::optional<StoredAlert> out(std::move(alerts.rows.front()));
  alerts.rows.pop_front();
  alerts.index.erase(ostrane_core::alert_identity(out->row));
  --alerts.indexed;
  return out;
}

std::vector<StoredAlert> merge_recovered_alerts(AlertList& alerts, std::vector<AlertRow> offered,
                                                std::uint64_t max_alerts) {
  sync_alert_index(alerts);
  using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
  const auto instant = [](const AlertRow& r) -> Instant { return r.timestamp.utc; };

  // The new ones, oldest first; an alert offered twice counts once.
  std::vector<AlertRow> fresh;
  fresh.reserve(offered.size());
  for (auto& row : offered) {
    if (alerts.recovery_floor && instant(row) <= *alerts.recovery_floor) continue;
    if (!alerts.index.insert(ostrane_core::alert_identity(row)).second) continue;
    fresh.push_back(std::move(row));
  }
  if (fresh.empty()) return {};
  std::stable_sort(fresh.begin(), fresh.end(),
                   [&](const AlertRow& a, const AlertRow& b) { return instant(a) < instant(b); });

  // One pass over the list: each recovered row goes before the first listed row that is
  // newer, so the list stays in time order where it was.
  const std::size_t before = alerts.rows.size();
  std::deque<StoredAlert> merged;
  std::vector<std::uint64_t> recovered_seqs;
  recovered_seqs.reserve(fresh.size());
  std::size_t next = 0;
  const auto take_fresh = [&] {
    StoredAlert stored(std::move(fresh[next++]));
    stored.seq = ++alerts.last_seq;
    recovered_seqs.push_back(stored.seq);
    merged.push_back(std::move(stored));
  };
  for (auto& listed : alerts.rows) {
    while (next < fresh.size() && instant(fresh[next]) < instant(listed.row)) take_fresh();
    merged.push_back(std::move(listed));
  }
  while (next < fresh.size()) take_fresh();
  alerts.rows = std::move(merged);
  alerts.indexed = alerts.rows.size();

  const std::size_t limit = std::max<std::uint64_t>(max_alerts, before);
  while (alerts.rows.size() > limit) pop_oldest_alert(alerts);

  // What stayed, newest first: recovered seqs are the highest, so they sit among the
  // listed rows in time order and are found by their numbers.
  const std::uint64_t first_seq = recovered_seqs.front();
  std::vector<StoredAlert> out;
  out.reserve(recovered_seqs.size());
  for (auto it = alerts.rows.rbegin(); it != alerts.rows.rend(); ++it)
    if (it->seq >= first_seq) out.push_back(*it);
  return out;
}

bool passes_min_tier(const std::string& min_tier, QualityTier tier) {
  const std::string upper = ascii_upper(min_tier);
  if (upper == "A") return tier == QualityTier::A;
  if (upper == "B") return tier != QualityTier::C;
  return true;
}

void process_alert_row(AlertRow&& row, EventSink& events, const SharedSettings& settings,
                       AlertList& alerts, ostrane_core::Notify& cache_notify,
                       std::optional<std::chrono::system_clock::time_point> received_at) {
  std::string min_tier;
  std::uint64_t max_alerts = 0;
  bool audio_alerts = false;
  bool quiet = false;
  bool watched = false;
  {
    std::shared_lock lock(settings.mutex);
    min_tier = settings.value.min_tier;
    max_alerts = settings.value.max_alerts;
    audio_alerts = settings.value.audio_alerts;
    // A quiet symbol's alerts are listed but make no tone.
    quiet = is_quiet(settings.value.quiet_until, row.symbol, std::chrono::system_clock::now());
    watched = is_watched(settings.value.watched_symbols, row.symbol);
  }

  if (!passes_min_tier(min_tier, row.tier)) return;
  // A watched symbol sounds whatever its tier; quiet still silences it.
  const bool tone = audio_alerts && !quiet && (row.tier == QualityTier::A || watched);

  // The page's text is written before the row moves into the list: all of it but the
  // sequence number, which comes last and is known only once the row is in.
  JsonText payload;
  bool written = true;
  try {
    payload.text.reserve(2048);  // a full row's text, written without regrowing
    append_alert_for_page_prefix(payload.text, row, received_at);
  } catch (const std::exception& e) {
    ostrane_core::logger("ostrane_gui::alert_store")
        ->warn("Failed to serialize alert row: {}", e.what());
    written = false;
  }

  // Destroyed after the critical section: the lock covers only the append and the trim.
  std::optional<StoredAlert> removed;
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(alerts.mutex);
    // An alert the list already holds (recovered before it arrived live) is not shown twice.
    seq = append_alert(alerts, StoredAlert(std::move(row), received_at));
    if (seq == 0) return;
    // One removal per append: after max_alerts is lowered the list keeps its length
    // (each new row replaces the oldest) rather than dropping many rows at once.
    if (alerts.rows.size() > max_alerts) removed = pop_oldest_alert(alerts);
  }

  cache_notify.notify_one();
  if (!written) return;
  append_alert_seq(payload.text, seq);
  emit_ignoring_failure(events, "new-alert", std::move(payload));
  if (tone) emit_ignoring_failure(events, "audio-alert", JsonText{"null"});
}

void process_alert_row(const AlertRow& row, EventSink& events, const SharedSettings& settings,
                       AlertList& alerts, ostrane_core::Notify& cache_notify,
                       std::optional<std::chrono::system_clock::time_point> received_at) {
  process_alert_row(AlertRow(row), events, settings, alerts, cache_notify, received_at);
}

PageValue alerts_newest_first(AlertList& alerts) {
  std::vector<StoredAlert> copy;
  {
    std::lock_guard lock(alerts.mutex);
    sync_alert_index(alerts);
    copy.assign(alerts.rows.rbegin(), alerts.rows.rend());
  }
  PageValue out = PageValue::array();
  for (const auto& stored : copy)
    out.push_back(alert_for_page(stored.row, stored.received_at, stored.seq));
  return out;
}

void clear_alert_list(AlertList& alerts, const std::filesystem::path& cache_path,
                      std::chrono::system_clock::time_point cleared_at) {
  std::lock_guard lock(alerts.mutex);
  // A recovery that is under way, or a later one, must not bring these back, nor anything
  // stamped before the Clear: the user saw the list up to that moment, whatever it held.
  auto floor = std::chrono::time_point_cast<std::chrono::nanoseconds>(cleared_at);
  for (const auto& stored : alerts.rows) floor = std::max(floor, stored.row.timestamp.utc);
  if (!alerts.recovery_floor || floor > *alerts.recovery_floor) alerts.recovery_floor = floor;
  alerts.rows.clear();
  alerts.index.clear();
  alerts.indexed = 0;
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
  clear_alert_list(alerts, cache_path, std::chrono::system_clock::now());
  co_return PageValue(nullptr);
}

}  // namespace ostrane_gui
