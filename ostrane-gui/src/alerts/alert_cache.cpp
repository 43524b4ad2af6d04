#include "alerts/alert_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ostrane_core/json_util.hpp"
#include "ostrane_core/log.hpp"
#include "settings/files.hpp"
#include "settings/settings.hpp"

namespace ostrane_gui {

namespace asio = boost::asio;
using ostrane_core::AlertRow;

namespace {

auto log() {
  return ostrane_core::logger("ostrane_gui::alert_cache");
}

std::string errno_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

// Reads the whole file. Sets `missing` when it does not exist.
ostrane_core::Result<std::string> read_file(const std::filesystem::path& path, bool& missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) missing = true;
    return ostrane_core::Error{errno_text(err)};
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return ostrane_core::Error{errno_text(err)};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

ostrane_core::Result<std::vector<AlertRow>> read_rows(const std::string& text) {
  auto parsed = ostrane_core::parse_json_strict(text);
  if (!parsed) return ostrane_core::Error{parsed.error()};
  if (!parsed->is_array()) return ostrane_core::Error{"expected a JSON array of alert rows"};
  std::vector<AlertRow> rows;
  rows.reserve(parsed->size());
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    auto row = ostrane_core::read_alert_row((*parsed)[i]);
    if (!row) return ostrane_core::Error{"row " + std::to_string(i) + ": " + row.error()};
    rows.push_back(std::move(*row));
  }
  return rows;
}

// The newest rows as the file's text; nothing (after a warning) when serialising fails.
std::optional<std::string> newest_rows_text(AlertList& alerts) {
  std::vector<AlertRow> newest;
  {
    std::lock_guard lock(alerts.mutex);
    const std::size_t n = std::min(alerts.rows.size(), kAlertCacheRows);
    newest.reserve(n);
    // The row only: the receive time is the page's, not the file's.
    for (auto it = alerts.rows.rbegin(); newest.size() < n; ++it) newest.push_back(it->row);
  }
  try {
    // Members in the record's declared order, as everywhere the row is written as text.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& row : newest) array.push_back(ostrane_core::write_alert_row_ordered(row));
    return ostrane_core::dump_json(array);
  } catch (const std::exception& e) {
    log()->warn("Failed to serialize alert cache: {}", e.what());
    return std::nullopt;
  }
}

bool store_text(const std::filesystem::path& path, const std::string& text) {
  auto written = replace_file(path, text);
  if (!written) log()->warn("Failed to write alert cache: {}", written.error());
  return written.ok();
}

}  // namespace

std::filesystem::path cache_path() {
  if (auto settings = settings_path()) return settings->parent_path() / "alert_cache.json";
  return std::filesystem::path("alert_cache.json");
}

std::deque<AlertRow> load_alert_cache(const std::filesystem::path& path) {
  bool missing = false;
  auto text = read_file(path, missing);
  if (!text) {
    if (!missing)
      log()->warn("Failed to read alert cache {}: {}", ostrane_core::quoted_for_log(path.string()),
                  text.error());
    return {};
  }
  auto rows = read_rows(*text);
  if (!rows) {
    log()->warn("Corrupt alert cache at {}: {}", ostrane_core::quoted_for_log(path.string()),
                rows.error());
    return {};
  }
  log()->info("Loaded {} cached alerts from {}", rows->size(),
              ostrane_core::quoted_for_log(path.string()));
  // The file is newest first, the store oldest first.
  return std::deque<AlertRow>(std::make_move_iterator(rows->rbegin()),
                              std::make_move_iterator(rows->rend()));
}

void write_alert_cache(AlertList& alerts, const std::filesystem::path& path) {
  if (auto text = newest_rows_text(alerts)) store_text(path, *text);
}

asio::awaitable<void> start_cache_writer(std::shared_ptr<AlertList> alerts,
                                         std::filesystem::path cache_path,
                                         std::shared_ptr<ostrane_core::Notify> cache_notify,
                                         std::shared_ptr<ostrane_core::ShutdownSignal> shutdown,
                                         CacheWriterOptions options) {
  using namespace asio::experimental::awaitable_operators;
  try {
    auto ex = co_await asio::this_coro::executor;
    std::string last_written;  // what this task last put in the file
    for (;;) {
      // Shutdown wins when both are ready.
      bool stop = shutdown->is_set();
      if (!stop) {
        auto which = co_await (shutdown->wait() || cache_notify->notified());
        stop = which.index() == 0;
      }
      if (stop) {
        write_alert_cache(*alerts, cache_path);
        log()->info("Alert cache writer: final flush on shutdown");
        co_return;
      }
      asio::steady_timer timer(ex, options.delay);
      // A close during the delay makes the pending write the final one at once: the
      // program gives its tasks only a moment at exit, and those alerts must not be lost.
      co_await (timer.async_wait(asio::use_awaitable) || shutdown->wait());
      if (shutdown->is_set()) continue;
      // Wake-ups during the wait leave one pending, which brings one more round after
      // this one. When that round finds the same rows as the file already holds, the
      // file is left alone: a burst of alerts gives one write.
      auto text = newest_rows_text(*alerts);
      if (!text) continue;
      std::error_code ec;
      if (*text == last_written && std::filesystem::exists(cache_path, ec)) continue;
      if (store_text(cache_path, *text)) last_written = std::move(*text);
    }
  } catch (const std::exception& e) {
    // Only cancellation of the task itself gets here; the file is a convenience copy.
    log()->warn("Alert cache writer stopped: {}", e.what());
  }
}

}  // namespace ostrane_gui
