#include "ostrane_core/recording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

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

constexpr std::array<std::string_view, kRecordedFeeds> kFeedNames{"alerts", "patterns", "news"};

std::optional<RecordedFeed> feed_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kFeedNames.size(); ++i)
    if (kFeedNames[i] == name) return static_cast<RecordedFeed>(i);
  return std::nullopt;
}

constexpr std::size_t kReadChunk = 64 * 1024;
// A line longer than this is no line of ours: the file is damaged (or not a recording).
constexpr std::size_t kMaxLine = 64 * 1024 * 1024;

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
  out += recorded_feed_name(message.feed);
  out += "\",\"msg\":";
  append_json_string(out, message.text);
  out += "}\n";
  return out;
}

Result<RecordingHeader> parse_recording_header(std::string_view line) {
  const auto value = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (!value.is_object()) return Error{"not a session recording"};
  const auto format = value.find("format");
  if (format == value.end() || !format->is_string() ||
      format->get_ref<const std::string&>() != kRecordingFormat)
    return Error{"not a session recording"};
  const auto version = value.find("version");
  if (version == value.end() || !version->is_number_integer())
    return Error{"not a session recording (no format version)"};
  if (version->get<std::int64_t>() != kRecordingVersion)
    return Error{"unsupported recording format version " + version->dump() +
                 " (this program reads " + std::to_string(kRecordingVersion) + ")"};
  const auto started = value.find("started");
  if (started == value.end() || !started->is_string())
    return Error{"the recording's header has no start time"};
  auto when = parse_rfc3339(started->get<std::string>());
  if (!when) return Error{"the recording's start time does not read: " + when.error()};
  RecordingHeader header;
  header.version = kRecordingVersion;
  header.started = std::chrono::floor<microseconds>(when->utc);
  return header;
}

Result<RecordedMessage> parse_recorded_message(std::string_view line) {
  const auto value = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (!value.is_object()) return Error{"not a JSON object"};
  const auto t = value.find("t");
  const auto feed = value.find("feed");
  const auto msg = value.find("msg");
  if (t == value.end() || !t->is_number_integer() || t->get<std::int64_t>() < 0)
    return Error{"no receive time"};
  if (feed == value.end() || !feed->is_string()) return Error{"no feed"};
  if (msg == value.end() || !msg->is_string()) return Error{"no message"};
  auto which = feed_from_name(feed->get_ref<const std::string&>());
  if (!which) return Error{"unknown feed " + feed->dump()};
  return RecordedMessage{microseconds(t->get<std::int64_t>()), *which, msg->get<std::string>()};
}

// ---- writing ----

Result<std::unique_ptr<RecordingWriter>> RecordingWriter::create(
    const std::filesystem::path& path, std::chrono::system_clock::time_point started) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error{errno_text(errno)};
  // The mode asked for at creation is already narrowed by the umask, never widened; this
  // makes sure of it whatever the umask.
  if (::fchmod(fd, 0600) != 0) {
    const int err = errno;
    ::close(fd);
    return Error{errno_text(err)};
  }
  // The fastest level: about half the CPU of the default for a little more disk.
  gzFile file = gzdopen(fd, "wb1");
  if (!file) {
    ::close(fd);
    return Error{"cannot start the compressed stream"};
  }
  std::unique_ptr<RecordingWriter> writer(new RecordingWriter(file));
  RecordingHeader header;
  header.started = std::chrono::floor<microseconds>(started);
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
    const auto n = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (gzwrite(gz(file_), bytes.data(), n) != static_cast<int>(n))
      return Error{gz_error_text(file_)};
    bytes.remove_prefix(n);
  }
  return ok_status();
}

Status RecordingWriter::write(const RecordedMessage& message) {
  line_ = recorded_message_line(message);
  return put(line_);
}

Status RecordingWriter::flush() {
  if (!file_) return Error{"the recording is closed"};
  if (gzflush(gz(file_), Z_SYNC_FLUSH) != Z_OK) return Error{gz_error_text(file_)};
  return ok_status();
}

Status RecordingWriter::close() {
  if (!file_) return ok_status();
  const int rc = gzclose(gz(file_));
  file_ = nullptr;
  if (rc != Z_OK) return Error{"closing the recording failed"};
  return ok_status();
}

// ---- reading ----

