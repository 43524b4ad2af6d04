// GCC 12 reports moving an AlertEvent variant into a channel as a possibly uninitialised
// read (a known false positive for std::variant under optimisation).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "alerts/alert_supervisor.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "alerts/alert_store.hpp"
#include "ostrane_core/log.hpp"
#include "ostrane_core/quic_consumer.hpp"
#include "ostrane_core/ws_consumer.hpp"

namespace ostrane_gui {

namespace asio = boost::asio;
using ostrane_core::AlertEvent;
using ostrane_core::AlertEventChannel;
using ostrane_core::ShutdownSignal;
using ostrane_core::Status;

namespace {

auto log() {
  return ostrane_core::logger("ostrane_gui::alert_supervisor");
}

void emit_ignoring_failure(EventSink& events, const std::string& name, JsonText payload) {
  try {
    events.emit(name, std::move(payload));
  } catch (...) {
  }
}

// Runs a consumer to its end and logs an error result. An abort surfaces as an exception
// from whatever the consumer was waiting on; that is expected once it was told to stop.
asio::awaitable<void> run_consumer(asio::awaitable<Status> run, std::string kind,
                                   std::shared_ptr<ShutdownSignal> consumer_shutdown) {
  try {
    Status result = co_await std::move(run);
    if (!result) log()->error("{} consumer error: {}", kind, result.error());
  } catch (const std::exception& e) {
    if (!consumer_shutdown->is_set()) log()->error("{} consumer error: {}", kind, e.what());
  }
}

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
using WallClock = std::chrono::system_clock;

// What the supervisor and its recovery fetch share: the fetch under way is the one whose
// generation is current; a newer interruption moves the generation on.
struct RecoveryState {
  std::mutex mutex;
  std::uint64_t generation = 0;
  // An interruption whose alerts have not been recovered yet: when the feed went down and
  // the newest alert received live before that.
  bool pending = false;
  WallClock::time_point from;
  std::optional<Instant> floor;
};

struct RecoveryJob {
  std::uint64_t generation = 0;
  WallClock::time_point from;
  WallClock::time_point to;
  std::optional<Instant> floor;
};

// What one recovery hands to the page and the log.
struct RecoveryOutcome {
  std::size_t fetched = 0;
  std::vector<StoredAlert> stored;  // newest first
  std::optional<std::string> error;
};

// Picks the missed alerts out of the fetched history and stores them. Runs outside any
// coroutine frame: rows are handed over here, not kept across a suspension.
RecoveryOutcome store_recovered(ostrane_core::Result<std::vector<ostrane_core::AlertRow>>& fetched,
                                const RecoveryJob& job, AlertList& alerts,
                                const SharedSettings& settings) {
  RecoveryOutcome out;
  if (!fetched) {
    out.error = fetched.error();
    return out;
  }
  out.fetched = fetched->size();
  std::string min_tier;
  std::uint64_t max_alerts = 0;
  {
    std::shared_lock lock(settings.mutex);
    min_tier = settings.value.min_tier;
    max_alerts = settings.value.max_alerts;
  }
  std::vector<ostrane_core::AlertRow> missed;
  for (auto& row : *fetched) {
    if (job.floor && row.timestamp.utc <= *job.floor - kRecoverySlack) continue;
    if (!passes_min_tier(min_tier, row.tier)) continue;
    missed.push_back(std::move(row));
  }
  std::lock_guard lock(alerts.mutex);
  out.stored = merge_recovered_alerts(alerts, std::move(missed), max_alerts);
  return out;
}

std::string recovered_event_text(const RecoveryJob& job, const RecoveryOutcome& outcome) {
  std::string out = "{\"from\":\"" + format_received_at(job.from) + "\",\"to\":\"" +
                    format_received_at(job.to) +
                    "\",\"fetched\":" + std::to_string(outcome.fetched) + ",\"rows\":[";
  bool first = true;
  for (const auto& stored : outcome.stored) {
    if (!first) out += ',';
    first = false;
    append_alert_for_page(out, stored.row, stored.received_at, stored.seq);
  }
  out += "],\"error\":";
  if (outcome.error)
    ostrane_core::append_json_string(out, *outcome.error);
  else
    out += "null";
  out += '}';
  return out;
}

// What a recovery needs besides its job: the supervisor's strand, where the feed's rows
// are stored, and what the supervisor shares with it.
struct RecoveryContext {
  asio::any_io_executor strand;
  std::shared_ptr<RecoveryState> state;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<AlertList> alerts;
  std::shared_ptr<SharedSettings> settings;
  std::shared_ptr<ostrane_core::Notify> cache_notify;
};

// On the supervisor's strand: stores what was missed and tells the page, unless a newer
// interruption has superseded the fetch meanwhile. A failed fetch leaves the interruption
// pending, so the next connection tries again.
void finish_recovery(const RecoveryJob& job,
                     ostrane_core::Result<std::vector<ostrane_core::AlertRow>>& fetched,
                     const RecoveryContext& ctx) {
  {
    std::lock_guard lock(ctx.state->mutex);
    if (ctx.state->generation != job.generation) return;
    if (fetched) ctx.state->pending = false;
  }
  const RecoveryOutcome outcome = store_recovered(fetched, job, *ctx.alerts, *ctx.settings);
  if (outcome.error) {
    log()->warn("Failed to recover missed alerts: {}", *outcome.error);
  } else {
    log()->info("Recovered {} missed alerts from {} fetched", outcome.stored.size(),
                outcome.fetched);
  }
  if (!outcome.stored.empty()) ctx.cache_notify->notify_one();
  emit_ignoring_failure(*ctx.events, "alerts-recovered",
                        JsonText{recovered_event_text(job, outcome)});
}

// Hands the fetched rows to the strand from a plain function: they never sit in a
// coroutine frame across a suspension.
void hand_back(const RecoveryJob& job,
               ostrane_core::Result<std::vector<ostrane_core::AlertRow>>& fetched,
               const RecoveryContext& ctx) {
  auto rows = std::make_shared<ostrane_core::Result<std::vector<ostrane_core::AlertRow>>>(
      std::move(fetched));
  asio::post(ctx.strand, [job, rows, ctx] { finish_recovery(job, *rows, ctx); });
}

// Fetches the recent history for one interruption, on the shared pool: the HTTPS request
// and the parse of up to max_alerts rows keep off the feed's thread.
asio::awaitable<void> recover(RecoveryJob job, ConsumerFactories factories, RecoveryContext ctx) {
  const std::uint64_t limit = ctx.settings->copy().max_alerts;
  auto fetched = co_await factories.recent_alerts(limit);
  hand_back(job, fetched, ctx);
}

class Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  // `strand` serialises `feed`'s handlers: the supervisor runs on it. Recoveries fetch on
  // `pool`.
  Supervisor(asio::any_io_executor pool, asio::any_io_executor feed, asio::any_io_executor strand,
             ReconnectConfig initial, std::shared_ptr<EventSink> events,
             std::shared_ptr<ShutdownSignal> shutdown, QueuePtr<ReconnectConfig> reconnect_rx,
             std::shared_ptr<AlertList> alerts, std::shared_ptr<SharedSettings> settings,
             std::shared_ptr<ostrane_core::Notify> cache_notify,
             std::shared_ptr<SharedFlag> connected, ConsumerFactories factories)
      : pool_(std::move(pool)),
        feed_(std::move(feed)),
        ex_(std::move(strand)),
        initial_(std::move(initial)),
        events_(std::move(events)),
        shutdown_(std::move(shutdown)),
        reconnect_rx_(std::move(reconnect_rx)),
        alerts_(std::move(alerts)),
        settings_(std::move(settings)),
        cache_notify_(std::move(cache_notify)),
        connected_(std::move(connected)),
        factories_(std::move(factories)),
        idle_events_(std::make_shared<AlertEventChannel>(ex_, kAlertEventCapacity)),
        rng_(std::random_device{}()) {}

