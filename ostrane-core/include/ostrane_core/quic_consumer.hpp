#pragma once
// The alert feed over QUIC: authenticates with the API key on a bidirectional stream,
// then takes one server message per server-opened unidirectional stream and hands it
// to the supervisor as an AlertEvent. Reconnects after any failure, 5 s apart, and
// closes cleanly when the shutdown signal turns true. A long-lived connection is renewed
// without a gap (see QuicConsumerOptions::renew_after_messages).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostrane_core/consumer.hpp"
#include "ostrane_core/feed_recorder.hpp"
#include "ostrane_core/result.hpp"
#include "ostrane_core/runtime.hpp"

namespace ostrane_core {

struct QuicConsumerOptions {
  // PEM file of the roots the server's certificate must chain to. Empty: the system's
  // trusted roots (what the program uses). Tests pass their own CA.
  std::string ca_file;
  // Pause between attempts. The program always uses 5 s; tests shorten it.
  std::chrono::milliseconds retry_delay{std::chrono::seconds(5)};

  // The protocol library (ngtcp2 0.12) keeps about 200 bytes for every server-opened
  // stream until its connection ends, and every message is a stream. So after this many
  // messages the feed moves to a fresh connection: the new one is opened and
  // authenticated beside the old one, the old one keeps delivering while the new one's
  // messages are held back, and the feed moves once the new one is shown to carry
  // everything from where the old one stands (see HandOver in the source). Zero turns
  // renewal off.
  std::uint64_t renew_after_messages = 20'000;
  // With a quiet feed nothing proves the hand-over: the old connection is then closed
  // once nothing has come on it for this long (and no message on it is left unread).
  // Generous: a server that pauses longer than this while it still holds messages for
  // the old connection alone would lose them; keeping the old one open costs nothing.
  std::chrono::milliseconds renew_quiet_period{std::chrono::seconds(5)};
  // Bounds of a hand-over: when it is not proven within this time, or more messages (or
  // bytes) than these are held back, the new connection is dropped and the renewal is
  // tried again later. The feed stays on the old connection meanwhile.
  std::chrono::milliseconds renew_overlap_limit{std::chrono::seconds(30)};
  std::size_t renew_hold_messages = 10'000;
  std::size_t renew_hold_bytes = 16 * 1024 * 1024;
  // Given every message the feed delivers (the JSON text of its stream), before it is
  // read. Null: nothing is recorded.
  std::shared_ptr<FeedRecorder> recorder;
};

class QuicConsumer {
 public:
  // `quic_url` is "quic://host:port"; an absent key authenticates with the empty text.
  QuicConsumer(std::string quic_url, std::optional<std::string> api_key, AlertEventSender events,
               std::shared_ptr<ShutdownSignal> shutdown, QuicConsumerOptions options = {});

  // Connects, consumes and reconnects until the shutdown signal is true; then succeeds.
  // The returned coroutine owns what it needs: the consumer object may go away first.
  asio::awaitable<Status> run();

  // One connection and its receive loop. Success means it ended because of the
  // shutdown signal; every other ending is an error.
  asio::awaitable<Status> connect_and_consume();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostrane_core
