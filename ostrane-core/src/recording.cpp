/*
 * Saves live feed messages to a gzip file of JSON lines and plays them back on a clock.
 * SessionRecorder::record queues copies under a mutex, and one writer thread swaps the queue out,
 * writes the batch through RecordingWriter and flushes it. RecordingReader inflates the file in
 * chunks and parses it line by line, header first; ReplaySchedule then hands out one message at a
 * time once its scaled receive time has come. The line builders and line parsers must agree on
 * member names, feed names and the length limit.
 */
#include "ostrane_core/recording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrane_core/json_util.hpp"
#include "ostrane_core/log.hpp"
#include "ostrane_core/utf8.hpp"

namespace ostrane_core {

namespace {

using std::chrono::microseconds;

gzFile gz(void* f) {
  return static_cast<gzFile>(f);
}

std::string errno_text(int err) {
  return std::system_category().message(err);
}

std::string gz_error_text(void* f) {
  int code = Z_OK;
  const char* text = gzerror(gz(f), &code);
  if (code == Z_ERRNO) return errno_text(errno);
  return text && *text ? text : "compression error";
}

// The position in this table is the enumerator's value, cast in both directions, so the order must
// follow RecordedFeed. The names also stand in the files: after a rename, recordings that hold the
// old name fail with an unknown feed.
constexpr std::array<std::string_view, kRecordedFeeds> kFeedNames{"alerts", "patterns", "news"};

std::optional<RecordedFeed> feed_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kFeedNames.size(); ++i)
    if (kFeedNames[i] == name) return static_cast<RecordedFeed>(i);
  return std::nullopt;
}

constexpr std::size_t kReadChunk = 64 * 1024;
// Members nested deeper than this are no line of ours; a parser that followed
// them would spend time and memory on each level.
constexpr std::size_t kMaxLineDepth = 8;
// The latest receive time a line may give: far beyond any session, and small
// enough that adding it to a start time or dividing it by a speed stays in
// range.
constexpr std::int64_t kMaxRecordedMicroseconds = std::int64_t{100} * 366 * 24 * 3600 * 1'000'000;