  asio::awaitable<void> run() {
    seed_from_store();
    start(std::move(initial_));
    try {
      co_await loop();
    } catch (const std::exception& e) {
      // Nothing is expected here (cancellation does not reach the task); if anything
      // does, the consumer still goes and senders of settings are released.
      log()->error("Alert supervisor stopped: {}", e.what());
      stop_current();
    }
    close_reconnect_queue();
  }

 private:
  enum Source { kShutdown, kReconnect, kEvent };

  // Starts a consumer for `config` with a fresh stop signal and event channel.
  void start(ReconnectConfig config) {
    current_ = std::move(config);
    consumer_shutdown_ = std::make_shared<ShutdownSignal>();
    channel_ = std::make_shared<AlertEventChannel>(ex_, kAlertEventCapacity);
    channel_open_ = true;

    asio::awaitable<Status> run_op;
    std::string kind;
    if (current_.protocol == "quic") {
      log()->info("Starting QUIC alert consumer: {}", current_.quic_url);
      kind = "QUIC";
      run_op = factories_.quic(current_.quic_url, current_.api_key, channel_, consumer_shutdown_);
    } else {
      std::string url = build_ws_url_with_auth(current_.ws_url, current_.api_key);
      log()->info("Starting WebSocket consumer: {}", redact_url_for_log(current_.ws_url));
      kind = "WebSocket";
      run_op = factories_.websocket(std::move(url), channel_, consumer_shutdown_);
    }
    protocol_name_ = protocol_name(current_.protocol);

    // The consumer runs on the supervisor's strand: its events reach the supervisor
    // without a wake-up of another thread, and the abort below is delivered on the thread
    // that runs it.
    abort_ = std::make_shared<asio::cancellation_signal>();
    asio::co_spawn(ex_, run_consumer(std::move(run_op), kind, consumer_shutdown_),
                   asio::bind_cancellation_slot(
                       abort_->slot(), [keep = abort_](std::exception_ptr) { (void)keep; }));
  }

