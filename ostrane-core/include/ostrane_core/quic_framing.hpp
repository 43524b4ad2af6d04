#pragma once
// The byte-level side of the QUIC alert feed: the quic:// URL, the authentication and
// pong lines, the reply line and the length-prefixed message streams. No I/O here, so
// every rule is tested with bytes alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "ostrane_core/result.hpp"
#include "ostrane_core/utf8.hpp"

namespace ostrane_core {

// Where a quic:// URL points, before name resolution.
struct QuicTarget {
  std::string host;  // the host part as written (brackets kept), for the resolver
  std::uint16_t port = 0;
  // Set when the URL holds a socket address literal ("127.0.0.1:4433", "[::1]:4433"):
  // then nothing is resolved.
  std::optional<boost::asio::ip::address> address;
  // The name the certificate must be valid for: the host part, or the address's text.
  std::string server_name;
};

// Checks the scheme and the port; the error texts are the ones shown to the user.
Result<QuicTarget> parse_quic_url(std::string_view url);

// The port reader: decimal 0..65535 with an optional leading plus sign. The error
// explains what did not read ("invalid digit found in string", ...).
Result<std::uint16_t> parse_quic_port(std::string_view text);

// {"action":"auth","api_key":"<key, JSON-escaped>"} and a line feed; an absent key is
// sent as the empty text.
std::string quic_auth_line(const std::optional<std::string>& api_key);

// The answer to a "Ping" message: 17 characters and a line feed.
inline constexpr std::string_view kQuicPongLine = "{\"action\":\"pong\"}\n";

// The reply authenticates when it holds the four characters "ok" (quotes included).
bool quic_auth_accepted(std::string_view reply);

// The reply line: at most this many bytes before the line feed.
inline constexpr std::size_t kQuicMaxReplyLine = 4096;

// Takes one reply line off the front of `buffer` (the bytes received on the stream so
// far). Returns the line without its line feed, nothing while more bytes are needed,
// or an error: "Response too large" once 4097 bytes came without a line feed, or a
// UTF-8 error for a finished line that is not UTF-8.
Result<std::optional<std::string>> take_reply_line(std::string& buffer);

// Message streams: a 4-byte big-endian length, then that many bytes of JSON.
inline constexpr std::uint32_t kQuicMaxMessageBytes = 1'000'000;
inline constexpr std::size_t kQuicLengthBytes = 4;

std::uint32_t read_u32_be(const void* four_bytes);

// One message stream's bytes as they arrive, in pieces of any size: the length prefix,
// then the payload. The consumer asks for wanted() bytes at a time; tests feed any split.
class QuicMessageReader {
 public:
  enum class Step {
    more,          // wanted() more bytes are needed
    message,       // payload() holds the whole message, valid UTF-8
    too_large,     // the prefix announced more than kQuicMaxMessageBytes (length())
    invalid_utf8,  // the payload is not UTF-8 (error())
  };

  // Bytes still needed for the prefix or the payload; 0 once a step other than `more`
  // was returned.
  std::size_t wanted() const;
  // Takes at most wanted() bytes off the front of `bytes` (the rest is left there).
  Step take(std::string_view& bytes);
  // The same, moving `bytes` when it is the whole payload at once (no copy).
  Step take(std::string&& bytes);

  std::uint32_t length() const { return length_; }
  std::string& payload() { return payload_; }
  const std::string& error() const { return error_; }

 private:
  Step finish();

  char prefix_[kQuicLengthBytes] = {};
  std::size_t prefix_have_ = 0;
  std::uint32_t length_ = 0;
  std::string payload_;
  std::string error_;
  bool done_ = false;
};
// The length prefix and the payload, as the server writes them (tests and benchmarks).
std::string frame_quic_message(std::string_view payload);

// A connection close written before the client has seen the handshake confirmed holds
// the close twice, coalesced in one datagram: in a Handshake packet, then in a 1-RTT
// packet. A server that has already dropped its Handshake keys may discard the whole
// datagram at the packet it cannot read, and the close goes out only once, so the server
// would hold the connection until its idle timeout. Returns the sizes of the datagrams
// to send instead, in order: each leading Handshake packet (QUIC v1 or v2) alone, then
// the rest whole. Anything else at the front (an Initial must keep its padding, a
// packet that does not parse) keeps the datagram whole.
std::vector<std::size_t> split_leading_handshake_packets(const std::uint8_t* data, std::size_t size);

}  // namespace ostrane_core
