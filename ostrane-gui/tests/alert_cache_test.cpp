// The alert cache file: loading at start-up, one write of the newest rows, and the
// writer task with its delayed, collapsing writes and the final write at shutdown.

#include "alerts/alert_cache.hpp"
#include "settings/settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "../../ostrane-core/tests/support/log_capture.hpp"
#include "ostrane_core/json_util.hpp"
#include "ostrane_core/log.hpp"
#include "support/test_rows.hpp"

namespace ostrane_gui {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ostrane_core::AlertRow;
using ostrane_core::QualityTier;

using test::make_row;

using ostrane_test::CaptureSink;

// A file that cannot be opened yields an empty string, not an error, so a caller that needs the
// file to exist must check that as well.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keeps the file's own order, newest row first. A parse failure is recorded with EXPECT because
// ASSERT needs a function returning void; the empty list returned then makes the caller's
// comparison fail too.
std::vector<std::string> symbols_in_file(const std::filesystem::path& p) {
  auto parsed = ostrane_core::parse_json_strict(read_text(p));
  EXPECT_TRUE(parsed.ok());
  std::vector<std::string> out;
  if (parsed.ok())
    for (auto& row : *parsed) out.push_back(row.at("symbol").get<std::string>());
  return out;
}

// Rows are written in the order given, with no reversal, so a caller imitating a real cache file
// must pass them newest first.
std::string dump_rows(const std::vector<AlertRow>& rows) {
  nlohmann::json array = nlohmann::json::array();
  for (auto& r : rows) array.push_back(ostrane_core::write_alert_row(r));
  return ostrane_core::dump_json(array);
}

// Gives each test a fresh directory, so dir_entries() shows exactly what the code under test left
// behind, and captures the cache logger's lines, so a test can also prove that nothing was logged.
class AlertCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/alert_cache_test.XXXXXX";
    dir = ::mkdtemp(tmpl);
    path = dir / "alert_cache.json";
    ostrane_core::logger("ostrane_gui::alert_cache")->sinks().push_back(log);
  }
  void TearDown() override {
    // Removes the last sink, which is the one SetUp added as long as a test adds none of its own.
    // Left in place, it would go on collecting lines from later tests, since the logger outlives
    // the fixture.
    ostrane_core::logger("ostrane_gui::alert_cache")->sinks().pop_back();
    std::filesystem::remove_all(dir);
  }

  // The log messages show the path in double quotes, so expected texts are built with them.
  std::string quoted() const { return "\"" + path.string() + "\""; }

  std::vector<std::string> dir_entries() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir))
      out.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting makes the result comparable.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::filesystem::path dir;
  std::filesystem::path path;
  std::shared_ptr<CaptureSink> log = std::make_shared<CaptureSink>();
};

// Rows are appended oldest first, S0 to S249. The newest 100 are therefore S249 down to S150, and
// the file starts with S249. The list in memory must keep all 250: the limit applies to the file
// alone.
TEST_F(AlertCacheTest, WritesTheNewest100RowsNewestFirst) {
  AlertList alerts;
  for (int i = 0; i < 250; ++i) alerts.rows.push_back(make_row("S" + std::to_string(i)));
  write_alert_cache(alerts, path);
  auto symbols = symbols_in_file(path);
  ASSERT_EQ(symbols.size(), 100u);
  EXPECT_EQ(symbols.front(), "S249");
  EXPECT_EQ(symbols.back(), "S150");
  EXPECT_EQ(alerts.rows.size(), 250u);
  // Compact text with the members in the record's order, and nothing but the file left
  // in the directory.
  EXPECT_EQ(read_text(path).find('\n'), std::string::npos);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(read_text(path).rfind(R"([{"timestamp":)", 0), 0u);
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"alert_cache.json"});
}

// The receive time is for the page only: a file written from stamped rows is the same
// text as one written from the bare rows.
TEST_F(AlertCacheTest, ReceiveTimesStayOutOfTheFile) {
  AlertList bare;
  AlertList stamped;
  for (auto symbol : {"R1", "R2"}) {
    bare.rows.push_back(make_row(symbol));
    stamped.rows.push_back(StoredAlert(make_row(symbol), std::chrono::system_clock::now()));
  }
  write_alert_cache(bare, path);
  const std::string expected = read_text(path);
  // Without the removal, a second write that failed would leave the first file to be compared with
  // itself.
  std::filesystem::remove(path);
  write_alert_cache(stamped, path);
  EXPECT_EQ(read_text(path), expected);
  EXPECT_EQ(expected.find("received_at"), std::string::npos);
}