  // Signal first, then abort. The channel is left alone: its buffered events go with it,
  // and nothing reads it any more.
  void stop_current() {
    if (!consumer_shutdown_) return;
    consumer_shutdown_->set();
    asio::post(ex_, [abort = abort_] { abort->emit(asio::cancellation_type::terminal); });
    consumer_shutdown_.reset();
    channel_.reset();
  }

  // Nobody takes new settings any more: senders get "channel closed" from now on rather
  // than waiting for ever. A message already waiting is dropped first.
  void close_reconnect_queue() {
    while (reconnect_rx_->try_receive()) {
    }
    reconnect_rx_->close();
  }

  // Cached rows at start-up: whatever came after the newest of them is recovered at the
  // first connection (the page's own start-up fetch may have failed).
  void seed_from_store() {
    std::optional<Instant> newest;
    {
      std::lock_guard lock(alerts_->mutex);
      for (const auto& stored : alerts_->rows)
        if (!newest || stored.row.timestamp.utc > *newest) newest = stored.row.timestamp.utc;
    }
    if (!newest) return;
    newest_live_ = newest;
    interrupted();
  }

  // The feed is down (or being replaced): a fetch under way is superseded, and the first
  // interruption not yet recovered keeps its start and its newest alert.
  void interrupted() {
    interrupted_ = true;
    std::lock_guard lock(recovery_->mutex);
    ++recovery_->generation;
    if (!recovery_->pending) {
      recovery_->pending = true;
      recovery_->from = WallClock::now();
      // With no live alert yet, what came before the first connection was the start-up
      // history's to show.
      recovery_->floor = newest_live_ ? newest_live_ : first_connected_;
    }
  }

  // The feed is back after an interruption: one recovery, if the program can fetch.
  void start_recovery() {
    interrupted_ = false;
    if (!factories_.recent_alerts) return;
    RecoveryJob job;
    {
      std::lock_guard lock(recovery_->mutex);
      if (!recovery_->pending) return;
      job = RecoveryJob{recovery_->generation, recovery_->from, WallClock::now(), recovery_->floor};
    }
    RecoveryContext ctx{ex_, recovery_, events_, alerts_, settings_, cache_notify_};
    asio::co_spawn(pool_, recover(job, factories_, std::move(ctx)), asio::detached);
  }

  void restart(ReconnectConfig config) {
    log()->info("Reconnect requested, stopping current consumer");
    interrupted();
    stop_current();
    start(std::move(config));
  }

  void shut_down() {
    log()->info("Consumer shutting down");
    {
      std::lock_guard lock(recovery_->mutex);
      ++recovery_->generation;  // a fetch still under way changes nothing any more
    }
    stop_current();
  }

  void handle(AlertEvent event) {
    try {
      std::visit([this](auto& v) { handle_one(v); }, event.value);
    } catch (const std::exception& e) {
      log()->warn("Failed to handle alert event: {}", e.what());
    }
  }

