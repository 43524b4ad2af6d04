#pragma once
// The alert feed over WebSocket: one connection at a time to the alert server, its
// messages handed to the supervisor as AlertEvent values, reconnection after any failure
// and a clean stop when the shutdown signal turns true.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostrane_core/consumer.hpp"
#include "ostrane_core/feed_recorder.hpp"
#include "ostrane_core/result.hpp"
#include "ostrane_core/runtime.hpp"

namespace boost::asio::ssl {
class context;
}

namespace ostrane_core {

struct WsConsumerOptions {
  // TLS settings for wss URLs. Null: the system's trusted roots, with the server's host
  // name verified and sent as SNI. Tests pass a context that trusts their own CA.
  std::shared_ptr<boost::asio::ssl::context> tls;
  // Bound on name lookup, TCP connect, TLS and WebSocket handshakes together, so that a
  // server that swallows packets cannot hold an attempt for minutes.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // Pause between attempts. The program always uses 5 s; tests shorten it.
  std::chrono::milliseconds retry_delay{std::chrono::seconds(5)};
  // Given every text message as received, before it is read. Null: nothing is recorded.
  std::shared_ptr<FeedRecorder> recorder;
};

class WebSocketConsumer {
 public:
  // `url` is the full connection URL, key included (it is never logged with the key).
  WebSocketConsumer(std::string url, AlertEventSender events,
                    std::shared_ptr<ShutdownSignal> shutdown, WsConsumerOptions options = {});

  // Connects, consumes and reconnects until the shutdown signal is true; then succeeds.
  // The returned coroutine owns what it needs: the consumer object may go away first.
  asio::awaitable<Status> run();

  // One connection and its message loop. Success means it ended because of the shutdown
  // signal; every other ending is an error.
  asio::awaitable<Status> connect_and_consume();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Sets TCP no-delay and keep-alive (30 s idle before the first probe, 10 s between
// probes) on a connected socket. Returns whether keep-alive could be set; a no-delay
// failure is not reported. Shared with the side-feed consumers.
bool configure_feed_socket(int native_socket);

}  // namespace ostrane_core