// The file holds the newest row first, the store the newest last. S99 is first in the file and
// must come out last in the loaded rows.
TEST_F(AlertCacheTest, LoadReversesTheFileAndKeepsEveryRow) {
  std::vector<AlertRow> newest_first;
  for (int i = 99; i >= 0; --i) newest_first.push_back(make_row("S" + std::to_string(i)));
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the load below reads it.
  std::ofstream(path) << dump_rows(newest_first);

  auto rows = load_alert_cache(path);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.front().symbol, "S0");
  EXPECT_EQ(rows.back().symbol, "S99");
  // Compares the whole row and not just its symbol, so a field lost between writing and loading
  // shows up here.
  EXPECT_EQ(rows.back(), newest_first.front());
  auto lines = log->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::info);
  EXPECT_EQ(lines[0].text, "Loaded 100 cached alerts from " + quoted());
}

// A missing file is the normal first start and logs nothing, while an empty array is a successful
// load of 0 rows and is logged as one.
TEST_F(AlertCacheTest, EmptyArrayAndMissingFile) {
  EXPECT_TRUE(load_alert_cache(path).empty());
  EXPECT_TRUE(log->lines().empty());

  std::ofstream(path) << "[]";
  EXPECT_TRUE(load_alert_cache(path).empty());
  auto lines = log->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Loaded 0 cached alerts from " + quoted());
}

TEST_F(AlertCacheTest, CorruptFileGivesAnEmptyStoreAndAWarning) {
  auto good = ostrane_core::write_alert_row(make_row("OK"));
  auto missing_reasoning = good;
  missing_reasoning.erase("reasoning");
  // In order: text that is no JSON, JSON of the wrong type, a good row followed by one lacking a
  // field, and an array cut off before its end. The last two show that one good row does not
  // rescue the file: nothing of it is loaded.
  const std::string cases[] = {
      "not json",
      "{}",
      "[" + ostrane_core::dump_json(good) + "," + ostrane_core::dump_json(missing_reasoning) + "]",
      "[" + ostrane_core::dump_json(good),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    std::ofstream(path, std::ios::trunc) << text;
    // The captured lines add up over the cases, so each case checks for exactly one more.
    auto before = log->lines().size();
    EXPECT_TRUE(load_alert_cache(path).empty());
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().level, spdlog::level::warn);
    // Only the start is compared, as the reason after the colon differs from case to case.
    EXPECT_EQ(lines.back().text.rfind("Corrupt alert cache at " + quoted() + ": ", 0), 0u)
        << lines.back().text;
    // The bad file stays until the next write replaces it.
    EXPECT_EQ(read_text(path), text);
  }
}

TEST_F(AlertCacheTest, UnreadableFileGivesAnEmptyStoreAndAWarning) {
  std::filesystem::create_directory(path);  // a directory cannot be read as a file
  EXPECT_TRUE(load_alert_cache(path).empty());
  auto lines = log->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_EQ(lines[0].text.rfind("Failed to read alert cache " + quoted() + ": ", 0), 0u);
}

TEST_F(AlertCacheTest, FailedWriteLeavesNoTemporaryFileAndKeepsTheOldCache) {
  AlertList alerts;
  alerts.rows.push_back(make_row("NEW"));

  // The target cannot be replaced (a non-empty directory stands there).
  std::filesystem::create_directories(path / "occupied");
  write_alert_cache(alerts, path);
  auto lines = log->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_EQ(lines[0].text.rfind("Failed to write alert cache: ", 0), 0u);
  // The one entry is the directory standing at the target path; a leftover temporary file would
  // appear beside it.
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"alert_cache.json"});
  EXPECT_TRUE(std::filesystem::is_directory(path / "occupied"));

  // Missing directory: nothing is created.
  write_alert_cache(alerts, dir / "absent" / "alert_cache.json");
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));

  // A successful write replaces an older file whole.
  std::filesystem::remove_all(path);
  // Three old rows against one new: if the write went over the old text instead of replacing it,
  // remains of the longer file would follow the new row.
  std::ofstream(path) << dump_rows({make_row("OLD1"), make_row("OLD2"), make_row("OLD3")});
  write_alert_cache(alerts, path);
  EXPECT_EQ(symbols_in_file(path), std::vector<std::string>{"NEW"});
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"alert_cache.json"});
}

