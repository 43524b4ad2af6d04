#pragma once
// Session recordings: every message the alert, pattern and news feeds received, as it came
// off the wire (before parsing), with the time it came, so that a replay goes through the
// same readers as live traffic.
//
// The file is a gzip stream of JSON lines. The first line is the header,
//   {"format":"ostrane-session-recording","version":1,"started":"<RFC 3339, UTC>"}
// and every further line one message,
//   {"t":<microseconds since the start>,"feed":"alerts"|"patterns"|"news","msg":"<text>"}
// The writer flushes the stream (a sync flush) every second and every so many messages,
// so a file whose writer was killed still reads up to its last whole line.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ostrane_core/feed_recorder.hpp"
#include "ostrane_core/result.hpp"

namespace ostrane_core {

inline constexpr std::string_view kRecordingFormat = "ostrane-session-recording";
inline constexpr int kRecordingVersion = 1;

struct RecordedMessage {
  std::chrono::microseconds at{0};  // since the recording started
  RecordedFeed feed = RecordedFeed::alerts;
  std::string text;
};

struct RecordingHeader {
  int version = kRecordingVersion;
  std::chrono::sys_time<std::chrono::microseconds> started{};
};

// Writes one recording, on the caller's thread.
class RecordingWriter {
 public:
  // Creates `path` (which must not exist) readable by its owner only, and writes the
  // header, flushed.
  static Result<std::unique_ptr<RecordingWriter>> create(
      const std::filesystem::path& path, std::chrono::system_clock::time_point started);
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  Status write(const RecordedMessage& message);
  // Everything written so far becomes readable from the file.
  Status flush();
  // Ends the stream; nothing may be written afterwards.
  Status close();

 private:
  explicit RecordingWriter(void* file) : file_(file) {}
  Status put(std::string_view bytes);
  void* file_;  // gzFile
  std::string line_;
};

// One line of a recording, and the reverse.
std::string recording_header_line(const RecordingHeader& header);
std::string recorded_message_line(const RecordedMessage& message);
Result<RecordingHeader> parse_recording_header(std::string_view line);
Result<RecordedMessage> parse_recorded_message(std::string_view line);

// Reads a recording from its start. A file cut short (its writer killed) ends at its last
// whole message without an error; a file that is not a recording, or whose content is
// damaged, gives an error.
class RecordingReader {
 public:
  static Result<std::unique_ptr<RecordingReader>> open(const std::filesystem::path& path);
  ~RecordingReader();
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  const RecordingHeader& header() const { return header_; }
  // The next message; nothing at the end.
  Result<std::optional<RecordedMessage>> next();
  // Known once next() has given nothing: the file ended inside a line or without the end
  // of its compressed stream.
  bool cut_short() const { return cut_short_; }

 private:
  explicit RecordingReader(void* file) : file_(file) {}
  // The next whole line into `line`; false at the end (cut_short_ set when inside one).
  Result<bool> next_line(std::string& line);
  void* file_;  // gzFile
  RecordingHeader header_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  bool cut_short_ = false;
  std::uint64_t line_number_ = 0;
};

struct RecordingSummary {
  RecordingHeader header;
  std::uint64_t messages = 0;
  std::array<std::uint64_t, kRecordedFeeds> per_feed{};
  std::chrono::microseconds duration{0};  // receive time of the last message
  bool cut_short = false;
};

// Reads the whole file once: what a replay will play, or why it cannot.
Result<RecordingSummary> summarize_recording(const std::filesystem::path& path);

struct SessionRecorderOptions {
  // Messages waiting for the writer beyond this many bytes are dropped (and counted).
  std::size_t max_queued_bytes = 32 * 1024 * 1024;
  // The file is flushed at least this often while messages come, and after this many.
  std::chrono::milliseconds flush_interval{1000};
  std::size_t flush_every = 1000;
};

// The recorder the feeds are given: record() stamps the message with its time and puts a
// copy in a bounded queue; a thread of its own writes and flushes the file. A full queue
// drops the message rather than hold up the feed.
class SessionRecorder final : public FeedRecorder {
 public:
  static Result<std::shared_ptr<SessionRecorder>> start(const std::filesystem::path& path,
                                                        SessionRecorderOptions options = {});
  ~SessionRecorder() override;

  void record(RecordedFeed feed, std::string_view message) noexcept override;
  // Writes what is queued and closes the file. Later messages are dropped.
  void stop();

  std::uint64_t recorded() const;
  std::uint64_t dropped() const;

 private:
  SessionRecorder(std::unique_ptr<RecordingWriter> writer, SessionRecorderOptions options,
                  std::chrono::steady_clock::time_point started);
  void run();

  std::unique_ptr<RecordingWriter> writer_;
  SessionRecorderOptions options_;
  std::chrono::steady_clock::time_point started_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<RecordedMessage> queue_;
  std::size_t queued_bytes_ = 0;
  bool stopping_ = false;
  std::uint64_t recorded_ = 0;
  std::uint64_t dropped_ = 0;
  std::thread thread_;
};

// The timing of a replay, apart from any timer so that it is tested with a clock of its
// own: a message recorded `at` after the start is due `at / speed` after the replay began.
class ReplaySchedule {
 public:
  ReplaySchedule(std::unique_ptr<RecordingReader> reader, double speed);

  struct Step {
    enum class Kind { deliver, wait, end, failed } kind = Kind::end;
    std::chrono::nanoseconds until{0};  // wait: when the next message is due
    std::string error;                  // failed
  };
  // `elapsed`: time since the replay began. After `deliver`, message() holds the message
  // until the next call.
  Step step(std::chrono::nanoseconds elapsed);
  RecordedMessage& message() { return *next_; }
  const RecordingHeader& header() const { return reader_->header(); }

  // Where the replay stands in recorded time after `elapsed`.
  std::chrono::microseconds position(std::chrono::nanoseconds elapsed) const;
  std::chrono::nanoseconds due(std::chrono::microseconds at) const;

 private:
  std::unique_ptr<RecordingReader> reader_;
  double speed_;
  std::optional<RecordedMessage> next_;
  bool delivered_ = false;  // next_ went out at the last step
  bool ended_ = false;
};

}  // namespace ostrane_core