// The members of one line, read in one pass without building a document: values
// nested deeper than kMaxLineDepth end the parse, and only the members asked
// for are kept.
class LineReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Each value handler resets the member before filling it, so when a name occurs twice the last
  // value counts whole: after {"t":5,"t":"x"} integer is empty and the line has no receive time.
  struct Member {
    std::optional<std::int64_t> integer;  // a whole number in the int64 range
    bool negative = false;
    std::optional<std::string> text;
    bool present = false;
  };

  // Members named here are kept (the first level only).
  explicit LineReader(std::initializer_list<std::string_view> wanted) {
    for (auto name : wanted) members_.emplace_back(std::string(name), Member{});
  }

  // "" when the line is one JSON object, else why not.
  std::string read(std::string_view line) {
    const bool ok = nlohmann::json::sax_parse(line.begin(), line.end(), this,
                                              nlohmann::json::input_format_t::json);
    // Stopping for depth also makes sax_parse return false, so this reason is tested first.
    if (too_deep_) return "nested too deeply";
    if (!ok || !object_) return "not a JSON object";
    return {};
  }

  Member& member(std::string_view name) {
    for (auto& [key, value] : members_)
      if (key == name) return value;
    return none_;
  }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t v) override {
    if (auto* m = current()) {
      *m = Member{};
      m->present = true;
      m->integer = v;
      m->negative = v < 0;
    }
    return value();
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (auto* m = current()) {
      *m = Member{};
      m->present = true;
      // Whole numbers without a minus sign arrive here. One above 9223372036854775807 leaves
      // integer empty, so the caller refuses it instead of seeing it wrapped to a negative.
      if (v <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
        m->integer = static_cast<std::int64_t>(v);
    }
    return value();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& v) override {
    if (auto* m = current()) {
      *m = Member{};
      m->present = true;
      m->text = std::move(v);
    }
    return value();
  }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override {
    // Only an object at the very top counts: [{"t":1}] leaves object_ false and is refused.
    if (depth_ == 0) object_ = true;
    return open();
  }
  bool key(string_t& k) override {
    // Keys of nested objects arrive at depth 2 or more and are passed over, so {"x":{"t":5}} gives
    // no t.
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // The member the value now parsed belongs to, when it is one asked for.
  Member* current() {
    if (depth_ != 1 || !key_) return nullptr;
    for (auto& [name, value] : members_)
      if (name == *key_) return &value;
    return nullptr;
  }
  bool scalar() {
    if (auto* m = current()) {
      *m = Member{};
      m->present = true;
    }
    return value();
  }
  bool value() {
    if (depth_ == 1) key_.reset();
    return true;
  }
  bool open() {
    if (auto* m = current()) {
      *m = Member{};
      m->present = true;
    }
    // The key is spent as soon as its nested value begins, so nothing is left to match when the
    // parse comes back to depth 1.
    if (depth_ == 1) key_.reset();
    // The outer object is level 1, so eight levels pass and the ninth stops the parse.
    if (++depth_ > kMaxLineDepth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::vector<std::pair<std::string, Member>> members_;
  std::optional<std::string> key_;
  std::size_t depth_ = 0;
  bool object_ = false;
  bool too_deep_ = false;
  Member none_;
};

}  // namespace

std::string_view recorded_feed_name(RecordedFeed feed) {
  return kFeedNames.at(static_cast<std::size_t>(feed));
}

// ---- lines ----

std::string recording_header_line(const RecordingHeader& header) {
  std::string out = "{\"format\":";
  append_json_string(out, kRecordingFormat);
  out += ",\"version\":";
  append_json_int(out, header.version);
  out += ",\"started\":";
  append_json_string(out, format_rfc3339(DateTime{header.started, {}}));
  out += "}\n";
  return out;
}

std::string recorded_message_line(const RecordedMessage& message) {
  std::string out;
  out.reserve(message.text.size() + 64);
  out += "{\"t\":";
  append_json_int(out, message.at.count());
  out += ",\"feed\":\"";
  // Feed names go in without escaping, so a new name must hold no quote, backslash or control
  // character.
  out += recorded_feed_name(message.feed);
  out += "\",\"msg\":";
  append_json_string(out, message.text);
  out += "}\n";
  return out;
}

Result<RecordingHeader> parse_recording_header(std::string_view line) {
  if (line.size() > kMaxRecordingLine) return Error{"not a session recording"};
  LineReader reader{"format", "version", "started"};
  if (!reader.read(line).empty()) return Error{"not a session recording"};
  // The checks run from general to specific: a foreign file is called no recording, and only one
  // with the right format string gets as far as the message about its version.
  auto& format = reader.member("format");
  if (!format.text || *format.text != kRecordingFormat) return Error{"not a session recording"};
  auto& version = reader.member("version");
  if (!version.integer) return Error{"not a session recording (no format version)"};
  if (*version.integer != kRecordingVersion)
    return Error{"unsupported recording format version " + std::to_string(*version.integer) +
                 " (this program reads " + std::to_string(kRecordingVersion) + ")"};
  auto& started = reader.member("started");
  if (!started.text) return Error{"the recording's header has no start time"};
  auto when = parse_rfc3339(*started.text);
  if (!when) return Error{"the recording's start time does not read: " + when.error()};
  RecordingHeader header;
  header.version = kRecordingVersion;
  header.started = std::chrono::floor<microseconds>(when->utc);
  return header;
}

Result<RecordedMessage> parse_recorded_message(std::string_view line) {
  if (line.size() > kMaxRecordingLine) return Error{"line too long"};
  LineReader reader{"t", "feed", "msg"};
  if (auto bad = reader.read(line); !bad.empty()) return Error{bad};
  auto& t = reader.member("t");
  if (!t.integer || t.negative) return Error{"no receive time"};
  if (*t.integer > kMaxRecordedMicroseconds) return Error{"receive time out of range"};
  auto& feed = reader.member("feed");
  if (!feed.text) return Error{"no feed"};
  auto& msg = reader.member("msg");
  if (!msg.text) return Error{"no message"};
  auto which = feed_from_name(*feed.text);
  if (!which) {
    std::string name;
    // The name comes from the file, so it is quoted and escaped before it goes into an error text.
    append_json_string(name, *feed.text);
    return Error{"unknown feed " + name};
  }
  return RecordedMessage{microseconds(*t.integer), *which, std::move(*msg.text)};
}

// ---- writing ----

Result<std::unique_ptr<RecordingWriter>> RecordingWriter::create(
    const std::filesystem::path& path, std::chrono::system_clock::time_point started) {
  // O_EXCL makes an existing file an error, so an earlier recording is never overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error{errno_text(errno)};
  // The mode asked for at creation is already narrowed by the umask, never
  // widened; this makes sure of it whatever the umask.
  if (::fchmod(fd, 0600) != 0) {
    const int err = errno;
    ::close(fd);
    return Error{errno_text(err)};
  }
  // The fastest level: about half the CPU of the default for a little more
  // disk.
  gzFile file = gzdopen(fd, "wb1");
  // Only a successful gzdopen takes over the descriptor, which gzclose then closes; on failure it
  // is still ours to close.
  if (!file) {
    ::close(fd);
    return Error{"cannot start the compressed stream"};
  }
  std::unique_ptr<RecordingWriter> writer(new RecordingWriter(file));
  RecordingHeader header;
  header.started = std::chrono::floor<microseconds>(started);
  // The writer owns the stream by now, so an early return closes it. Flushing the header at once
  // lets a reader recognise the file even if the process dies before the first batch.
  if (auto put = writer->put(recording_header_line(header)); !put) return Error{put.error()};
  if (auto flushed = writer->flush(); !flushed) return Error{flushed.error()};
  return writer;
}

RecordingWriter::~RecordingWriter() {
  (void)close();
}

Status RecordingWriter::put(std::string_view bytes) {
  if (!file_) return Error{"the recording is closed"};
  while (!bytes.empty()) {
    // gzwrite takes an unsigned length but returns an int, so each piece must fit an int: 2.5 GiB
    // goes out as 1, 1 and 0.5 GiB. On an error it returns 0, which cannot equal n because bytes
    // is not empty.
    const auto n = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (gzwrite(gz(file_), bytes.data(), n) != static_cast<int>(n))
      return Error{gz_error_text(file_)};
    bytes.remove_prefix(n);
  }
  return ok_status();
}

Status RecordingWriter::write(const RecordedMessage& message) {
  line_ = recorded_message_line(message);
  // A line no reader would take is left out, not written.
  if (line_.size() - 1 > kMaxRecordingLine) {
    // The caller still gets success and learns of the gap from left_out. The size tested leaves
    // out the newline, as the reader measures a line without it.
    ++left_out_;
    return ok_status();
  }
  return put(line_);
}

Status RecordingWriter::flush() {
  if (!file_) return Error{"the recording is closed"};
  // A sync flush pushes out all that was written so far without ending the stream, so a file cut
  // later can still be read up to here. Each one costs some compression, so flushing per message
  // would make larger files.
  if (gzflush(gz(file_), Z_SYNC_FLUSH) != Z_OK) return Error{gz_error_text(file_)};
  return ok_status();
}

Status RecordingWriter::close() {
  if (!file_) return ok_status();
  const int rc = gzclose(gz(file_));
  // gzclose frees the stream even when it reports an error, so the pointer is dropped before the
  // result is looked at. A second close then simply returns success.
  file_ = nullptr;
  if (rc != Z_OK) return Error{"closing the recording failed"};
  return ok_status();
}

// ---- reading ----

Result<std::unique_ptr<RecordingReader>> RecordingReader::open(const std::filesystem::path& path) {
  // Opened without waiting: opening a FIFO for reading would wait for a writer
  // forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error{errno_text(errno)};
  struct stat st {};
  // Asked of the open descriptor, not the path, so the file checked is the one that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{"not a regular file"};
  }
  if (const int flags = ::fcntl(fd, F_GETFL);
      flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return Error{errno_text(err)};
  }
  gzFile file = gzdopen(fd, "rb");
  if (!file) {
    ::close(fd);
    return Error{"cannot read the file"};
  }
  std::unique_ptr<RecordingReader> reader(new RecordingReader(file));
  // zlib reads a file that is not gzip as it is: that is no recording of ours.
  if (gzdirect(file)) return Error{"not a session recording (not gzip-compressed)"};
  std::string line;
  auto got = reader->next_line(line);
  if (!got) return Error{got.error()};
  if (!*got)
    return Error{reader->cut_short_ ? "not a session recording (it ends before its header)"
                                    : "not a session recording (empty)"};
  auto header = parse_recording_header(line);
  if (!header) return Error{header.error()};
  reader->header_ = *header;
  return reader;
}

RecordingReader::~RecordingReader() {
  if (file_) gzclose(gz(file_));
}

// Keeps pos_ <= scanned_ <= buffer_.size(): pos_ is the start of the first line not yet handed
// out, scanned_ the place where the search for its newline goes on. Returns true with a line and
// false at the end of the data; line changes only on true.
Result<bool> RecordingReader::next_line(std::string& line) {
  for (;;) {
    // Bytes before scanned_ were searched already: each byte is looked at once.
    const auto nl = buffer_.find('\n', scanned_);
    if (nl != std::string::npos) {
      if (nl - pos_ > kMaxRecordingLine) return line_too_long();
      line.assign(buffer_, pos_, nl - pos_);
      pos_ = nl + 1;
      scanned_ = pos_;
      ++line_number_;
      return true;
    }
    scanned_ = buffer_.size();
    // Tested before more is read, so a stream without newlines cannot grow the buffer beyond the
    // limit plus one chunk.
    if (buffer_.size() - pos_ > kMaxRecordingLine) return line_too_long();
    if (eof_) {
      // A line without its end: the writer stopped inside it.
      if (pos_ < buffer_.size()) cut_short_ = true;
      return false;
    }
    // Drops the lines already handed out and moves the positions with the text: "ab\ncd" with pos_
    // 3 and scanned_ 5 becomes "cd" with pos_ 0 and scanned_ 2.
    buffer_.erase(0, pos_);
    scanned_ -= pos_;
    pos_ = 0;
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kReadChunk);
    const int n = gzread(gz(file_), buffer_.data() + old, static_cast<unsigned>(kReadChunk));
    if (n < 0) {
      buffer_.resize(old);
      return Error{"damaged recording: " + gz_error_text(file_)};
    }
    buffer_.resize(old + static_cast<std::size_t>(n));
    if (n == 0) {
      eof_ = true;
      int code = Z_OK;
      gzerror(gz(file_), &code);
      // The compressed stream stops without its end: the file was cut short.
      if (code == Z_BUF_ERROR)
        cut_short_ = true;
      else if (code != Z_OK)
        return Error{"damaged recording: " + gz_error_text(file_)};
    }
  }
}

