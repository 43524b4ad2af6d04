/*
 * Exercises the recording path end to end: messages are written to gzip files of JSON lines, read
 * back, summarized and replayed. Tests build a file with RecordingWriter, or with write_gzip when
 * its contents must be wrong, then read it through read_all or summarize_recording and compare
 * messages, counts and error texts. SessionRecorder is tested for what it does with queued
 * messages at its bound, after stop() and after a failed write. ReplaySchedule takes over an
 * opened reader and is stepped with made-up times. A writer goes out of scope or is closed before
 * its file is read for messages.
 */
#include "ostrane_core/recording.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace ostrane_core;
using namespace std::chrono_literals;
using std::chrono::microseconds;

// Gives each test its own directory, named after the process id and the test, so that test
// processes running side by side don't share files.
class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ostrane-recording-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run never reaches TearDown, and a later process can get the same id, so whatever
    // lies under this name is cleared first. Otherwise RecordingWriter::create would meet an old
    // file and refuse.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Runs after a failed ASSERT as well, since that only returns from the test body.
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// Gives 24 messages about a quarter of a second apart, message i at i * 250,000 + i microseconds,
// so the last stands at 5,750,023. The added i makes the times uneven down to the microsecond,
// which shows a reader that rounds. Feeds take turns, 8 messages each.
std::vector<RecordedMessage> sample_messages() {
  std::vector<RecordedMessage> out;
  const RecordedFeed feeds[] = {RecordedFeed::alerts, RecordedFeed::patterns, RecordedFeed::news};
  for (int i = 0; i < 24; ++i) {
    // Text that needs escaping, non-ASCII letters and a line feed inside a
    // message.
    std::string text = R"({"type":"Alert","data":{"symbol":"S)" + std::to_string(i) +
                       R"(","note":"quote \" back\\slash\nnewline, é"}})";
    // Messages 0, 5, 10, 15 and 20 carry a real line feed and tab; the \n in the raw string above
    // is only a backslash and a letter. Written unescaped, the line feed would split one message
    // over two lines of the recording.
    if (i % 5 == 0) text += "\n\t tail";
    out.push_back(RecordedMessage{microseconds(i * 250'000 + i), feeds[i % 3], text});
  }
  return out;
}

// The size check comes first and leaves this helper on a mismatch, so the loop can't index past
// got. want may be longer than count, which lets a cut recording be compared with the full list,
// but it must not be shorter.
void expect_same(const std::vector<RecordedMessage>& got, const std::vector<RecordedMessage>& want,
                 std::size_t count) {
  ASSERT_EQ(got.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(got[i].at, want[i].at) << i;
    EXPECT_EQ(got[i].feed, want[i].feed) << i;
    EXPECT_EQ(got[i].text, want[i].text) << i;
  }
}

// Everything the reader gives, and how it ended.
struct ReadBack {
  // On an error these are the messages read before it.
  std::vector<RecordedMessage> messages;
  std::optional<std::string> error;
  // Set only when the reader came to its end without an error; after an error it stays false and
  // says nothing.
  bool cut_short = false;
};

ReadBack read_all(const fs::path& path) {
  ReadBack out;
  auto reader = RecordingReader::open(path);
  if (!reader) {
    out.error = reader.error();
    return out;
  }
  for (;;) {
    // The result has three outcomes: a failure, a success holding nothing, which is the end, and a
    // success holding a message. Hence the two tests, and the double dereference to reach the
    // message.
    auto next = (*reader)->next();
    if (!next) {
      out.error = next.error();
      return out;
    }
    if (!*next) break;
    out.messages.push_back(std::move(**next));
  }
  // Asked only after next() has reported the end, because how the recording ended is not known
  // before that.
  out.cut_short = (*reader)->cut_short();
  return out;
}

TEST_F(RecordingTest, WhatIsWrittenReadsBackWithHeaderAndSummary) {
  const auto path = dir_ / "session.jsonl.gz";
  // The start is 09:30:00.001234, so the comparison with the header below fails if the header
  // keeps only seconds or milliseconds.
  const auto started = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + 9h + 30min + 1234us;
  const auto messages = sample_messages();
  {
    auto writer = RecordingWriter::create(path, started);
    ASSERT_TRUE(writer) << writer.error();
    for (const auto& m : messages) ASSERT_TRUE((*writer)->write(m));
    // Closing can fail on its own, as it still has data to bring out, so its result is checked
    // rather than left to the destructor.
    ASSERT_TRUE((*writer)->close());
  }
  const auto back = read_all(path);
  ASSERT_FALSE(back.error) << *back.error;
  expect_same(back.messages, messages, messages.size());
  EXPECT_FALSE(back.cut_short);

  auto reader = RecordingReader::open(path);
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->header().started, started);

  auto summary = summarize_recording(path);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->messages, messages.size());
  EXPECT_EQ(summary->per_feed[0] + summary->per_feed[1] + summary->per_feed[2], messages.size());
  // Each of the three feeds has 24 / 3 = 8 messages. Together with the sum above, this catches a
  // count that puts everything under one feed.
  EXPECT_EQ(summary->per_feed[1], 8u);
  // Duration is the receive time of the last message, 5,750,023 microseconds, not the sum of the
  // gaps or the time spent writing.
  EXPECT_EQ(summary->duration, messages.back().at);
  EXPECT_FALSE(summary->cut_short);
}

