#include "app/app.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "alerts/alert_cache.hpp"
#include "alerts/alert_history.hpp"
#include "alerts/alert_supervisor.hpp"
#include "app/session_replay.hpp"
#include "ostrane_core/json_util.hpp"
#include "ostrane_core/log.hpp"
#include "ostrane_core/quic_consumer.hpp"
#include "ostrane_core/ws_consumer.hpp"
#include "queries/queries.hpp"
#include "settings/endpoints.hpp"
#include "settings/settings.hpp"
#include "shared/version.hpp"
#include "side_feeds/side_feed.hpp"
#include "speech/speech_client.hpp"

namespace ostrane_gui {
namespace asio = boost::asio;

namespace {

auto log() {
  return ostrane_core::logger("ostrane_gui");
}

// A path the way the log has always shown an optional path: Some("...").
std::string debug_optional_path(const std::filesystem::path& p) {
  return "Some(" + ostrane_core::quoted_for_log(p.string()) + ")";
}

template <class Awaitable>
void spawn_tracked(asio::any_io_executor ex, const std::shared_ptr<TaskTracker>& tracker,
                   Awaitable task) {
  tracker->started();
  asio::co_spawn(ex, std::move(task), [tracker](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        log()->error("Task ended with an exception: {}", ex.what());
      } catch (...) {
      }
    }
    tracker->finished();
  });
}

// As the reconnect command does: settings on the heap, read again for the side feeds.
// The side feeds connect again without their pause, as the alert feed does.
asio::awaitable<void> resend_connection_settings(std::shared_ptr<AppState> state) {
  auto settings = std::make_shared<RuntimeSettings>(state->settings->copy());
  if (auto sent = co_await send_alert_reconnect(*state, *settings); !sent) {
    log()->warn("Reconnect after a system event failed: {}", sent.error());
    co_return;
  }
  *settings = state->settings->copy();
  co_await send_side_feed_reconnects(*state, *settings, /*skip_pause=*/true);
}

}  // namespace

void reconnect_after_system_event(const std::shared_ptr<AppState>& state, std::string_view what) {
  if (!state || state->shutdown_tx->is_set() || state->replay) return;
  log()->info("{}, reconnecting all feeds", what);
  asio::co_spawn(state->executor, resend_connection_settings(state), asio::detached);
}

void TaskTracker::started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void TaskTracker::finished() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  cv_.notify_all();
}

bool TaskTracker::wait_all(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return running_ <= 0; });
}

std::string window_title() {
  return std::string(kProductName) + " v" + kVersion;
}

std::string window_title(const AppState& state) {
  return state.replay ? window_title() + " \u2014 REPLAY" : window_title();
}

std::shared_ptr<AppState> assemble_state(asio::any_io_executor executor,
                                         std::shared_ptr<EventSink> events,
                                         std::shared_ptr<WindowOps> window,
                                         const LaunchOptions& launch,
                                         std::optional<asio::any_io_executor> feed_executor) {
  // 1. Settings, or the built-in values. The key comes later, from a task (start_tasks).
  RuntimeSettings settings;
  if (auto loaded = load_file()) {
    settings = std::move(*loaded);
    auto path = settings_path();
    log()->info("Loaded saved settings from {}", path ? debug_optional_path(*path) : "None");
  } else {
    log()->info(
        "No saved settings found, using built-in defaults. Configure WebSocket URL in Settings.");
    settings = built_in_settings();
  }

  auto state = std::make_shared<AppState>();
  state->executor = executor;
  state->feed_executor = feed_executor ? *feed_executor : executor;
  state->events = std::move(events);
  state->window = std::move(window);
  state->replay = launch.replay;
  state->replaying = launch.replay != nullptr;
  state->record_requested = launch.record && !launch.replay;

  // 2. Shutdown signal and the three reconnect queues (one pending message each).
  state->shutdown_tx = std::make_shared<ostrane_core::ShutdownSignal>();
  state->reconnect_tx = ostrane_core::make_queue<ReconnectConfig>(executor, 1);
  state->pattern_reconnect_tx = ostrane_core::make_queue<WsReconnectConfig>(executor, 1);
  state->news_reconnect_tx = ostrane_core::make_queue<WsReconnectConfig>(executor, 1);

  // 3. The alert cache becomes the initial store. A replay starts empty and leaves the
  // cache alone (an empty path: clearing the list deletes no file).
  std::deque<ostrane_core::AlertRow> rows;
  if (!state->replay) {
    state->cache_path = cache_path();
    rows = load_alert_cache(state->cache_path);
  }

  // 4. The shared members.
  state->alerts = std::make_shared<AlertList>();
  state->alerts->rows.assign(std::make_move_iterator(rows.begin()),
                             std::make_move_iterator(rows.end()));
  state->cache_notify = std::make_shared<ostrane_core::Notify>(executor);
  state->connected = std::make_shared<SharedFlag>();
  state->pattern_connected = std::make_shared<SharedFlag>();
  state->news_connected = std::make_shared<SharedFlag>();
  state->settings = std::make_shared<SharedSettings>(std::move(settings));
  state->key_loaded = std::make_shared<ostrane_core::Latch>();
  // Connects only when the page first speaks or asks whether it can.
  state->speech = std::make_shared<SpeechClient>("ostrane-gui");
  if (state->replay) state->key_loaded->set();  // no key is read in a replay
  return state;
}