Error RecordingReader::line_too_long() const {
  return Error{"damaged recording: line " + std::to_string(line_number_ + 1) +
               " is longer than any message a feed accepts"};
}

Result<std::optional<RecordedMessage>> RecordingReader::next() {
  std::string line;
  auto got = next_line(line);
  if (!got) return Error{got.error()};
  if (!*got) return std::optional<RecordedMessage>{};
  auto message = parse_recorded_message(line);
  if (!message)
    return Error{"damaged recording: line " + std::to_string(line_number_) + ": " +
                 message.error()};
  return std::optional<RecordedMessage>(std::move(*message));
}

Result<RecordingSummary> summarize_recording(const std::filesystem::path& path) {
  auto reader = RecordingReader::open(path);
  if (!reader) return Error{reader.error()};
  RecordingSummary summary;
  summary.header = (*reader)->header();
  for (;;) {
    auto next = (*reader)->next();
    if (!next) return Error{next.error()};
    if (!*next) break;
    ++summary.messages;
    ++summary.per_feed[static_cast<std::size_t>((*next)->feed)];
    // The largest time, not the last: record takes the time before it gets the lock, so messages
    // from different threads can stand slightly out of order.
    summary.duration = std::max(summary.duration, (*next)->at);
  }
  summary.cut_short = (*reader)->cut_short();
  return summary;
}

