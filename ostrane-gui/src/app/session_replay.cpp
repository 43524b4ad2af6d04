// GCC 12 reports moving an AlertEvent variant into a channel as a possibly uninitialised
// read (a known false positive for std::variant under optimisation).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "app/session_replay.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostrane_core/json_util.hpp"
#include "ostrane_core/log.hpp"
#include "ostrane_core/server_message.hpp"
#include "shared/profile.hpp"
#include "side_feeds/side_feed.hpp"

namespace ostrane_gui {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;
using ostrane_core::AlertEvent;
using ostrane_core::AlertEventChannel;
using ostrane_core::Error;
using ostrane_core::RecordedFeed;
using ostrane_core::ReplaySchedule;
using ostrane_core::ShutdownSignal;
using ostrane_core::Status;
using std::chrono::microseconds;

namespace {

auto log() {
  return ostrane_core::logger("ostrane_gui::replay");
}

}  // namespace

// ---- recording ----

std::optional<fs::path> recordings_dir() {
  // A relative XDG_DATA_HOME is passed over like a missing one, and an empty HOME counts as none:
  // joined as it stands, it would give a path relative to the working directory.
  fs::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / data_folder_name() / "recordings";
}

std::string recording_file_name(std::chrono::system_clock::time_point started) {
  // Floor, not a plain cast, keeps the time of day between zero and 24 hours even for a time
  // before 1970. 2026-12-17 22:31:16 splits into that day's midnight and a rest of 22 h 31 min 16
  // s.
  const auto secs = std::chrono::floor<std::chrono::seconds>(started);
  const auto day = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{secs - day};
  char name[64];
  // With a four-digit year the name is 33 characters, well within the buffer. The fields run from
  // year to second at fixed width, so names sort by start time.
  std::snprintf(name, sizeof name, "session-%04d%02u%02uT%02ld%02ld%02ldZ.jsonl.gz",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
                static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()));
  return name;
}

namespace {

// Every missing folder of `dir`, created for its owner alone.
ostrane_core::Status make_private_dirs(const fs::path& dir) {
  fs::path at;
  // Grows the path one part at a time, from the root down. A folder that already exists answers
  // EEXIST and keeps the mode it has; 0700 applies to the ones made here.
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return Error{at.string() + ": " + std::system_category().message(errno)};
  }
  // EEXIST is also the answer for a plain file of that name, so the last part still has to be
  // checked. A symbolic link to a folder passes.
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return Error{dir.string() + ": not a directory"};
  return ostrane_core::ok_status();
}

}  // namespace

// Tries the plain name, then "-2" up to "-100", and returns the first recorder that starts. A
// failure that is not a name collision ends the search at once.
ostrane_core::Result<std::shared_ptr<ostrane_core::SessionRecorder>> start_session_recording(
    const fs::path& dir, std::chrono::system_clock::time_point started,
    std::function<void(const std::string&)> on_failure) {
  if (auto made = make_private_dirs(dir); !made) return Error{made.error()};
  const std::string name = recording_file_name(started);
  // Two sessions started within one second get a number after the first one's name.
  for (int n = 1; n <= 100; ++n) {
    // The 9 characters cut off below are ".jsonl.gz", so the second try for
    // "session-20261217T223116Z.jsonl.gz" is "session-20261217T223116Z-2.jsonl.gz". A change of
    // the extension must change that number too.
    fs::path path = dir / name;
    if (n > 1)
      path = dir / (name.substr(0, name.size() - 9) + "-" + std::to_string(n) + ".jsonl.gz");
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link also counts as a taken name.
    if (fs::exists(fs::symlink_status(path, ec))) continue;
    ostrane_core::SessionRecorderOptions options;
    // Copied, not moved: a later round of the loop may need the callback again.
    options.on_failure = on_failure;
    auto recorder = ostrane_core::SessionRecorder::start(path, std::move(options));
    if (!recorder) {
      if (fs::exists(fs::symlink_status(path, ec))) continue;  // taken meanwhile
      return Error{path.string() + ": " + recorder.error()};
    }
    log()->info("Recording this session to {}", ostrane_core::quoted_for_log(path.string()));
    return recorder;
  }
  return Error{"no free file name in " + dir.string()};
}