  void handle_one(AlertEvent::Alert& alert) {
    const Instant at = alert.row.timestamp.utc;
    if (!newest_live_ || at > *newest_live_) newest_live_ = at;
    process_alert_row(std::move(alert.row), *events_, *settings_, *alerts_, *cache_notify_,
                      alert.received_at);
  }
  void handle_one(AlertEvent::NewsContext& news) {
    emit_ignoring_failure(*events_, "news-context",
                          JsonText{ostrane_core::news_context_text(news.record)});
  }
  void handle_one(AlertEvent::Connected&) {
    if (!first_connected_)
      first_connected_ = std::chrono::time_point_cast<std::chrono::nanoseconds>(WallClock::now());
    connected_->set(true);
    PageValue status = PageValue::object();
    status["connected"] = true;
    status["protocol"] = protocol_name_;
    emit_ignoring_failure(*events_, "connection-status",
                          JsonText{ostrane_core::dump_json_ordered(status)});
    log()->info("Connected via {}", protocol_name_);
    // A "connected" report while connected (the server's Status) is no interruption.
    if (interrupted_) start_recovery();
  }
  void handle_one(AlertEvent::Wake&) {}
  void handle_one(AlertEvent::Disconnected& down) {
    connected_->set(false);
    interrupted();
    // The reason first: the page shows it on the badge the status then turns red.
    if (!down.reason.empty()) {
      try {
        emit_feed_down(*events_, "alerts", down.reason);
      } catch (...) {
      }
    }
    emit_ignoring_failure(*events_, "connection-status", JsonText{R"({"connected":false})"});
    log()->info("Disconnected from {}", protocol_name_);
  }

  // Takes one ready source without waiting, trying them in a random order so that none
  // starves the others. Returns false when none is ready; true to go on; sets `done_`.
  bool poll_one() {
    std::array<Source, 3> order{kShutdown, kReconnect, kEvent};
    std::shuffle(order.begin(), order.end(), rng_);
    for (Source s : order) {
      switch (s) {
        case kShutdown:
          if (shutdown_->is_set()) {
            shut_down();
            done_ = true;
            return true;
          }
          break;
        case kReconnect:
          if (reconnect_open_ && take_reconnect()) return true;
          break;
        case kEvent: {
          if (!channel_open_) break;
          std::optional<AlertEvent> event;
          channel_->try_receive([&](boost::system::error_code ec, AlertEvent e) {
            if (!ec) event = std::move(e);
          });
          if (event) {
            handle(std::move(*event));
            return true;
          }
          break;
        }
      }
    }
    return false;
  }

  // Restarts the consumer with a pending ReconnectConfig; false when none is pending.
  bool take_reconnect() {
    auto config = reconnect_rx_->try_receive();
    if (!config) {
      if (!reconnect_rx_->is_open()) reconnect_open_ = false;
      return false;
    }
    restart(std::move(*config));
    return true;
  }

  // The waits for new settings and for the shutdown signal stay armed across many idle
  // rounds (a wait makes a coroutine and a waiter channel, and a channel takes the
  // io_context-wide lock); each wakes the supervisor through the channel it waits on.
  void arm_reconnect_wait() {
    reconnect_armed_ = true;
    asio::co_spawn(feed_, reconnect_rx_->wait(),
                   [self = shared_from_this()](std::exception_ptr) { self->wake_later(true); });
  }
  void arm_shutdown_wait() {
    asio::co_spawn(feed_, shutdown_->wait(),
                   [self = shared_from_this()](std::exception_ptr) { self->wake_later(false); });
  }
  void wake_later(bool reconnect) {
    asio::post(ex_, [self = shared_from_this(), reconnect] {
      if (reconnect) self->reconnect_armed_ = false;
      // A full channel needs no wake-up: the loop polls every source between its events.
      // (No channel once the consumer has been stopped for good.)
      auto& channel = self->channel_open_ ? self->channel_ : self->idle_events_;
      if (channel) channel->try_send(boost::system::error_code{}, AlertEvent{AlertEvent::Wake{}});
    });
  }