// ---- the recorder ----

Result<std::shared_ptr<SessionRecorder>> SessionRecorder::start(const std::filesystem::path& path,
                                                                SessionRecorderOptions options) {
  // The two clocks are read side by side: the wall time dates the file, while the steady one
  // measures receive times, so setting the system clock does not move messages.
  const auto wall = std::chrono::system_clock::now();
  const auto steady = std::chrono::steady_clock::now();
  auto writer = RecordingWriter::create(path, wall);
  if (!writer) return Error{writer.error()};
  auto shared = std::make_shared<Shared>();
  shared->writer = std::move(*writer);
  shared->options = std::move(options);
  shared->started = steady;
  std::shared_ptr<SessionRecorder> recorder(new SessionRecorder(shared));
  // The thread holds its own reference to Shared, so after stop has detached it the writer, mutex
  // and queue outlive the recorder.
  recorder->thread_ = std::thread([shared] { shared->run(); });
  return recorder;
}

SessionRecorder::~SessionRecorder() {
  stop();
}

void SessionRecorder::record(RecordedFeed feed, std::string_view message) noexcept {
  auto& s = *shared_;
  const auto at =
      std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - s.started);
  try {
    std::lock_guard lock(s.mutex);
    // The limit covers queued text only, not the batch being written, so about twice as much may
    // be held. With a limit of 1000 and 900 bytes queued, a message of 100 is taken and one of 101
    // is dropped.
    if (s.stopping || s.failure || s.queued_bytes + message.size() > s.options.max_queued_bytes) {
      ++s.dropped;
      return;
    }
    s.queue.push_back(RecordedMessage{at, feed, std::string(message)});
    s.queued_bytes += message.size();
    // The writer wakes on its own every flush interval; only a long queue calls
    // it early, so a steady feed pays no wake-up per message.
    if (s.queue.size() == s.options.flush_every) s.wake.notify_one();
  } catch (...) {
    // No memory for the copy: the message is not recorded.
  }
}

