#include "ostrane_core/quic_framing.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace ostrane_core {

namespace {

constexpr std::string_view kScheme = "quic://";

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "a.b.c.d:port" or "[v6]:port", read as a socket address literal (no plus sign, no
// surrounding text). Nothing when `rest` is not one.
std::optional<QuicTarget> read_socket_address(std::string_view rest) {
  std::string_view host_text;
  std::string_view port_text;
  bool v6 = false;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host_text = rest.substr(1, close - 1);
    port_text = rest.substr(close + 2);
    v6 = true;
  } else {
    // Exactly one colon is allowed, so an IPv6 address without brackets is not taken as a literal
    // here.
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos) {
      return std::nullopt;
    }
    host_text = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
  }
  if (!all_digits(port_text)) return std::nullopt;
  auto port = parse_quic_port(port_text);
  if (!port) return std::nullopt;

  boost::system::error_code ec;
  boost::asio::ip::address address;
  if (v6) {
    // Asio would accept a scope such as "fe80::1%eth0", so it is refused beforehand.
    if (host_text.find('%') != std::string_view::npos) return std::nullopt;
    address = boost::asio::ip::make_address_v6(std::string(host_text), ec);
  } else {
    address = boost::asio::ip::make_address_v4(std::string(host_text), ec);
  }
  if (ec) return std::nullopt;
  QuicTarget target;
  // The host keeps its brackets while the server name does not: "[::1]:443" gives "[::1]" and
  // "::1".
  target.host = std::string(rest.substr(0, rest.size() - port_text.size() - 1));
  target.port = *port;
  target.address = address;
  target.server_name = address.to_string();
  return target;
}

}  // namespace

Result<std::uint16_t> parse_quic_port(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (text.empty()) return Error{"cannot parse integer from empty string"};
  if (digits.empty()) return Error{"invalid digit found in string"};
  std::uint32_t value = 0;
  bool too_large = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return Error{"invalid digit found in string"};
    // Once the value is too large it stops growing, so it cannot pass 655359 and overflow. The
    // scan still goes on, because a later bad character takes precedence: "99999x" reports an
    // invalid digit, not a size error.
    if (!too_large) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) too_large = true;
    }
  }
  if (too_large) return Error{"number too large to fit in target type"};
  return static_cast<std::uint16_t>(value);
}

Result<QuicTarget> parse_quic_url(std::string_view url) {
  if (url.substr(0, kScheme.size()) != kScheme) {
    return Error{"QUIC URL must start with quic://"};
  }
  const std::string_view rest = url.substr(kScheme.size());
  if (auto literal = read_socket_address(rest)) return std::move(*literal);

  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) {
    return Error{"QUIC URL must include port: " + std::string(rest)};
  }
  const std::string_view port_text = rest.substr(colon + 1);
  auto port = parse_quic_port(port_text);
  if (!port) {
    return Error{"Invalid port '" + std::string(port_text) + "': " + port.error()};
  }
  QuicTarget target;
  target.host = std::string(rest.substr(0, colon));
  target.port = *port;
  target.server_name = target.host;
  return target;
}

std::string quic_auth_line(const std::optional<std::string>& api_key) {
  // A key that is not UTF-8 must not stop the line from being written: its bad bytes
  // become U+FFFD instead of an exception.
  const nlohmann::json key = api_key.value_or(std::string());
  // dump() adds the quotes and escapes quotes and line breaks inside the key, so the only raw
  // newline is the one ending the line. A missing key is sent as an empty string.
  return R"({"action":"auth","api_key":)" +
         key.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}\n";
}

bool quic_auth_accepted(std::string_view reply) {
  return reply.find("\"ok\"") != std::string_view::npos;
}

Result<std::optional<std::string>> take_reply_line(std::string& buffer) {
  // One byte beyond the limit is searched, so a line of exactly kQuicMaxReplyLine bytes still
  // finds its newline. An empty optional means more bytes are needed, and the buffer is left
  // untouched.
  const std::size_t window = std::min(buffer.size(), kQuicMaxReplyLine + 1);
  const auto newline = std::string_view(buffer).substr(0, window).find('\n');
  if (newline == std::string_view::npos) {
    if (buffer.size() > kQuicMaxReplyLine) return Error{"Response too large"};
    return std::optional<std::string>();
  }
  std::string line = buffer.substr(0, newline);
  // Removed before the UTF-8 check, so a bad line is used up too; bytes after the newline stay for
  // the next call.
  buffer.erase(0, newline + 1);
  if (auto bad = utf8_error(line)) return Error{"Response is not valid UTF-8: " + *bad};
  return std::optional<std::string>(std::move(line));
}