// ---- the replay's state ----

ReplayRun::ReplayRun(fs::path file, double speed, ostrane_core::RecordingSummary summary)
    : file_(std::move(file)), speed_(speed), summary_(summary) {}

// Position, end flag and error change under one lock, so status_text never mixes two states. The
// clock can run past the last message, hence the cap: 61 s into a 60 s recording is stored as 60
// s.
void ReplayRun::update(microseconds position, bool done, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  position_ = std::min(position, summary_.duration);
  done_ = done;
  error_ = std::move(error);
}

std::string ReplayRun::status_text() const {
  std::lock_guard lock(mutex_);
  std::string out = "{\"file\":";
  // Just the file's name goes to the page, not its folder. The append helper writes it as a JSON
  // string, since a file name may hold quotes.
  ostrane_core::append_json_string(out, file_.filename().string());
  out += ",\"speed\":";
  ostrane_core::append_json_double(out, speed_);
  out += ",\"position_ms\":";
  // Microseconds become whole milliseconds, rounded down: 1,234,567 gives 1234.
  ostrane_core::append_json_int(out, position_.count() / 1000);
  out += ",\"total_ms\":";
  ostrane_core::append_json_int(out, summary_.duration.count() / 1000);
  out += ",\"messages\":";
  ostrane_core::append_json_uint(out, summary_.messages);
  out += ",\"done\":";
  out += done_ ? "true" : "false";
  out += ",\"error\":";
  if (error_)
    ostrane_core::append_json_string(out, *error_);
  else
    out += "null";
  out += '}';
  return out;
}

// ---- playing ----

namespace {

// What the play loop does next.
struct Next {
  // delivered means go on at once, also for a message that was skipped; sending means the channel
  // was full and the loop must await `done` first; end and failed both finish the replay.
  enum class Kind { delivered, sending, wait, end, failed } kind = Kind::end;
  // Counted from the start of the replay, and set for `wait` alone.
  std::chrono::nanoseconds until{0};
};

// Holds the reader and the message being handed over, out of the coroutine's frame.
class Player {
 public:
  // The later members read run_, not the moved-from parameter, so run_ must stay declared before
  // schedule_ and received_base_.
  Player(std::shared_ptr<ReplayRun> run, std::shared_ptr<EventSink> events,
         std::unique_ptr<ostrane_core::RecordingReader> reader)
      : run_(std::move(run)),
        events_(std::move(events)),
        schedule_(std::move(reader), run_->speed()),
        received_base_(run_->summary().header.started) {}

  // Delivers the next message if it is due at `elapsed`.
  Next advance(std::chrono::nanoseconds elapsed, AlertEventChannel& channel,
               const std::shared_ptr<ostrane_core::detail::SendDone>& done) {
    // Only a deliver step gets past this switch, so message() is read just when the schedule has
    // one due.
    auto step = schedule_.step(elapsed);
    switch (step.kind) {
      case ReplaySchedule::Step::Kind::wait:
        return Next{Next::Kind::wait, step.until};
      case ReplaySchedule::Step::Kind::end:
        return Next{Next::Kind::end, {}};
      case ReplaySchedule::Step::Kind::failed:
        // Kept here so that the closing report can pass it on to the page.
        error_ = step.error;
        return Next{Next::Kind::failed, {}};
      case ReplaySchedule::Step::Kind::deliver:
        break;
    }
    // Counts each message the schedule releases, including those that hand_alert_message then
    // skips.
    ++delivered_;
    auto& message = schedule_.message();
    switch (message.feed) {
      case RecordedFeed::patterns:
        // Side-feed messages go straight to the event sink and never touch the alert channel, so
        // there is nothing to await.
        deliver_side_feed_message(SideFeedName::patterns, *events_, message.text);
        return Next{Next::Kind::delivered, {}};
      case RecordedFeed::news:
        deliver_side_feed_message(SideFeedName::news, *events_, message.text);
        return Next{Next::Kind::delivered, {}};
      case RecordedFeed::alerts:
        break;
    }
    return hand_alert_message(message, channel, done);
  }

