#include "ostrane_core/recording.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace ostrane_core;
using namespace std::chrono_literals;
using std::chrono::microseconds;

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ostrane-recording-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

std::vector<RecordedMessage> sample_messages() {
  std::vector<RecordedMessage> out;
  const RecordedFeed feeds[] = {RecordedFeed::alerts, RecordedFeed::patterns, RecordedFeed::news};
  for (int i = 0; i < 24; ++i) {
    // Text that needs escaping, non-ASCII letters and a line feed inside a message.
    std::string text = R"({"type":"Alert","data":{"symbol":"S)" + std::to_string(i) +
                       R"(","note":"quote \" back\\slash\nnewline, é"}})";
    if (i % 5 == 0) text += "\n\t tail";
    out.push_back(RecordedMessage{microseconds(i * 250'000 + i), feeds[i % 3], text});
  }
  return out;
}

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
  std::vector<RecordedMessage> messages;
  std::optional<std::string> error;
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
    auto next = (*reader)->next();
    if (!next) {
      out.error = next.error();
      return out;
    }
    if (!*next) break;
    out.messages.push_back(std::move(**next));
  }
  out.cut_short = (*reader)->cut_short();
  return out;
}

TEST_F(RecordingTest, WhatIsWrittenReadsBackWithHeaderAndSummary) {
  const auto path = dir_ / "session.jsonl.gz";
  const auto started = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + 9h + 30min + 1234us;
  const auto messages = sample_messages();
  {
    auto writer = RecordingWriter::create(path, started);
    ASSERT_TRUE(writer) << writer.error();
    for (const auto& m : messages) ASSERT_TRUE((*writer)->write(m));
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
  EXPECT_EQ(summary->per_feed[1], 8u);
  EXPECT_EQ(summary->duration, messages.back().at);
  EXPECT_FALSE(summary->cut_short);
}

TEST_F(RecordingTest, TheFileIsTheOwnersAloneAndNeverReplaced) {
  const auto path = dir_ / "session.jsonl.gz";
  const mode_t old = ::umask(0);
  auto writer = RecordingWriter::create(path, std::chrono::system_clock::now());
  ::umask(old);
  ASSERT_TRUE(writer) << writer.error();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(RecordingWriter::create(path, std::chrono::system_clock::now()));
}

// The writer killed at any moment: a file cut at any byte reads, without an error, exactly
// the messages whose flush had reached the disk before the cut (at most the one being
// written beyond that), and never a damaged or partial one.
TEST_F(RecordingTest, AFileCutAtAnyByteReadsItsWholeMessagesBeforeTheCut) {
  const auto path = dir_ / "full.jsonl.gz";
  const auto messages = sample_messages();
  std::vector<std::uintmax_t> flushed_at;  // file size once message i was flushed
  {
    auto writer = RecordingWriter::create(path, std::chrono::system_clock::now());
    ASSERT_TRUE(writer) << writer.error();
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
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    {
      std::ofstream out(cut, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(size));
    }
    const auto back = read_all(cut);
    if (size < flushed_at[0]) {
      // The header's flush had not reached the disk: refused with a reason (unless its
      // line had, whole), never a crash and never a message.
      EXPECT_TRUE(back.messages.empty()) << size;
      if (size < 10) {
        EXPECT_TRUE(back.error) << size;
      }
      continue;
    }
    ASSERT_FALSE(back.error) << "cut at " << size << ": " << *back.error;
    std::size_t whole = 0;
    while (whole + 1 < flushed_at.size() && flushed_at[whole + 1] <= size) ++whole;
    ASSERT_GE(back.messages.size(), whole) << "cut at " << size;
    ASSERT_LE(back.messages.size(), std::min(whole + 1, messages.size())) << "cut at " << size;
    expect_same(back.messages, messages, back.messages.size());
    if (size < bytes.size()) {
      EXPECT_TRUE(back.cut_short) << size;
    } else {
      EXPECT_FALSE(back.cut_short);
    }
  }
}

void write_gzip(const fs::path& path, const std::string& text) {
  gzFile f = gzopen(path.c_str(), "wb");
  gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
  gzclose(f);
}

TEST_F(RecordingTest, FilesThatAreNoRecordingAreRefusedWithAReason) {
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
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << c.content;
    }
    auto summary = summarize_recording(path);
    ASSERT_FALSE(summary) << c.name;
    EXPECT_NE(summary.error().find(c.reason), std::string::npos)
        << c.name << ": " << summary.error();
  }
  EXPECT_FALSE(summarize_recording(dir_ / "missing.jsonl.gz"));
  EXPECT_FALSE(summarize_recording(dir_));
}

TEST_F(RecordingTest, TheRecorderWritesFromItsOwnThreadAndDropsBeyondItsBound) {
  const auto path = dir_ / "recorder.jsonl.gz";
  SessionRecorderOptions options;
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
  for (std::size_t i = 1; i < back.messages.size(); ++i)
    EXPECT_LE(back.messages[i - 1].at, back.messages[i].at);
  EXPECT_EQ(back.messages[3].feed, RecordedFeed::news);
  EXPECT_EQ(back.messages[3].text, message);
  // After stop, nothing more goes in.
  (*recorder)->record(RecordedFeed::news, "late");
  EXPECT_EQ((*recorder)->dropped(), 21u);
}

// The replay's pace, told by a clock the test moves: nothing here waits.
TEST_F(RecordingTest, ReplayDeliversEachMessageAtItsTimeDividedByTheSpeed) {
  const auto path = dir_ / "paced.jsonl.gz";
  {
    auto writer = RecordingWriter::create(path, std::chrono::system_clock::now());
    ASSERT_TRUE(writer);
    for (auto at : {0s, 1s, 1s, 3s})
      ASSERT_TRUE((*writer)->write(RecordedMessage{at, RecordedFeed::alerts, "m"}));
  }
  using Kind = ReplaySchedule::Step::Kind;
  using std::chrono::nanoseconds;
  struct Expect {
    nanoseconds now;
    Kind kind;
    nanoseconds until{0};
  };
  struct Case {
    double speed;
    std::vector<Expect> steps;
  };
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
    EXPECT_EQ(schedule.position(100ms), microseconds(static_cast<long>(100'000 * c.speed)));
  }
}

}  // namespace