TEST_F(RecordingTest, TheFileIsTheOwnersAloneAndNeverReplaced) {
  const auto path = dir_ / "session.jsonl.gz";
  // With the mask cleared, the mode seen below is what create itself asks for; a usual mask would
  // hide group or other bits it set by mistake. The old mask returns before the first ASSERT can
  // leave the test.
  const mode_t old = ::umask(0);
  auto writer = RecordingWriter::create(path, std::chrono::system_clock::now());
  ::umask(old);
  ASSERT_TRUE(writer) << writer.error();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The & 0777 drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(RecordingWriter::create(path, std::chrono::system_clock::now()));
}

// The writer killed at any moment: a file cut at any byte reads, without an
// error, exactly the messages whose flush had reached the disk before the cut
// (at most the one being written beyond that), and never a damaged or partial
// one.
TEST_F(RecordingTest, AFileCutAtAnyByteReadsItsWholeMessagesBeforeTheCut) {
  const auto path = dir_ / "full.jsonl.gz";
  const auto messages = sample_messages();
  // Entry 0 is the header alone, so message i stands at entry i + 1 and the list ends with 25
  // entries.
  std::vector<std::uintmax_t> flushed_at;  // file size once message i was flushed
  {
    auto writer = RecordingWriter::create(path, std::chrono::system_clock::now());
    ASSERT_TRUE(writer) << writer.error();
    // Taken with no flush() before it: create must already have brought the header to the disk.
    flushed_at.push_back(fs::file_size(path));  // the header alone
    for (const auto& m : messages) {
      ASSERT_TRUE((*writer)->write(m));
      ASSERT_TRUE((*writer)->flush());
      flushed_at.push_back(fs::file_size(path));
    }
    ASSERT_TRUE((*writer)->close());
  }
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto cut = dir_ / "cut.jsonl.gz";
  // Runs from the empty file up to and including the uncut one, which is the only size where
  // cut_short must be false.
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    {
      std::ofstream out(cut, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(size));
    }
    const auto back = read_all(cut);
    if (size < flushed_at[0]) {
      // The header's flush had not reached the disk: refused with a reason
      // (unless its line had, whole), never a crash and never a message.
      EXPECT_TRUE(back.messages.empty()) << size;
      // Below 10 bytes an error is required. From there up to the header's flush both outcomes
      // pass, since the header line may already be readable in full.
      if (size < 10) {
        EXPECT_TRUE(back.error) << size;
      }
      continue;
    }
    ASSERT_FALSE(back.error) << "cut at " << size << ": " << *back.error;
    // Counts the messages whose flush ended at or before the cut. With flushed_at of 100, 160 and
    // 230 and a cut at 200, whole is 1: the reader must give one message and may give two, as the
    // second may be complete although its flush is not.
    std::size_t whole = 0;
    while (whole + 1 < flushed_at.size() && flushed_at[whole + 1] <= size) ++whole;
    ASSERT_GE(back.messages.size(), whole) << "cut at " << size;
    ASSERT_LE(back.messages.size(), std::min(whole + 1, messages.size())) << "cut at " << size;
    // The count passed is the size of what was read, so here only the contents matter: whatever
    // came back must be the beginning of the original list, in order.
    expect_same(back.messages, messages, back.messages.size());
    // Holds even when every message survived: a cut behind the last flush but before the end that
    // close() wrote still counts as cut short.
    if (size < bytes.size()) {
      EXPECT_TRUE(back.cut_short) << size;
    } else {
      EXPECT_FALSE(back.cut_short);
    }
  }
}