Result<std::unique_ptr<RecordingReader>> RecordingReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{errno_text(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{"not a regular file"};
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

Result<bool> RecordingReader::next_line(std::string& line) {
  for (;;) {
    const auto nl = buffer_.find('\n', pos_);
    if (nl != std::string::npos) {
      line.assign(buffer_, pos_, nl - pos_);
      pos_ = nl + 1;
      ++line_number_;
      return true;
    }
    if (eof_) {
      // A line without its end: the writer stopped inside it.
      if (pos_ < buffer_.size()) cut_short_ = true;
      return false;
    }
    if (buffer_.size() - pos_ > kMaxLine)
      return Error{"damaged recording: line " + std::to_string(line_number_ + 1) + " has no end"};
    buffer_.erase(0, pos_);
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
    summary.duration = std::max(summary.duration, (*next)->at);
  }
  summary.cut_short = (*reader)->cut_short();
  return summary;
}

// ---- the recorder ----

Result<std::shared_ptr<SessionRecorder>> SessionRecorder::start(const std::filesystem::path& path,
                                                                SessionRecorderOptions options) {
  const auto wall = std::chrono::system_clock::now();
  const auto steady = std::chrono::steady_clock::now();
  auto writer = RecordingWriter::create(path, wall);
  if (!writer) return Error{writer.error()};
  std::shared_ptr<SessionRecorder> recorder(
      new SessionRecorder(std::move(*writer), options, steady));
  recorder->thread_ = std::thread([r = recorder.get()] { r->run(); });
  return recorder;
}

SessionRecorder::SessionRecorder(std::unique_ptr<RecordingWriter> writer,
                                 SessionRecorderOptions options,
                                 std::chrono::steady_clock::time_point started)
    : writer_(std::move(writer)), options_(options), started_(started) {}

SessionRecorder::~SessionRecorder() {
  stop();
}

void SessionRecorder::record(RecordedFeed feed, std::string_view message) noexcept {
  const auto at =
      std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - started_);
  try {
    std::lock_guard lock(mutex_);
    if (stopping_ || queued_bytes_ + message.size() > options_.max_queued_bytes) {
      ++dropped_;
      return;
    }
    queue_.push_back(RecordedMessage{at, feed, std::string(message)});
    queued_bytes_ += message.size();
    // The writer wakes on its own every flush interval; only a long queue calls it early,
    // so a steady feed pays no wake-up per message.
    if (queue_.size() == options_.flush_every) wake_.notify_one();
  } catch (...) {
    // No memory for the copy: the message is not recorded.
  }
}

void SessionRecorder::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t SessionRecorder::recorded() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

std::uint64_t SessionRecorder::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void SessionRecorder::run() {
  auto log = logger("ostrane_core::recording");
  std::deque<RecordedMessage> batch;
  std::uint64_t dropped_reported = 0;
  bool failed = false;
  for (;;) {
    bool last = false;
    std::uint64_t dropped_now = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, options_.flush_interval,
                     [&] { return stopping_ || queue_.size() >= options_.flush_every; });
      batch.swap(queue_);
      queued_bytes_ = 0;
      last = stopping_;
      dropped_now = dropped_;
    }
    if (dropped_now > dropped_reported) {
      log->warn("Recording: messages dropped, the disk does not keep up: {}",
                dropped_now - dropped_reported);
      dropped_reported = dropped_now;
    }
    std::uint64_t written = 0;
    for (auto& message : batch) {
      if (failed) break;
      // Feeds hand over valid UTF-8 only; anything else could not be read back.
      if (!is_valid_utf8(message.text)) continue;
      if (auto put = writer_->write(message); !put) {
        log->error("Recording stopped, writing failed: {}", put.error());
        failed = true;
        break;
      }
      ++written;
    }
    batch.clear();
    if (!failed && written > 0) {
      if (auto flushed = writer_->flush(); !flushed) {
        log->error("Recording stopped, writing failed: {}", flushed.error());
        failed = true;
      }
    }
    {
      std::lock_guard lock(mutex_);
      recorded_ += written;
    }
    if (last) break;
  }
  if (auto closed = writer_->close(); !closed) log->warn("Recording: {}", closed.error());
}

// ---- replay timing ----

ReplaySchedule::ReplaySchedule(std::unique_ptr<RecordingReader> reader, double speed)
    : reader_(std::move(reader)), speed_(speed) {}

std::chrono::nanoseconds ReplaySchedule::due(microseconds at) const {
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(std::llround(static_cast<double>(at.count()) * 1000.0 / speed_)));
}

microseconds ReplaySchedule::position(std::chrono::nanoseconds elapsed) const {
  return microseconds(
      static_cast<std::int64_t>(static_cast<double>(elapsed.count()) * speed_ / 1000.0));
}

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
