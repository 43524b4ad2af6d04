#pragma once
// The alert supervisor: runs one alert consumer at a time (WebSocket or QUIC by the
// settings), turns its events into store updates and page events, replaces it when new
// connection settings arrive and stops it at shutdown.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "alerts/alert_list.hpp"
#include "ostrane_core/consumer.hpp"
#include "ostrane_core/result.hpp"
#include "ostrane_core/runtime.hpp"
#include "settings/settings.hpp"
#include "settings/shared_settings.hpp"
#include "shared/events.hpp"
#include "shared/shared_state.hpp"

namespace ostrane_gui {

// Capacity of each consumer's event channel.
inline constexpr std::size_t kAlertEventCapacity = 512;

// How a consumer is built: each factory returns the consumer's `run`, not yet started.
// The supervisor starts it as a task of its own and may abort it. Tests put fakes here.
struct ConsumerFactories {
  // `url` already carries the API key.
  std::function<boost::asio::awaitable<ostrane_core::Status>(
      std::string url, ostrane_core::AlertEventSender events,
      std::shared_ptr<ostrane_core::ShutdownSignal> shutdown)>
      websocket;
  std::function<boost::asio::awaitable<ostrane_core::Status>(
      std::string quic_url, std::optional<std::string> api_key,
      ostrane_core::AlertEventSender events,
      std::shared_ptr<ostrane_core::ShutdownSignal> shutdown)>
      quic;
  // The server's recent alerts, newest first, at most `limit` (the history query). Used
  // to recover what the feed missed while it was down; empty: nothing is recovered.
  std::function<boost::asio::awaitable<ostrane_core::Result<std::vector<ostrane_core::AlertRow>>>(
      std::uint64_t limit)>
      recent_alerts;
};

// How far before the newest alert received live a recovered alert may lie: alerts in
// flight when the feed went down may have been stamped a little earlier.
inline constexpr std::chrono::seconds kRecoverySlack{2};

// The real consumers: WebSocketConsumer and QuicConsumer with their default options.
ConsumerFactories default_consumer_factories();

// "QUIC" when `protocol` is exactly "quic", else "WebSocket".
std::string protocol_name(const std::string& protocol);

// After an interruption of the feed (a drop or close reported by the consumer, or a restart
// for new settings, a resume or a network change) the first "connected" report starts one
// recovery: the server's recent alerts (limit `max_alerts`) newer than the newest alert
// received live before the interruption, less kRecoverySlack, compared on the alerts' own
// times, that pass the minimum tier and are not listed yet, go into the list at their
// place by time; one "alerts-recovered" event carries them. A newer interruption
// supersedes a fetch under way. When the list held cached rows at start-up, the first
// connection recovers from the newest of them. A "connected" report while connected
// starts nothing.
//
// The recovery's fetch runs on `pool` (the shared runtime), off the feed's thread; what it
// brings is merged on the supervisor's strand. A failed fetch is tried again at the next
// connection, until one succeeds. With no live alert yet, the recovery's lower bound is
// the moment the feed first connected.
//
// The supervisor task, on the executor it is spawned on (the feed's). Returns only once
// `shutdown` is set; its consumer is then told to
// stop and aborted, and the reconnect queue is closed (later sends fail).
boost::asio::awaitable<void> start_consumer(
    boost::asio::any_io_executor pool, std::shared_ptr<EventSink> events, ReconnectConfig initial,
    std::shared_ptr<ostrane_core::ShutdownSignal> shutdown, QueuePtr<ReconnectConfig> reconnect_rx,
    std::shared_ptr<AlertList> alerts, std::shared_ptr<SharedSettings> settings,
    std::shared_ptr<ostrane_core::Notify> cache_notify, std::shared_ptr<SharedFlag> connected,
    ConsumerFactories factories = default_consumer_factories());

}  // namespace ostrane_gui