namespace {

// The real consumers, each handing what it receives to the recorder too.
ConsumerFactories recording_consumer_factories(
    std::shared_ptr<ostrane_core::FeedRecorder> recorder) {
  ConsumerFactories factories;
  factories.websocket = [recorder](std::string url, ostrane_core::AlertEventSender events,
                                   std::shared_ptr<ostrane_core::ShutdownSignal> shutdown)
      -> asio::awaitable<ostrane_core::Status> {
    ostrane_core::WsConsumerOptions options;
    options.recorder = recorder;
    ostrane_core::WebSocketConsumer consumer(std::move(url), std::move(events), std::move(shutdown),
                                             std::move(options));
    co_return co_await consumer.run();
  };
  factories.quic = [recorder](std::string quic_url, std::optional<std::string> api_key,
                              ostrane_core::AlertEventSender events,
                              std::shared_ptr<ostrane_core::ShutdownSignal> shutdown)
      -> asio::awaitable<ostrane_core::Status> {
    ostrane_core::QuicConsumerOptions options;
    options.recorder = recorder;
    ostrane_core::QuicConsumer consumer(std::move(quic_url), std::move(api_key), std::move(events),
                                        std::move(shutdown), std::move(options));
    co_return co_await consumer.run();
  };
  return factories;
}

// The replay's alerts sound no tone: notifications and speech say "Replay:", and a tone
// cannot, so it would pass for a live alert.
class WithoutTone final : public EventSink {
 public:
  explicit WithoutTone(std::shared_ptr<EventSink> inner) : inner_(std::move(inner)) {}

 protected:
  void deliver(const std::string& name, JsonText payload) override {
    if (name != "audio-alert") inner_->emit(name, std::move(payload));
  }

 private:
  std::shared_ptr<EventSink> inner_;
};

// A replay: the supervisor with the recording as its consumer; no side feed connects (the
// replay hands their messages on itself), no cache writer runs, no key is read.
void start_replay(const std::shared_ptr<AppState>& state,
                  const std::shared_ptr<TaskTracker>& tracker) {
  ReconnectConfig initial = reconnect_config(state->settings->copy());
  initial.api_key.reset();
  spawn_tracked(
      state->feed_executor, tracker,
      start_consumer(state->executor, std::make_shared<WithoutTone>(state->events),
                     std::move(initial), state->shutdown_tx, state->reconnect_tx, state->alerts,
                     state->settings, state->cache_notify, state->connected,
                     replay_consumer_factories(state->replay, state->events)));
}

// Steps 7 to 9: the three feeds, with the key.
void start_feeds(const std::shared_ptr<AppState>& state,
                 const std::shared_ptr<TaskTracker>& tracker) {
  auto ex = state->executor;
  RuntimeSettings settings = state->settings->copy();

  // 7. Alert supervisor with the initial connection settings.
  std::string base = api_url_or_default(settings);
  ReconnectConfig initial;
  initial.ws_url = derive_ws_url(base, kAlertsWsPath);
  initial.api_key = settings.api_key;
  initial.protocol = settings.protocol;
  initial.quic_url = settings.quic_url;
  // Alerts missed while the feed was down come from the server's history.
  ConsumerFactories factories = default_consumer_factories();
  SideFeedOptions side_options;
  if (state->recorder) {
    factories = recording_consumer_factories(state->recorder);
    side_options.recorder = state->recorder;
  }
  factories.recent_alerts = [settings = state->settings](std::uint64_t limit) {
    const auto capped = std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max());
    return fetch_recent_alert_rows(settings, static_cast<std::int64_t>(capped));
  };
  RecentAlertsFetch history = factories.recent_alerts;
  spawn_tracked(
      state->feed_executor, tracker,
      start_consumer(state->executor, state->events, std::move(initial), state->shutdown_tx,
                     state->reconnect_tx, state->alerts, state->settings, state->cache_notify,
                     state->connected, std::move(factories)));
  // The recent history joins the list beside the live feed; the page mirrors the list.
  spawn_tracked(state->feed_executor, tracker,
                load_startup_history(std::move(history), state->events, state->alerts,
                                     state->settings, state->cache_notify));