// Every write has a temporary file of its own: writers that overlap never mix their
// bytes or rename each other's half-written file into place.
TEST_F(AlertCacheTest, OverlappingWritesLeaveOneWholeFile) {
  // Each list holds exactly 100 rows, the most a file takes, so a whole file from whichever writer
  // has 100 symbols.
  constexpr int kWriters = 4;
  std::vector<AlertList> lists(kWriters);
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < 100; ++i)
      lists[w].rows.push_back(make_row("W" + std::to_string(w) + "_" + std::to_string(i)));
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int n = 0; n < 40; ++n) write_alert_cache(lists[w], path);
    });
  for (auto& t : writers) t.join();

  // The message is evaluated only when the expectation fails, which is when there is a first line
  // to index.
  EXPECT_TRUE(log->lines().empty()) << log->lines()[0].text;
  const auto symbols = symbols_in_file(path);
  ASSERT_EQ(symbols.size(), 100u);
  // The prefix is the writer's mark, such as "W2_" from "W2_57". Three characters suffice only
  // while writer numbers have one digit, so kWriters must not exceed 10.
  const std::string writer = symbols.front().substr(0, 3);
  for (const auto& s : symbols) EXPECT_EQ(s.substr(0, 3), writer);
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"alert_cache.json"});
}

TEST(AlertCachePath, SitsBesideTheSettingsFile) {
  auto settings = settings_path();
  auto cache = cache_path();
  if (settings) {
    EXPECT_EQ(cache, settings->parent_path() / "alert_cache.json");
  } else {
    EXPECT_EQ(cache, std::filesystem::path("alert_cache.json"));
  }
}

// Runs the writer on its own thread for the duration of a test.
class WriterHarness {
 public:
  WriterHarness(std::filesystem::path path, std::chrono::milliseconds delay)
      : notify(std::make_shared<ostrane_core::Notify>(io.get_executor())),
        shutdown(std::make_shared<ostrane_core::ShutdownSignal>()) {
    // The task is spawned before the thread starts, because io.run() returns at once when the
    // context has no work.
    asio::co_spawn(io, start_cache_writer(alerts, path, notify, shutdown, {delay}),
                   [this](std::exception_ptr) { ended = true; });
    thread = std::thread([this] { io.run(); });
  }
  ~WriterHarness() { stop(); }
  // The join returns once the context runs out of work, that is, after the writer's final write.
  // The joinable check lets the destructor call this again after an explicit stop() or abandon().
  void stop() {
    shutdown->set();
    if (thread.joinable()) thread.join();
  }
  // Ends the test without waiting for a write that is still due.
  void abandon() {
    io.stop();
    if (thread.joinable()) thread.join();
  }
  // The row is in the list before the wake-up, so the woken writer finds it, and the lock is
  // released first, so it need not wait for it.
  void append(const std::string& symbol) {
    {
      std::lock_guard lock(alerts->mutex);
      alerts->rows.push_back(make_row(symbol));
    }
    notify->notify_one();
  }

  // Declared first because members are built in this order and notify needs its executor; it is
  // also destroyed last, after the objects that use it.
  asio::io_context io;
  std::shared_ptr<AlertList> alerts = std::make_shared<AlertList>();
  std::shared_ptr<ostrane_core::Notify> notify;
  std::shared_ptr<ostrane_core::ShutdownSignal> shutdown;
  // Set on the writer's thread and read by the test's, hence atomic.
  std::atomic<bool> ended{false};
  std::thread thread;
};

