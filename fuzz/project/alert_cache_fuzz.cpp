// The alert cache file as start-up reads it. Reading never fails (a bad file gives no
// rows); rows that read must be written back as a file that reads to the same rows.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <spdlog/spdlog.h>

#include "alerts/alert_cache.hpp"
#include "fuzz_common.hpp"
#include "ostrane_core/formatter.hpp"
#include "ostrane_core/json_util.hpp"
#include "settings/settings.hpp"

using namespace ostrane_gui;
using ostrane_fuzz::fail;

// The cache's default place comes from the settings code, which this target leaves out.
std::optional<std::filesystem::path> ostrane_gui::settings_path() {
  return std::nullopt;
}

namespace {

constexpr const char* kName = "alert_cache_fuzz";

std::filesystem::path scratch(const char* name) {
  static const std::filesystem::path dir = [] {
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    auto d = base / ("ostrane-cache-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir / name;
}

bool all_finite(const std::deque<ostrane_core::AlertRow>& rows) {
  for (const auto& row : rows)
    if (!ostrane_core::parse_alert_row(ostrane_core::dump_json(ostrane_core::write_alert_row(row))))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);  // a warning per bad file would drown the run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = scratch("alert_cache.json");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto rows = load_alert_cache(file);
  if (rows.empty()) return 0;

  AlertList list;
  for (const auto& row : rows) list.rows.emplace_back(row);
  const auto copy = scratch("alert_cache_again.json");
  write_alert_cache(list, copy);
  auto again = load_alert_cache(copy);
  // The file keeps the newest rows only.
  const std::size_t kept = std::min(rows.size(), kAlertCacheRows);
  std::deque<ostrane_core::AlertRow> expected(rows.end() - static_cast<std::ptrdiff_t>(kept),
                                              rows.end());
  if (again != expected && all_finite(expected)) fail(kName, "rows changed by a write and a read");
  return 0;
}