std::uint32_t read_u32_be(const void* four_bytes) {
  const auto* p = static_cast<const unsigned char*>(four_bytes);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Zero only when the reader is done, since take() finishes an empty message as soon as its prefix
// is complete. Callers can therefore wait for exactly this many bytes.
std::size_t QuicMessageReader::wanted() const {
  if (done_) return 0;
  if (prefix_have_ < kQuicLengthBytes) return kQuicLengthBytes - prefix_have_;
  return length_ - payload_.size();
}

// Used bytes are removed from the caller's view and any surplus stays in it, which is how
// take_arrived knows how much to consume. With pieces 00 00, then 00 03 61 62, then 63, the
// results are more, more, and message with "abc".
QuicMessageReader::Step QuicMessageReader::take(std::string_view& bytes) {
  if (done_) return Step::more;  // not reached by callers that stop at a result
  if (prefix_have_ < kQuicLengthBytes) {
    const std::size_t n = std::min(bytes.size(), kQuicLengthBytes - prefix_have_);
    std::copy_n(bytes.data(), n, prefix_ + prefix_have_);
    prefix_have_ += n;
    bytes.remove_prefix(n);
    if (prefix_have_ < kQuicLengthBytes) return Step::more;
    length_ = read_u32_be(prefix_);
    if (length_ > kQuicMaxMessageBytes) {
      done_ = true;
      return Step::too_large;
    }
    // No room taken ahead: a stream may announce a large message and never send it.
  }
  const std::size_t n = std::min<std::size_t>(bytes.size(), length_ - payload_.size());
  payload_.append(bytes.data(), n);
  bytes.remove_prefix(n);
  if (payload_.size() < length_) return Step::more;
  return finish();
}

QuicMessageReader::Step QuicMessageReader::take(std::string&& bytes) {
  // A payload arriving whole in one string is moved, not copied. Otherwise the view is local and
  // surplus bytes are lost, so pass no more than wanted().
  if (!done_ && prefix_have_ == kQuicLengthBytes && payload_.empty() && bytes.size() == length_) {
    payload_ = std::move(bytes);
    return finish();
  }
  std::string_view view(bytes);
  return take(view);
}

QuicMessageReader::Step QuicMessageReader::finish() {
  // Checked only at the end because a UTF-8 character may be split between two pieces.
  done_ = true;
  if (auto bad = utf8_error(payload_)) {
    error_ = std::move(*bad);
    return Step::invalid_utf8;
  }
  return Step::message;
}

std::string frame_quic_message(std::string_view payload) {
  // The size must fit in 32 bits, and a QuicMessageReader refuses anything above
  // kQuicMaxMessageBytes. A payload of 258 bytes starts with 00 00 01 02.
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out;
  out.reserve(kQuicLengthBytes + payload.size());
  out.push_back(static_cast<char>((n >> 24) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
  out.append(payload);
  return out;
}

namespace {

// The size of the long-header Handshake packet at the front of `data`, or 0 when the
// front is anything else or runs past the end.
std::size_t handshake_packet_size(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kV1 = 0x00000001;
  constexpr std::uint32_t kV2 = 0x6b3343cf;
  if (size < 7 || (data[0] & 0xc0) != 0xc0) return 0;  // long header, fixed bit
  const std::uint32_t version = read_u32_be(data + 1);
  const unsigned type = (data[0] >> 4) & 0x3;
  // The two versions number their packet types differently: Handshake is 2 in the first and 3 in
  // the second.
  if (!((version == kV1 && type == 2) || (version == kV2 && type == 3))) return 0;
  std::size_t at = 5;
  for (int cid = 0; cid < 2; ++cid) {  // destination, then source connection ID
    if (at >= size) return 0;
    // This may step past the end; the checks at the top of the loop and after it catch that before
    // the next read.
    at += 1 + data[at];
  }
  if (at >= size) return 0;
  // The top two bits give the width of the length field, 1, 2, 4 or 8 bytes: 40 19 is two bytes
  // with the value 25.
  const std::size_t varint_bytes = std::size_t{1} << (data[at] >> 6);
  if (at + varint_bytes > size) return 0;
  std::uint64_t length = data[at] & 0x3f;
  for (std::size_t i = 1; i < varint_bytes; ++i) length = (length << 8) | data[at + i];
  at += varint_bytes;
  // Compared by subtraction, as adding a huge length to the offset could wrap.
  if (length > size - at) return 0;
  return at + static_cast<std::size_t>(length);
}

}  // namespace

// The sizes add up to the whole input: Handshake packets of 300 and 200 bytes before 700 other
// bytes give 300, 200, 700. Whatever follows the first non-Handshake packet stays in one part, and
// empty input gives no parts.
std::vector<std::size_t> split_leading_handshake_packets(const std::uint8_t* data,
                                                         std::size_t size) {
  std::vector<std::size_t> parts;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t n = handshake_packet_size(data + at, size - at);
    parts.push_back(n != 0 ? n : size - at);
    if (n == 0) break;
    at += n;
  }
  return parts;
}

}  // namespace ostrane_core