// Wraps any text as a complete gzip file, so that a refusal comes from the text inside and not
// from the compression around it.
void write_gzip(const fs::path& path, const std::string& text) {
  gzFile f = gzopen(path.c_str(), "wb");
  gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
  gzclose(f);
}

TEST_F(RecordingTest, FilesThatAreNoRecordingAreRefusedWithAReason) {
  // A valid first line. Cases that append to it get past the header check, and their own lines
  // count from 2.
  const std::string header =
      R"({"format":"ostrane-session-recording","version":1,"started":"2026-01-02T03:04:05Z"})"
      "\n";
  struct Case {
    const char* name;
    bool compressed;
    std::string content;
    const char* reason;  // part of the error
  };
  const std::vector<Case> cases = {
      {"empty", false, "", "not a session recording"},
      {"plain text", false, "hello\nworld\n", "not gzip"},
      {"plain recording", false, header, "not gzip"},
      {"random bytes", false, std::string("\x1f\x8b\x08\x00garbage\xff\xfe", 14), "damaged"},
      {"other JSON", true, "{\"a\":1}\n", "not a session recording"},
      {"newer version", true,
       R"({"format":"ostrane-session-recording","version":2,"started":"2026-01-02T03:04:05Z"})"
       "\n",
       "unsupported recording format version 2"},
      {"no start", true,
       R"({"format":"ostrane-session-recording","version":1})"
       "\n",
       "start time"},
      {"damaged line", true, header + "{\"t\":1,\"feed\":\"alerts\",\"msg\":\"x\"}\nnot json\n",
       "line 3"},
      {"unknown feed", true, header + "{\"t\":1,\"feed\":\"quotes\",\"msg\":\"x\"}\n",
       "unknown feed"},
      {"negative time", true, header + "{\"t\":-5,\"feed\":\"news\",\"msg\":\"x\"}\n",
       "receive time"},
  };
  for (const auto& c : cases) {
    const auto path = dir_ / "case.bin";
    if (c.compressed) {
      write_gzip(path, c.content);
    } else {
      // The stream ends with this branch, which writes out its buffer before summarize_recording
      // opens the path.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << c.content;
    }
    // Opens the recording and reads it through, so this one call meets refusals of the header and
    // of later lines alike.
    auto summary = summarize_recording(path);
    ASSERT_FALSE(summary) << c.name;
    EXPECT_NE(summary.error().find(c.reason), std::string::npos)
        << c.name << ": " << summary.error();
  }
  EXPECT_FALSE(summarize_recording(dir_ / "missing.jsonl.gz"));
  EXPECT_FALSE(summarize_recording(dir_));
}