  // 8. Pattern feed.
  std::string pattern_url = derive_ws_url(base, kPatternsWsPath);
  log()->info("Starting pattern WebSocket consumer: {}", redact_url_for_log(pattern_url));
  spawn_tracked(
      ex, tracker,
      start_pattern_consumer(state->events, pattern_url, settings.api_key, state->shutdown_tx,
                             state->pattern_connected, state->pattern_reconnect_tx, side_options));

  // 9. News feed.
  std::string news_url = derive_ws_url(base, kNewsWsPath);
  log()->info("Starting news WebSocket consumer: {}", redact_url_for_log(news_url));
  spawn_tracked(ex, tracker,
                start_news_consumer(state->events, news_url, settings.api_key, state->shutdown_tx,
                                    state->news_connected, state->news_reconnect_tx, side_options));
}

// The secret store may show an unlock prompt and wait for the user, or not answer at all:
// the key is read on a thread of its own while the window shows and the page runs, and
// the feeds start once it is there (they would only be refused without it).
asio::awaitable<void> read_key_then_start_feeds(std::shared_ptr<AppState> state,
                                                std::shared_ptr<TaskTracker> tracker,
                                                SecretStore* store) {
  auto settings = state->settings;
  auto read_key = [settings, store] {
    RuntimeSettings with_key = settings->copy();
    take_key_from_store(with_key, *store);
    settings->replace(std::move(with_key));
  };
  auto ex = co_await asio::this_coro::executor;
  co_await ostrane_core::run_blocking(ex, read_key);
  state->key_loaded->set();
  start_feeds(state, tracker);
}

}  // namespace

void start_tasks(const std::shared_ptr<AppState>& state,
                 const std::shared_ptr<TaskTracker>& tracker, SecretStore& store) {
  if (state->replay) {
    start_replay(state, tracker);
    return;
  }
  // The recording starts here, on the window's thread, before any task can use it or the
  // window's close can stop it.
  if (state->settings->copy().record_session || state->record_requested) {
    if (auto dir = recordings_dir()) {
      // The page says so: the user asked for a recording and no longer gets one.
      auto on_failure = [events = state->events](const std::string& error) {
        std::string text = "{\"error\":";
        ostrane_core::append_json_string(text, error);
        text += '}';
        try {
          events->emit("recording-stopped", JsonText{std::move(text)});
        } catch (...) {
        }
      };
      auto recorder =
          start_session_recording(*dir, std::chrono::system_clock::now(), std::move(on_failure));
      if (recorder) {
        state->recorder = *recorder;
      } else {
        log()->warn("Cannot record this session: {}", recorder.error());
      }
    } else {
      log()->warn("Cannot record this session: no data directory");
    }
  }
  // 6. Cache writer.
  spawn_tracked(state->executor, tracker,
                start_cache_writer(state->alerts, state->cache_path, state->cache_notify,
                                   state->shutdown_tx));
  spawn_tracked(state->executor, tracker, read_key_then_start_feeds(state, tracker, &store));
}

void start_tasks(const std::shared_ptr<AppState>& state,
                 const std::shared_ptr<TaskTracker>& tracker) {
  start_tasks(state, tracker, system_secret_store());
}

}  // namespace ostrane_gui