// Waits up to stop_wait for the last batch to be written and the file closed. A second call finds
// thread_ no longer joinable and does nothing. The mutex does not guard thread_, so two threads
// must not call this at once.
void SessionRecorder::stop() {
  if (!thread_.joinable()) return;
  auto& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.stopping = true;
  s.wake.notify_one();
  const bool finished =
      s.finished_cv.wait_for(lock, s.options.stop_wait, [&] { return s.finished; });
  lock.unlock();
  if (finished) {
    thread_.join();
  } else {
    logger("ostrane_core::recording")
        ->warn(
            "Recording: the disk does not answer; the file is left to close "
            "on its own");
    thread_.detach();
  }
}

std::uint64_t SessionRecorder::recorded() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->recorded;
}

std::uint64_t SessionRecorder::dropped() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->dropped;
}

std::optional<std::string> SessionRecorder::failure() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->failure;
}

void SessionRecorder::Shared::run() {
  auto log = logger("ostrane_core::recording");
  std::deque<RecordedMessage> batch;
  std::uint64_t dropped_reported = 0;
  std::optional<std::string> failed;
  for (;;) {
    bool last = false;
    std::uint64_t dropped_now = 0;
    {
      std::unique_lock lock(mutex);
      wake.wait_for(lock, options.flush_interval,
                    [&] { return stopping || queue.size() >= options.flush_every; });
      // Swapping keeps the lock short, so record never waits for the disk. batch was cleared last
      // round, so the queue starts empty again.
      batch.swap(queue);
      queued_bytes = 0;
      // Read under the same lock as the swap: once stopping is set record adds nothing, so this
      // batch holds all that remained.
      last = stopping;
      dropped_now = dropped;
    }
    if (dropped_now > dropped_reported && !failed) {
      log->warn("Recording: messages dropped, the disk does not keep up: {}",
                dropped_now - dropped_reported);
      dropped_reported = dropped_now;
    }
    std::uint64_t written = 0;
    // left_out counts over the writer's whole life, so this round's share is a difference. Such
    // messages also count in written: of 10 messages with 2 too long, recorded grows by 8 and
    // dropped by 2.
    const std::uint64_t left_out_before = writer->left_out();
    for (auto& message : batch) {
      if (failed) break;
      // Feeds hand over valid UTF-8 only; anything else could not be read back.
      if (!is_valid_utf8(message.text)) continue;
      if (auto put = writer->write(message); !put) {
        failed = put.error();
        break;
      }
      ++written;
    }
    batch.clear();
    if (!failed && written > 0) {
      if (auto flushed = writer->flush(); !flushed) failed = flushed.error();
    }
    const std::uint64_t left_out = writer->left_out() - left_out_before;
    if (left_out > 0) log->warn("Recording: messages too long to record: {}", left_out);
    bool report = false;
    {
      std::lock_guard lock(mutex);
      recorded += written - left_out;
      dropped += left_out;
      if (failed && !failure) {
        failure = failed;
        report = true;
        // Nothing more is copied for a file that no longer takes it.
        queue.clear();
        queued_bytes = 0;
      }
    }
    // Done outside the lock, so the callback may call recorded, dropped or failure without a
    // deadlock. failure is set once, so this happens at most once. An exception leaving the thread
    // function would end the process, so it is swallowed.
    if (report) {
      log->error("Recording stopped, writing failed: {}", *failed);
      if (options.on_failure) {
        try {
          options.on_failure(*failed);
        } catch (...) {
        }
      }
    }
    if (last) break;
  }
  // Closed before finished is set, so a stop that sees finished knows the file is no longer in
  // use. After a failed write the close error is not logged, as the failure was already reported.
  if (auto closed = writer->close(); !closed && !failed) log->warn("Recording: {}", closed.error());
  std::lock_guard lock(mutex);
  finished = true;
  finished_cv.notify_all();
}