// Every distinct version of the file seen while polling, with when it appeared.
struct FileVersions {
  // Inode number and time since `start`. A new file renamed over the old one has a different
  // inode, so a write counts even when the text is the same. Repeated watch() calls add to the
  // same list, and two writes within one 5 ms poll count as one.
  std::vector<std::pair<ino_t, std::chrono::steady_clock::duration>> seen;
  void watch(const std::filesystem::path& p, std::chrono::steady_clock::time_point start,
             std::chrono::milliseconds how_long) {
    while (std::chrono::steady_clock::now() - start < how_long) {
      struct stat st;
      if (::stat(p.c_str(), &st) == 0 && (seen.empty() || seen.back().first != st.st_ino))
        seen.emplace_back(st.st_ino, std::chrono::steady_clock::now() - start);
      std::this_thread::sleep_for(5ms);
    }
  }
};

// A2 and A3 arrive about 300 and 600 ms into the 5 s wait, so the single write must hold all three
// rows. The bounds leave 100 ms of slack below the delay and 1.5 s above it for a slow machine.
TEST_F(AlertCacheTest, ABurstGivesOneWriteFiveSecondsAfterItsFirstAlert) {
  WriterHarness writer(path, 5s);
  auto start = std::chrono::steady_clock::now();
  writer.append("A1");
  std::this_thread::sleep_for(300ms);
  writer.append("A2");
  std::this_thread::sleep_for(300ms);
  writer.append("A3");

  FileVersions versions;
  versions.watch(path, start, 7s);
  ASSERT_EQ(versions.seen.size(), 1u);
  EXPECT_GE(versions.seen[0].second, 4900ms);
  EXPECT_LE(versions.seen[0].second, 6500ms);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(symbols_in_file(path), (std::vector<std::string>{"A3", "A2", "A1"}));
  writer.abandon();
}

// A3 wakes the writer 50 ms into the 200 ms wait. If that wake-up were kept for later, a second
// file would follow at about 400 ms, well inside the 800 ms watched.
TEST_F(AlertCacheTest, WakeUpsDuringTheWaitAddNoSecondWriteOfTheSameRows) {
  WriterHarness writer(path, 200ms);
  auto start = std::chrono::steady_clock::now();
  writer.append("A1");
  writer.append("A2");
  std::this_thread::sleep_for(50ms);
  writer.append("A3");
  FileVersions versions;
  versions.watch(path, start, 800ms);
  EXPECT_EQ(versions.seen.size(), 1u);
  EXPECT_EQ(symbols_in_file(path), (std::vector<std::string>{"A3", "A2", "A1"}));
}

TEST_F(AlertCacheTest, ALaterAlertGivesAnotherWriteOneDelayLater) {
  WriterHarness writer(path, 200ms);
  auto start = std::chrono::steady_clock::now();
  writer.append("A1");
  FileVersions versions;
  // Watched for longer than the delay: a loaded machine may write a little late.
  versions.watch(path, start, 600ms);
  ASSERT_EQ(versions.seen.size(), 1u);
  // After the first write: a new row gives a new write one delay later.
  writer.append("A2");
  // Still measured from the same `start`: A2 comes at about 600 ms, so its write is due near 800
  // ms. `seen` keeps the first version, which makes the expected count 2.
  versions.watch(path, start, 1400ms);
  EXPECT_EQ(versions.seen.size(), 2u);
  EXPECT_EQ(symbols_in_file(path), (std::vector<std::string>{"A2", "A1"}));
}

TEST_F(AlertCacheTest, ShutdownWritesOnceMoreWithoutNewAlertsAndEndsTheTask) {
  auto writer = std::make_unique<WriterHarness>(path, 5s);
  {
    // Added directly and not through append(), so the writer gets no wake-up and only the shutdown
    // can cause the write.
    std::lock_guard lock(writer->alerts->mutex);
    writer->alerts->rows.push_back(make_row("KEPT"));
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(path));  // a quiet store is never rewritten
  writer->stop();
  // Certain at this point because stop() has joined the thread on which the completion handler
  // ran.
  EXPECT_TRUE(writer->ended);
  EXPECT_EQ(symbols_in_file(path), std::vector<std::string>{"KEPT"});
  auto lines = log->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text, "Alert cache writer: final flush on shutdown");
  EXPECT_EQ(lines.back().level, spdlog::level::info);
}

}  // namespace
}  // namespace ostrane_gui
