// Settings saves and cache writes killed with SIGKILL at random moments: the file left
// behind always reads back as one whole version, the last one finished or the one being
// written, and a killed writer's temporary file does not pile up.
//
// The writer is a forked child that saves version after version and reports each one
// finished through a pipe; the parent kills it after a random delay, then reads the
// file with the program's own readers.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "alerts/alert_cache.hpp"
#include "settings/settings.hpp"
#include "support/test_rows.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrane_gui;

constexpr int kKills = 1000;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ostrane-crash-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Temporary files of a writer that did not finish, beside `target`.
int leftovers(const fs::path& target) {
  int n = 0;
  const std::string prefix = "." + target.filename().string() + ".";
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.ends_with(".tmp")) ++n;
  }
  return n;
}

struct Run {
  std::uint64_t last_done = 0;  // the last version the writer reported finished
};

// Forks a writer that calls write(v) for v = first, first + 1, ... and reports each
// finished version; kills it after `delay`. Returns what it reported.
Run write_and_kill(std::uint64_t first, std::chrono::microseconds delay,
                   const std::function<bool(std::uint64_t)>& write) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The writer's log lines ("Settings saved to ...") would fill the test's output.
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDOUT_FILENO);
    for (std::uint64_t v = first; v < first + 100000; ++v) {
      if (!write(v)) ::_exit(3);
      if (::write(fds[1], &v, sizeof v) != sizeof v) ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  ::usleep(static_cast<useconds_t>(delay.count()));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
  Run run{first - 1};
  std::uint64_t v = 0;
  while (::read(fds[0], &v, sizeof v) == sizeof v) run.last_done = v;
  ::close(fds[0]);
  return run;
}

// Runs kKills writers; `read_version` reads the file and returns its one version (or
// fails the test). Returns the number of files checked.
int kill_writers(const fs::path& target, const std::function<bool(std::uint64_t)>& write,
                 const std::function<std::uint64_t()>& read_version) {
  std::mt19937 random(20261215);
  // Delays up to four writes' time, measured here (a flush to disk takes from well under
  // a millisecond to tens of them), so kills land before, during and between writes.
  std::uint64_t version = read_version();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(write(++version));
  const auto per_write = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - start) /
                         3;
  std::uniform_int_distribution<long> delay_us(0, 4 * per_write.count() + 200);
  EXPECT_EQ(read_version(), version);
  int checked = 0;
  int newer = 0;  // kills after a rename the writer had no time to report
  for (int i = 0; i < kKills; ++i) {
    const Run run = write_and_kill(version + 1, std::chrono::microseconds(delay_us(random)), write);
    const std::uint64_t found = read_version();
    ++checked;
    // The last finished version, or the one whose rename the kill came after.
    EXPECT_TRUE(found == run.last_done || found == run.last_done + 1)
        << "kill " << i << ": file holds version " << found << ", writer finished "
        << run.last_done;
    if (::testing::Test::HasFailure()) break;
    EXPECT_LE(leftovers(target), 1) << "kill " << i;
    if (found == run.last_done + 1) ++newer;
    version = found;
  }
  std::cout << target.filename().string() << ": " << per_write.count()
            << " us per write; the file held the version being written after " << newer
            << " kills, the last finished one after the others\n";
  return checked;
}

TEST(CrashSafety, KilledSettingsSavesLeaveOneWholeVersion) {
  TempDir dir;
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1), 0);
  const auto path = settings_path();
  ASSERT_TRUE(path);

  // Every member that changes carries the version, so a mix of two would show.
  const auto make = [](std::uint64_t v) {
    RuntimeSettings s = built_in_settings();
    s.max_alerts = v;
    s.max_float_filter = static_cast<std::int64_t>(v);
    s.api_url = "https://v" + std::to_string(v) + ".quarnvale.example";
    s.quic_url = "quic://v" + std::to_string(v) + ".quarnvale.example:4433";
    s.alert_sound = "sound-" + std::to_string(v);
    return s;
  };
  ASSERT_TRUE(save(make(0)).ok());
  const auto read_version = [&]() -> std::uint64_t {
    const std::string text = read_text(*path);
    auto read = read_runtime_settings_text(text);
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error()) << "\n" << text;
    if (!read) return 0;
    const std::uint64_t v = read->max_alerts;
    EXPECT_EQ(*read, make(v)) << text;
    EXPECT_TRUE(load_file()) << "the program does not take the file";
    return v;
  };
  const int checked = kill_writers(
      *path, [&](std::uint64_t v) { return save(make(v)).ok(); }, read_version);
  EXPECT_EQ(checked, kKills);
  std::cout << "settings: " << checked << " files checked after kills, last version "
            << read_version() << "\n";
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(CrashSafety, KilledCacheWritesLeaveOneWholeVersion) {
  TempDir dir;
  const fs::path path = dir.path / "alert_cache.json";
  // A full cache: many writes of the file's bytes, so a kill can land between them.
  const auto fill = [](AlertList& list, std::uint64_t v) {
    list.rows.clear();
    for (std::size_t i = 0; i < kAlertCacheRows; ++i) {
      auto row = test::make_row("V" + std::to_string(v));
      row.details = std::to_string(v) + "-" + std::to_string(i) + std::string(300, 'x');
      list.rows.push_back(std::move(row));
    }
  };
  AlertList first;
  fill(first, 0);
  write_alert_cache(first, path);
  const auto read_version = [&]() -> std::uint64_t {
    const auto rows = load_alert_cache(path);
    EXPECT_EQ(rows.size(), kAlertCacheRows) << read_text(path).substr(0, 200);
    if (rows.empty()) return 0;
    const std::string symbol = rows.front().symbol;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].symbol, symbol) << "row " << i << " of another version";
      EXPECT_EQ(rows[i].details,
                symbol.substr(1) + "-" + std::to_string(i) + std::string(300, 'x'));
    }
    return std::stoull(symbol.substr(1));
  };
  const int checked = kill_writers(
      path,
      [&](std::uint64_t v) {
        AlertList list;
        fill(list, v);
        write_alert_cache(list, path);
        return true;
      },
      read_version);
  EXPECT_EQ(checked, kKills);
  std::cout << "cache: " << checked << " files checked after kills, last version " << read_version()
            << "\n";
}

}  // namespace