  void report(std::chrono::nanoseconds elapsed, bool done) {
    // The closing report gives the full duration, whatever the elapsed time says.
    const auto position = done ? run_->summary().duration : schedule_.position(elapsed);
    // The state is stored before the event goes out, so a status asked for on receiving the event
    // is at least as new. An exception while building or emitting the event is swallowed: progress
    // must not end the replay.
    run_->update(position, done, error_);
    try {
      events_->emit("replay-progress", JsonText{run_->status_text()});
    } catch (...) {
    }
  }

  const std::optional<std::string>& error() const { return error_; }
  std::uint64_t delivered() const { return delivered_; }

 private:
  // An alert-feed message as the consumers read it: alerts and news contexts reach the
  // supervisor; a status or a ping belonged to a connection this run does not have.
  Next hand_alert_message(ostrane_core::RecordedMessage& message, AlertEventChannel& channel,
                          const std::shared_ptr<ostrane_core::detail::SendDone>& done) {
    // A message that does not parse is logged and counted as handled, so one bad entry does not
    // stop the rest.
    auto parsed = ostrane_core::parse_server_message(message.text);
    if (!parsed) {
      log()->warn("Replay: failed to parse alert message: {} - {}", parsed.error(), message.text);
      return Next{Next::Kind::delivered, {}};
    }
    AlertEvent event;
    if (auto* alert = std::get_if<ostrane_core::ServerMessage::Alert>(&parsed->value)) {
      // The row's receive time is the one recorded, so the feed delay is the one seen then.
      const auto received = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          received_base_ + message.at);
      event.value = AlertEvent::Alert{std::move(alert->row), received};
    } else if (auto* news = std::get_if<ostrane_core::ServerMessage::NewsContext>(&parsed->value)) {
      event.value = AlertEvent::NewsContext{std::move(news->record)};
    } else {
      return Next{Next::Kind::delivered, {}};
    }
    // A closed channel has no reader left, so the message is dropped as handled. If the channel is
    // merely full, the same event is used again below, which relies on a failed try_send leaving
    // it unmoved.
    if (channel.try_send(boost::system::error_code{}, std::move(event)) || !channel.is_open())
      return Next{Next::Kind::delivered, {}};
    // Starts a send that completes when there is room; the play loop learns of it through `done`.
    ostrane_core::detail::start_send(channel, event, done);
    return Next{Next::Kind::sending, {}};
  }

  std::shared_ptr<ReplayRun> run_;
  std::shared_ptr<EventSink> events_;
  ReplaySchedule schedule_;
  // The recorded start. With a start at 12:00:00, a message 90 s in gets the receive time
  // 12:01:30, even if 10x speed plays it after 9 s.
  std::chrono::sys_time<microseconds> received_base_;
  std::optional<std::string> error_;
  std::uint64_t delivered_ = 0;
};