  asio::awaitable<void> loop() {
    namespace ex = asio::experimental;
    arm_shutdown_wait();
    int handled_without_waiting = 0;
    while (!done_) {
      if (poll_one()) {
        // A steady flow of ready events must not hold this thread forever.
        if (++handled_without_waiting % 64 == 0) co_await asio::post(ex_, asio::use_awaitable);
        continue;
      }
      handled_without_waiting = 0;
      // Armed again only once the last wait has fired and its message was taken.
      if (reconnect_open_ && !reconnect_armed_) arm_reconnect_wait();

      // Nothing ready: wait for the next event, or a wake-up from the other sources.
      auto channel = channel_open_ ? channel_ : idle_events_;
      auto [ec, event] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
      // An event of a consumer replaced meanwhile is stale: dropped.
      if (channel != channel_) continue;
      if (!ec) {
        handle(std::move(event));
      } else if (ec == ex::error::channel_closed) {
        channel_open_ = false;  // the consumer has ended; it sends nothing more
      }
    }
  }

  asio::any_io_executor pool_;
  asio::any_io_executor feed_;
  // The supervisor and its consumer.
  asio::any_io_executor ex_;
  ReconnectConfig initial_;
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<ShutdownSignal> shutdown_;
  QueuePtr<ReconnectConfig> reconnect_rx_;
  std::shared_ptr<AlertList> alerts_;
  std::shared_ptr<SharedSettings> settings_;
  std::shared_ptr<ostrane_core::Notify> cache_notify_;
  std::shared_ptr<SharedFlag> connected_;
  ConsumerFactories factories_;

  // Waited on while the consumer's channel is closed: only wake-ups come here.
  std::shared_ptr<AlertEventChannel> idle_events_;
  bool reconnect_armed_ = false;
  std::minstd_rand rng_;

  ReconnectConfig current_;
  std::string protocol_name_;
  std::shared_ptr<ShutdownSignal> consumer_shutdown_;
  std::shared_ptr<AlertEventChannel> channel_;
  bool channel_open_ = false;
  bool reconnect_open_ = true;

  // Recovery of missed alerts: the newest alert received live (on its own time), whether
  // the feed has been down since the last "connected" report, and what the fetch shares.
  std::optional<Instant> newest_live_;
  std::optional<Instant> first_connected_;
  bool interrupted_ = false;
  std::shared_ptr<RecoveryState> recovery_ = std::make_shared<RecoveryState>();
  std::shared_ptr<asio::cancellation_signal> abort_;
  bool done_ = false;
};

asio::awaitable<void> run_supervisor(std::shared_ptr<Supervisor> supervisor) {
  co_await supervisor->run();
}

}  // namespace

std::string protocol_name(const std::string& protocol) {
  return protocol == "quic" ? "QUIC" : "WebSocket";
}

ConsumerFactories default_consumer_factories() {
  ConsumerFactories factories;
  factories.websocket = [](std::string url, ostrane_core::AlertEventSender events,
                           std::shared_ptr<ShutdownSignal> shutdown) -> asio::awaitable<Status> {
    ostrane_core::WebSocketConsumer consumer(std::move(url), std::move(events),
                                             std::move(shutdown));
    co_return co_await consumer.run();
  };
  factories.quic = [](std::string quic_url, std::optional<std::string> api_key,
                      ostrane_core::AlertEventSender events,
                      std::shared_ptr<ShutdownSignal> shutdown) -> asio::awaitable<Status> {
    ostrane_core::QuicConsumer consumer(std::move(quic_url), std::move(api_key), std::move(events),
                                        std::move(shutdown));
    co_return co_await consumer.run();
  };
  return factories;
}

asio::awaitable<void> start_consumer(
    asio::any_io_executor pool, std::shared_ptr<EventSink> events, ReconnectConfig initial,
    std::shared_ptr<ShutdownSignal> shutdown, QueuePtr<ReconnectConfig> reconnect_rx,
    std::shared_ptr<AlertList> alerts, std::shared_ptr<SharedSettings> settings,
    std::shared_ptr<ostrane_core::Notify> cache_notify, std::shared_ptr<SharedFlag> connected,
    ConsumerFactories factories) {
  auto ex = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(ex);
  auto supervisor = std::make_shared<Supervisor>(
      std::move(pool), ex, strand, std::move(initial), std::move(events), std::move(shutdown),
      std::move(reconnect_rx), std::move(alerts), std::move(settings), std::move(cache_notify),
      std::move(connected), std::move(factories));
  // On a strand of its own, which its consumer shares. No cancellation is passed on (see
  // run_guarded): the supervisor ends on its shutdown signal.
  co_await asio::co_spawn(
      strand, run_supervisor(supervisor),
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace ostrane_gui
