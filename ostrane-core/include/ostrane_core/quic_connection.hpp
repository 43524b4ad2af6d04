#pragma once
// One QUIC client connection (ngtcp2 + GnuTLS) driven by an Asio UDP socket and timer.
// The protocol library does no I/O: this class feeds it datagrams and the time, and
// offers the few stream operations the alert feed needs, as awaitables:
//
//   handshake -> open_bidi_stream / write / read_line
//             -> accept_uni_stream / read_exact / finish_uni_stream -> close
//
// Everything runs on the executor given to `create`, which must be a strand (or a
// single-threaded context): the datagram and timer loops and the caller's awaits
// share the connection without locks.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "ostrane_core/result.hpp"

namespace ostrane_core {

// The transport settings, in one place.
struct QuicTransportConfig {
  // Application protocol (ALPN) the server must select.
  std::string alpn = "quarnvale-alerts";
  // PEM file of trusted roots; empty means the system's trusted roots.
  std::string ca_file;
  // A connection without traffic for this long is lost. The client sends no keep-alive
  // packets, so a quiet server makes the connection end.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
  // Server-opened unidirectional streams allowed at once; a finished stream gives its
  // credit back, so this bounds how many unread messages can be queued.
  std::uint64_t max_streams_uni = 100;
  // Unread bytes one stream may hold; given back as the reader takes bytes, so a larger
  // message flows through it.
  std::uint64_t max_stream_data_uni = 128 * 1024;
  // Unread bytes the whole connection may hold; given back as the reader takes bytes.
  // It must exceed what every open stream may hold at once (max_streams_uni times
  // max_stream_data_uni, plus the bidirectional stream): then the server can always send
  // the message being read, however it interleaves the others, and the feed never
  // stalls. It is also the bound on the memory unread messages take.
  std::uint64_t max_data = 16 * 1024 * 1024;
  // The client's own bidirectional stream (auth reply, nothing else comes back on it).
  std::uint64_t max_stream_data_bidi_local = 64 * 1024;
};

class QuicConnection {
 public:
  // Makes the UDP socket (bound to the wildcard address of `remote`'s family, any port)
  // and the TLS and QUIC state; sends nothing yet. `server_name` is what the
  // certificate must be valid for (a host name, or an address's text).
  static Result<std::shared_ptr<QuicConnection>> create(
      boost::asio::any_io_executor executor, const boost::asio::ip::udp::endpoint& remote,
      const std::string& server_name, const QuicTransportConfig& config);
  ~QuicConnection();
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  // Sends the first flight and waits until the handshake is done (certificate, host
  // name and ALPN checked) or failed.
  boost::asio::awaitable<Status> handshake();

  const boost::asio::ip::udp::endpoint& remote_endpoint() const;

  // The client's bidirectional stream.
  Result<std::int64_t> open_bidi_stream();
  // Queues bytes on the bidirectional stream and sends what the flow control allows.
  Status write(std::int64_t stream_id, std::string_view bytes);
  // One line (without its line feed) from the bidirectional stream; see take_reply_line.
  // A stream or connection that ends first gives "read_line failed: " + why.
  boost::asio::awaitable<Result<std::string>> read_line(std::int64_t stream_id);

  // The next server-opened unidirectional stream, in stream order. An error when the
  // connection is gone (idle timeout, closed by the server, lost). Do not race it with
  // other waits: a stream it takes in the same turn as the other wait wins is lost.
  // Race wait_uni_stream instead, then accept.
  boost::asio::awaitable<Result<std::int64_t>> accept_uni_stream();
  // Completes when accept_uni_stream would not wait (a stream is there, or the
  // connection is gone). Takes nothing, so it may lose a race harmlessly.
  boost::asio::awaitable<void> wait_uni_stream();
  // The next server-opened unidirectional stream when it is already there; nothing
  // otherwise (also when the connection is gone). Takes it, as accept_uni_stream does.
  std::optional<std::int64_t> try_accept_uni_stream();
  // Exactly `n` more bytes of an accepted stream; an error when it ends or is reset
  // first, or the connection fails.
  boost::asio::awaitable<Result<std::string>> read_exact(std::int64_t stream_id, std::size_t n);
  // Without waiting: the bytes of an accepted stream that have arrived and are not taken
  // yet (valid until the next call on the connection), whether the stream has ended
  // (finished or reset: no more bytes will come), and taking the first `n` of them
  // (their credit goes back to the server once the current handler is done, so a batch
  // of messages read in one turn costs one packet of credit, not one per message).
  std::string_view available(std::int64_t stream_id) const;
  bool stream_ended(std::int64_t stream_id) const;
  void consume(std::int64_t stream_id, std::size_t n);
  // Done with an accepted stream (read or not): asks the server to stop sending what is
  // left, forgets its bytes and gives its stream credit back.
  void finish_uni_stream(std::int64_t stream_id);

  // Closes with an application error code and reason (sent to the server) and stops
  // the socket. Idempotent; also done with code 0 and no reason on destruction.
  void close(std::uint64_t app_error_code, std::string_view reason);

  // Why the connection ended, when it did.
  const std::optional<std::string>& failure() const;

  // Inspection for tests and benchmarks.
  struct Stats {
    std::size_t library_bytes = 0;    // heap held by the protocol library now
    std::size_t tracked_streams = 0;  // unidirectional streams this class still holds
    std::uint64_t uni_streams_finished = 0;
  };
  Stats stats() const;

  struct Impl;

 private:
  explicit QuicConnection(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrane_core