// ---- replay timing ----

namespace {
// No wait is longer: every recorded time divided by the slowest speed stays
// below it, and it still adds to a steady clock's reading without overflow.
constexpr double kLongestWaitNs = 200.0 * 366 * 24 * 3600 * 1e9;
}  // namespace

ReplaySchedule::ReplaySchedule(std::unique_ptr<RecordingReader> reader, double speed)
    : reader_(std::move(reader)),
      speed_(std::isfinite(speed) ? std::clamp(speed, kMinReplaySpeed, kMaxReplaySpeed) : 1.0) {}

// Turns a receive time into the wait since the replay began. With speed_ at 2, a message at
// 3,000,000 microseconds is due after 1,500,000,000 ns, or 1.5 s. A non-finite speed became 1 in
// the constructor, since std::clamp would let a NaN through.
std::chrono::nanoseconds ReplaySchedule::due(microseconds at) const {
  const double ns =
      std::clamp(static_cast<double>(at.count()) * 1000.0 / speed_, 0.0, kLongestWaitNs);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(ns)));
}

// The inverse of due: 1.5 s elapsed with speed_ at 2 is position 3,000,000 microseconds. A
// negative elapsed time gives 0.
microseconds ReplaySchedule::position(std::chrono::nanoseconds elapsed) const {
  const double us = std::clamp(static_cast<double>(elapsed.count()) * speed_ / 1000.0, 0.0,
                               static_cast<double>(kMaxRecordedMicroseconds));
  return microseconds(static_cast<std::int64_t>(us));
}

// Gives one step per call. A delivered message stays in next_ until the following call, so the
// caller can still use it; a waiting one stays too, so asking again reads nothing new. If a
// message is due at 1.5 s, elapsed 1.2 s gives wait with 1.5 s, and 1.5 s itself gives deliver. A
// read error is returned once, and later calls give end.
ReplaySchedule::Step ReplaySchedule::step(std::chrono::nanoseconds elapsed) {
  if (delivered_) {
    next_.reset();
    delivered_ = false;
  }
  if (!next_) {
    if (ended_) return Step{Step::Kind::end, {}, {}};
    auto read = reader_->next();
    if (!read) {
      ended_ = true;
      return Step{Step::Kind::failed, {}, read.error()};
    }
    if (!*read) {
      ended_ = true;
      return Step{Step::Kind::end, {}, {}};
    }
    next_ = std::move(*read);
  }
  const auto at = due(next_->at);
  if (at > elapsed) return Step{Step::Kind::wait, at, {}};
  delivered_ = true;
  return Step{Step::Kind::deliver, at, {}};
}

}  // namespace ostrane_core
