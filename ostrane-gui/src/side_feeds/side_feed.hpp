#pragma once
// The side-feed consumer: one WebSocket connection to the pattern or the news service,
// kept up for ever. Each message becomes an event for the page; the connection state is
// kept in a shared flag and announced as a bare boolean event. A new configuration
// (URL, key) arriving on the reconfiguration queue makes it reconnect: after the usual
// pause when it ends a connection, unless the configuration asks to skip it.
//
// One mechanism, two configurations: start_pattern_consumer and start_news_consumer
// differ only in the path they were given, the message kind, the event names and the
// words of their log lines.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostrane_core/feed_recorder.hpp"
#include "ostrane_core/runtime.hpp"
#include "settings/settings.hpp"
#include "shared/events.hpp"
#include "shared/shared_state.hpp"

namespace boost::asio::ssl {
class context;
}

namespace ostrane_gui {

struct SideFeedOptions {
  // Trust for wss; null: the system's trusted roots.
  std::shared_ptr<boost::asio::ssl::context> ssl_context;
  // Bound on resolving, connecting and both handshakes of one attempt.
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(10);
  // Pause between a lost or failed connection and the next attempt. Fixed; only tests
  // shorten or lengthen it. A configuration with skip_pause skips it once.
  std::chrono::steady_clock::duration reconnect_delay = std::chrono::seconds(5);
  // Given every text message as received, before it is read. Null: nothing is recorded.
  std::shared_ptr<ostrane_core::FeedRecorder> recorder;
};

// Both run until the shutdown signal is set; they never fail. `url` is the feed's
// WebSocket URL without the key (it is what the log lines show); the key is added to the
// query at each connect. Start them on the shared runtime with co_spawn(..., detached).
boost::asio::awaitable<void> start_pattern_consumer(
    std::shared_ptr<EventSink> events, std::string url, std::optional<std::string> api_key,
    std::shared_ptr<ostrane_core::ShutdownSignal> shutdown,
    std::shared_ptr<SharedFlag> pattern_connected, QueuePtr<WsReconnectConfig> reconfigure,
    SideFeedOptions options = {});

boost::asio::awaitable<void> start_news_consumer(
    std::shared_ptr<EventSink> events, std::string url, std::optional<std::string> api_key,
    std::shared_ptr<ostrane_core::ShutdownSignal> shutdown,
    std::shared_ptr<SharedFlag> news_connected, QueuePtr<WsReconnectConfig> reconfigure,
    SideFeedOptions options = {});

enum class SideFeedName { patterns, news };

// One message of the feed handled as the consumer handles one it receives, without a
// connection: an item is emitted, a status or a ping changes nothing, one that does not
// read is logged. For replays of a recording.
void deliver_side_feed_message(SideFeedName feed, EventSink& events, std::string_view text);

}  // namespace ostrane_gui