// What an attacker can put in a small file: each refused with its reason,
// reading no further than the bound of one line.
TEST_F(RecordingTest, HostileRecordingsAreRefusedWithAReason) {
  const std::string header =
      R"({"format":"ostrane-session-recording","version":1,"started":"2026-01-02T03:04:05Z"})"
      "\n";
  const std::string good = R"({"t":1,"feed":"alerts","msg":"x"})"
                           "\n";
  // As many closing brackets follow as opening ones, so the text is balanced and depth is the only
  // ground for refusing it.
  const std::size_t deep = 100'000;
  struct Case {
    const char* name;
    std::string content;
    const char* reason;
  };
  // The three bad times fall on different checks. 9,000,000,000,000,000,000 still fits a signed
  // 64-bit integer, whose limit is about 9.22e18, so it is read and then found out of range.
  // 18,000,000,000,000,000,000 doesn't fit, and 1.5 is no integer, so both count as no receive
  // time at all.
  const std::vector<Case> cases = {
      {"deep brackets", header + good + std::string(deep, '[') + std::string(deep, ']') + "\n",
       "nested too deeply"},
      {"deep member",
       header + R"({"t":1,"feed":"alerts","msg":"x","more":)" + std::string(deep, '[') +
           std::string(deep, ']') + "}\n",
       "nested too deeply"},
      {"deep header",
       R"({"format":"ostrane-session-recording","version":1,"started":"2026-01-02T03:04:05Z","x":)" +
           std::string(deep, '[') + std::string(deep, ']') + "}\n",
       "not a session recording"},
      {"long line",
       header + R"({"t":1,"feed":"alerts","msg":")" + std::string(kMaxRecordingLine, 'a') + "\"}\n",
       "line 2 is longer than any message a feed accepts"},
      {"long line without an end", header + std::string(kMaxRecordingLine + 10, ' '),
       "line 2 is longer"},
      {"far time",
       header + R"({"t":9000000000000000000,"feed":"alerts","msg":"x"})"
                "\n",
       "receive time out of range"},
      {"time beyond int64",
       header + R"({"t":18000000000000000000,"feed":"alerts","msg":"x"})"
                "\n",
       "no receive time"},
      {"fraction time",
       header + R"({"t":1.5,"feed":"alerts","msg":"x"})"
                "\n",
       "no receive time"},
  };
  for (const auto& c : cases) {
    const auto path = dir_ / "hostile.jsonl.gz";
    write_gzip(path, c.content);
    auto summary = summarize_recording(path);
    ASSERT_FALSE(summary) << c.name;
    EXPECT_NE(summary.error().find(c.reason), std::string::npos)
        << c.name << ": " << summary.error();
  }
}

// Opening a FIFO to read waits for a writer: a recording must be a regular
// file, and saying so must not wait.
TEST_F(RecordingTest, AFifoIsRefusedWithoutWaiting) {
  const auto path = dir_ / "fifo";
  // Nothing opens the other end, so a plain blocking open would hang here for good instead of
  // failing.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto summary = summarize_recording(path);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), "not a regular file");
}

// A message the reader would refuse is left out by the writer, so what is
// written always plays.
TEST_F(RecordingTest, AMessageLongerThanALineHoldsIsLeftOut) {
  const auto path = dir_ / "long.jsonl.gz";
  {
    auto writer = RecordingWriter::create(path, std::chrono::system_clock::now());
    ASSERT_TRUE(writer);
    // Every quote doubles when written: short enough to take, too long once
    // escaped.
    ASSERT_TRUE((*writer)->write(RecordedMessage{
        // Half the feed limit plus 1024 quotes becomes the whole limit plus 2048 bytes once each
        // is escaped. write() still reports success: leaving a message out is no failure, and only
        // left_out() tells of it.
        1us, RecordedFeed::news, std::string(kMaxFeedMessageBytes / 2 + 1024, '"')}));
    ASSERT_TRUE((*writer)->write(RecordedMessage{2us, RecordedFeed::news, "after"}));
    EXPECT_EQ((*writer)->left_out(), 1u);
  }
  const auto back = read_all(path);
  ASSERT_FALSE(back.error) << *back.error;
  ASSERT_EQ(back.messages.size(), 1u);
  EXPECT_EQ(back.messages[0].text, "after");
}

