#pragma once
// Session recordings: every message the alert, pattern and news feeds received,
// as it came off the wire (before parsing), with the time it came, so that a
// replay goes through the same readers as live traffic.
//
// The file is a gzip stream of JSON lines. The first line is the header,
//   {"format":"ostrane-session-recording","version":1,"started":"<RFC 3339,
//   UTC>"}
// and every further line one message,
//   {"t":<microseconds since the
//   start>,"feed":"alerts"|"patterns"|"news","msg":"<text>"}
// The writer flushes the stream (a sync flush) every second and every so many
// messages, so a file whose writer was killed still reads up to its last whole
// line.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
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
// The largest message a feed accepts: the WebSocket feeds' read limit (Beast's
// default; QUIC's is lower).
inline constexpr std::size_t kMaxFeedMessageBytes = 16 * 1024 * 1024;
// The longest line a recording holds: one message as large as a feed accepts,
// with its time and feed. The writer leaves out a message whose line would be
// longer, and the reader refuses such a line as soon as it has read that far.
inline constexpr std::size_t kMaxRecordingLine = kMaxFeedMessageBytes + 1024;

// The replay speeds a schedule keeps: slower, a recorded time no longer fits a
// timer; faster, the replay is a flood that no page follows.
inline constexpr double kMinReplaySpeed = 0.01;
inline constexpr double kMaxReplaySpeed = 1000.0;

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
  // Creates `path` (which must not exist) readable by its owner only, and
  // writes the header, flushed.
  static Result<std::unique_ptr<RecordingWriter>> create(
      const std::filesystem::path& path, std::chrono::system_clock::time_point started);
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  // A message whose line would be longer than kMaxRecordingLine is left out
  // (counted).
  Status write(const RecordedMessage& message);
  std::uint64_t left_out() const { return left_out_; }
  // Everything written so far becomes readable from the file.
  Status flush();
  // Ends the stream; nothing may be written afterwards.
  Status close();

 private:
  explicit RecordingWriter(void* file) : file_(file) {}
  Status put(std::string_view bytes);
  void* file_;  // gzFile
  std::string line_;
  std::uint64_t left_out_ = 0;
};

// One line of a recording, and the reverse.
std::string recording_header_line(const RecordingHeader& header);
std::string recorded_message_line(const RecordedMessage& message);
Result<RecordingHeader> parse_recording_header(std::string_view line);
Result<RecordedMessage> parse_recorded_message(std::string_view line);

// Reads a recording from its start. A file cut short (its writer killed) ends
// at its last whole message without an error; a file that is not a recording,
// or whose content is damaged, gives an error.
class RecordingReader {
 public:
  static Result<std::unique_ptr<RecordingReader>> open(const std::filesystem::path& path);
  ~RecordingReader();
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  const RecordingHeader& header() const { return header_; }
  // The next message; nothing at the end.
  Result<std::optional<RecordedMessage>> next();
  // Known once next() has given nothing: the file ended inside a line or
  // without the end of its compressed stream.
  bool cut_short() const { return cut_short_; }

 private:
  explicit RecordingReader(void* file) : file_(file) {}
  // The next whole line into `line`; false at the end (cut_short_ set when
  // inside one).
  Result<bool> next_line(std::string& line);
  Error line_too_long() const;
  void* file_;  // gzFile
  RecordingHeader header_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t scanned_ = 0;  // no line feed in buffer_ before this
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
  // Messages waiting for the writer beyond this many bytes are dropped (and
  // counted).
  std::size_t max_queued_bytes = 32 * 1024 * 1024;
  // The file is flushed at least this often while messages come, and after this
  // many.
  std::chrono::milliseconds flush_interval{1000};
  std::size_t flush_every = 1000;
  // stop() waits this long for the writer; a writer stuck on its disk is then
  // left to end on its own.
  std::chrono::milliseconds stop_wait{2000};
  // Called once, on the writer's thread, when writing failed and recording
  // stopped.
  std::function<void(const std::string& error)> on_failure;
};

// The recorder the feeds are given: record() stamps the message with its time
// and puts a copy in a bounded queue; a thread of its own writes and flushes
// the file. A full queue drops the message rather than hold up the feed. After
// a write fails nothing more is copied: every later message is dropped.
class SessionRecorder final : public FeedRecorder {
 public:
  static Result<std::shared_ptr<SessionRecorder>> start(const std::filesystem::path& path,
                                                        SessionRecorderOptions options = {});
  ~SessionRecorder() override;

  void record(RecordedFeed feed, std::string_view message) noexcept override;
  // Writes what is queued and closes the file, waiting at most
  // options.stop_wait. Later messages are dropped.
  void stop();

  std::uint64_t recorded() const;
  std::uint64_t dropped() const;
  // Why recording stopped before stop(), if it did.
  std::optional<std::string> failure() const;

 private:
  // What the writer's thread uses: shared with it, so a thread still stuck in a
  // write when the recorder goes never touches freed memory.
  struct Shared {
    std::unique_ptr<RecordingWriter> writer;
    SessionRecorderOptions options;
    std::chrono::steady_clock::time_point started;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished_cv;
    std::deque<RecordedMessage> queue;
    std::size_t queued_bytes = 0;
    bool stopping = false;
    bool finished = false;
    std::optional<std::string> failure;
    std::uint64_t recorded = 0;
    std::uint64_t dropped = 0;
    void run();
  };
  explicit SessionRecorder(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// The timing of a replay, apart from any timer so that it is tested with a
// clock of its own: a message recorded `at` after the start is due `at / speed`
// after the replay began.
class ReplaySchedule {
 public:
  ReplaySchedule(std::unique_ptr<RecordingReader> reader, double speed);

  struct Step {
    enum class Kind { deliver, wait, end, failed } kind = Kind::end;
    std::chrono::nanoseconds until{0};  // wait: when the next message is due
    std::string error;                  // failed
  };
  // `elapsed`: time since the replay began. After `deliver`, message() holds
  // the message until the next call.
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