asio::awaitable<void> wait_until(asio::steady_timer& timer,
                                 std::chrono::steady_clock::time_point at) {
  // as_tuple turns a cancelled wait into a normal return. The result is dropped because the loop
  // reads the clock again anyway.
  timer.expires_at(at);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Opens the file, waits for the page, then loops: report if due, advance the player, and await
// whatever the step asks for. Except when the file cannot be opened, it returns on shutdown.
asio::awaitable<Status> play(std::shared_ptr<ReplayRun> run, std::shared_ptr<EventSink> events,
                             ostrane_core::AlertEventSender channel,
                             std::shared_ptr<ShutdownSignal> shutdown) {
  auto reader = ostrane_core::RecordingReader::open(run->file());
  if (!reader) {
    // No event is emitted here; the page finds the error when it asks for the status.
    run->update(microseconds(0), true, reader.error());
    co_return Error{"Cannot replay " + run->file().string() + ": " + reader.error()};
  }
  auto player = std::make_shared<Player>(run, events, std::move(*reader));
  // If shutdown ends this wait, the first check in the loop returns before anything is played.
  co_await (run->page_ready().wait() || shutdown->wait());
  auto ex = co_await asio::this_coro::executor;
  // One object serves the whole replay, because each started send is awaited before the next
  // advance.
  auto done = std::make_shared<ostrane_core::detail::SendDone>(ex, 1);
  asio::steady_timer timer(ex);
  log()->info("Replaying {} at {}x: {} messages over {} s",
              ostrane_core::quoted_for_log(run->file().string()), run->speed(),
              run->summary().messages, run->summary().duration.count() / 1'000'000);

  // The clock starts after the page is ready, so waiting for it uses up no recorded time. It is a
  // steady clock, so a change of the system time does not shift the pace.
  const auto began = std::chrono::steady_clock::now();
  auto next_report = began;
  // Messages since the last wait; at each 64th the coroutine posts itself to the back of the
  // executor's queue.
  unsigned in_a_row = 0;
  for (;;) {
    if (shutdown->is_set()) co_return ostrane_core::ok_status();
    const auto now = std::chrono::steady_clock::now();
    // Measured anew on each pass, so a loop that fell behind delivers the overdue messages back to
    // back until it has caught up.
    const auto elapsed = now - began;
    if (now >= next_report) {
      player->report(elapsed, false);
      // Counted from now, not from the missed time, so a delay is not followed by a burst of
      // reports.
      next_report = now + kReplayProgressInterval;
    }
    const Next next = player->advance(elapsed, *channel, done);
    if (next.kind == Next::Kind::delivered || next.kind == Next::Kind::sending) {
      // Awaiting room in the supervisor's channel, as a live consumer does.
      if (next.kind == Next::Kind::sending)
        co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
      // A burst of due messages must not hold this thread.
      if (++in_a_row % 64 == 0) co_await asio::post(ex, asio::use_awaitable);
      continue;
    }
    in_a_row = 0;
    if (next.kind == Next::Kind::wait) {
      // The wait ends at the earlier of the two times, so progress goes on through a quiet
      // stretch: with a message due at 5 s and a report at 1.25 s, it wakes at 1.25 s.
      const auto due = began + next.until;
      co_await (wait_until(timer, std::min(due, next_report)) || shutdown->wait());
      continue;
    }
    if (next.kind == Next::Kind::failed) {
      log()->error("Replay stopped: {}", player->error().value_or(""));
    } else {
      log()->info("Replay finished: {} messages", player->delivered());
    }
    // After this last report the coroutine stays suspended until shutdown, for a failed replay as
    // for a finished one.
    player->report(elapsed, true);
    // The window stays as the replay left it.
    co_await shutdown->wait();
    co_return ostrane_core::ok_status();
  }
}

}  // namespace

// Both factories ignore the connection arguments they are given. Each call opens the file anew and
// plays from its beginning, while the progress goes into the one shared `run`.
ConsumerFactories replay_consumer_factories(std::shared_ptr<ReplayRun> run,
                                            std::shared_ptr<EventSink> events) {
  ConsumerFactories factories;
  factories.websocket = [run, events](std::string, ostrane_core::AlertEventSender channel,
                                      std::shared_ptr<ShutdownSignal> shutdown) {
    return play(run, events, std::move(channel), std::move(shutdown));
  };
  factories.quic = [run, events](std::string, std::optional<std::string>,
                                 ostrane_core::AlertEventSender channel,
                                 std::shared_ptr<ShutdownSignal> shutdown) {
    return play(run, events, std::move(channel), std::move(shutdown));
  };
  return factories;
}

}  // namespace ostrane_gui