TEST_F(RecordingTest, TheRecorderWritesFromItsOwnThreadAndDropsBeyondItsBound) {
  const auto path = dir_ / "recorder.jsonl.gz";
  SessionRecorderOptions options;
  // Ten messages of 100 bytes make 1000 and fit; an eleventh would make 1100. As nothing leaves
  // the queue before stop(), 10 of the 30 are kept and 20 dropped.
  options.max_queued_bytes = 1024;
  options.flush_interval = std::chrono::hours(1);  // only stop() writes
  options.flush_every = 1'000'000;
  auto recorder = SessionRecorder::start(path, options);
  ASSERT_TRUE(recorder) << recorder.error();
  const std::string message(100, 'x');
  for (int i = 0; i < 30; ++i) (*recorder)->record(RecordedFeed::news, message);
  (*recorder)->stop();
  EXPECT_EQ((*recorder)->recorded(), 10u);
  EXPECT_EQ((*recorder)->dropped(), 20u);
  const auto back = read_all(path);
  ASSERT_FALSE(back.error) << *back.error;
  ASSERT_EQ(back.messages.size(), 10u);
  // Equal times are allowed, since several messages can arrive within one microsecond.
  for (std::size_t i = 1; i < back.messages.size(); ++i)
    EXPECT_LE(back.messages[i - 1].at, back.messages[i].at);
  EXPECT_EQ(back.messages[3].feed, RecordedFeed::news);
  EXPECT_EQ(back.messages[3].text, message);
  // After stop, nothing more goes in.
  (*recorder)->record(RecordedFeed::news, "late");
  // A message after stop() is counted as dropped, the 21st, rather than ignored silently.
  EXPECT_EQ((*recorder)->dropped(), 21u);
}

// A disk that refuses a write: the recording stops, says why once, and from
// then on nothing more is copied; stop() still returns.
TEST_F(RecordingTest, AFailedWriteStopsTheRecordingAndIsReportedOnce) {
  const auto path = dir_ / "full.jsonl.gz";
  // The mutex and the list are declared before the recorder and so destroyed after it; the
  // callback holds references to both and may run on the recorder's thread.
  std::mutex mutex;
  std::vector<std::string> failures;
  SessionRecorderOptions options;
  // Small, so that data goes to the disk while the loop below still runs and the failure shows
  // before stop().
  options.flush_every = 4;
  options.on_failure = [&](const std::string& error) {
    std::lock_guard lock(mutex);
    failures.push_back(error);
  };
  auto recorder = SessionRecorder::start(path, options);
  ASSERT_TRUE(recorder) << recorder.error();
  // Files of this process may not grow past 64 KiB from now on (and say so by
  // EFBIG, not by the signal that would end the process).
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered. The hard one stays, so the old value can be set again without
  // privileges.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The fixed seed gives the same bytes on each run.
  std::minstd_rand rng(7);
  std::string message(64 * 1024, 'a');
  for (int i = 0; i < 400 && !(*recorder)->failure(); ++i) {
    // Picks among 90 characters, from '!' to 'z', which is about 6.5 bits each, so 64 KiB shrinks
    // to some 52 KiB and two messages pass the limit. A message of equal letters would compress to
    // almost nothing and might never reach it.
    for (auto& c : message) c = static_cast<char>('!' + rng() % 90);  // hardly compressible
    (*recorder)->record(RecordedFeed::news, message);
    // Leaves the recorder's thread time to write and fail. With 400 rounds the loop gives up after
    // a few seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The results are kept in variables and asserted only once the limit and the signal handler are
  // restored; an ASSERT leaving earlier would pass the small limit on to the tests that follow.
  const bool failed = (*recorder)->failure().has_value();
  const auto dropped_before = (*recorder)->dropped();
  for (int i = 0; i < 10; ++i) (*recorder)->record(RecordedFeed::news, message);
  const auto dropped_after = (*recorder)->dropped();
  (*recorder)->stop();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(failed) << "the disk never refused";
  // A difference, because messages may already have been dropped before the count was taken.
  EXPECT_EQ(dropped_after - dropped_before, 10u) << "copied after the failure";
  std::lock_guard lock(mutex);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], *(*recorder)->failure());
}

// The replay's pace, told by a clock the test moves: nothing here waits.
TEST_F(RecordingTest, ReplayDeliversEachMessageAtItsTimeDividedByTheSpeed) {
  const auto path = dir_ / "paced.jsonl.gz";
  {
    auto writer = RecordingWriter::create(path, std::chrono::system_clock::now());
    ASSERT_TRUE(writer);
    // The two messages at 1s are due at the same moment and must still come out one per step, none
    // skipped.
    for (auto at : {0s, 1s, 1s, 3s})
      ASSERT_TRUE((*writer)->write(RecordedMessage{at, RecordedFeed::alerts, "m"}));
  }
  using Kind = ReplaySchedule::Step::Kind;
  using std::chrono::nanoseconds;
  struct Expect {
    nanoseconds now;
    Kind kind;
    // A point on the replay's clock, not a time left to wait: at 20 times the speed it is 50ms
    // both at 0ms and at 49ms. Looked at only for wait steps.
    nanoseconds until{0};
  };
  struct Case {
    double speed;
    std::vector<Expect> steps;
  };
  // Due times are the recorded ones divided by the speed: at 20, 1s becomes 50ms and 3s becomes
  // 150ms; at 0.5, 1s becomes 2s. Asking again after the end gives the end again.
  const std::vector<Case> cases = {
      {20.0,
       {{0ms, Kind::deliver},
        {0ms, Kind::wait, 50ms},
        {49ms, Kind::wait, 50ms},
        {50ms, Kind::deliver},
        {50ms, Kind::deliver},
        {51ms, Kind::wait, 150ms},
        {400ms, Kind::deliver},  // late: out at once
        {400ms, Kind::end},
        {500ms, Kind::end}}},
      {1.0, {{0ms, Kind::deliver}, {0ms, Kind::wait, 1s}, {1s, Kind::deliver}}},
      {0.5, {{0ms, Kind::deliver}, {1s, Kind::wait, 2s}, {2s, Kind::deliver}}},
  };
  for (const auto& c : cases) {
    // The schedule takes the reader over and reads it forward, so each speed needs a fresh one.
    auto reader = RecordingReader::open(path);
    ASSERT_TRUE(reader);
    ReplaySchedule schedule(std::move(*reader), c.speed);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& e = c.steps[i];
      const auto step = schedule.step(e.now);
      EXPECT_EQ(step.kind, e.kind) << "speed " << c.speed << ", step " << i;
      if (e.kind == Kind::wait)
        EXPECT_EQ(step.until, e.until) << "speed " << c.speed << ", step " << i;
      if (e.kind == Kind::deliver) EXPECT_EQ(schedule.message().text, "m");
    }
    // The position follows from the time given and the speed, whatever was stepped before: 100ms
    // is 2s into the recording at speed 20, and 50ms at 0.5.
    EXPECT_EQ(schedule.position(100ms), microseconds(static_cast<long>(100'000 * c.speed)));
  }
}

// The latest time a line may give, at the slowest and the fastest speed: the
// arithmetic stays in range, so the message waits (and is due after every
// earlier one).
TEST_F(RecordingTest, AFarMessageWaitsAtEverySpeed) {
  const auto path = dir_ / "far.jsonl.gz";
  // The int64_t factor comes first because the product passes the range of int already at the
  // seconds. In nanoseconds this is about 3.15e18, a third of what 64 bits hold, so dividing by a
  // speed below about 0.34 would overflow unless it is bounded.
  const auto far = microseconds(std::int64_t{100} * 365 * 24 * 3600 * 1'000'000);
  {
    auto writer = RecordingWriter::create(path, std::chrono::system_clock::now());
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->write(RecordedMessage{far, RecordedFeed::alerts, "far"}));
  }
  using Kind = ReplaySchedule::Step::Kind;
  for (double speed : {kMinReplaySpeed, 1.0, kMaxReplaySpeed}) {
    auto reader = RecordingReader::open(path);
    ASSERT_TRUE(reader) << reader.error();
    ReplaySchedule schedule(std::move(*reader), speed);
    const auto step = schedule.step(std::chrono::hours(24));
    EXPECT_EQ(step.kind, Kind::wait) << speed;
    // A due time that overflowed could turn negative or small and let the message out at once; it
    // must lie beyond the time just asked for.
    EXPECT_GT(step.until, std::chrono::hours(24)) << speed;
    // The other direction multiplies by the speed: a year of replay at the fastest speed must not
    // wrap to a negative position.
    EXPECT_GE(schedule.position(std::chrono::hours(24 * 365)), microseconds(0)) << speed;
  }
}

}  // namespace
