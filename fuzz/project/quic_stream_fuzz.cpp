// The QUIC feed's bytes: the control stream's reply line and the length-prefixed message
// streams, each taken in pieces of sizes the input chooses. Whatever the split, the
// outcome must be the one the whole stream gives; a message that arrives whole is then
// read as the consumer reads it.
//
// Input: one byte picking the piece sizes' seed, then the stream's bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_common.hpp"
#include "ostrane_core/quic_framing.hpp"
#include "ostrane_core/server_message.hpp"
#include "ostrane_core/utf8.hpp"

using namespace ostrane_core;
using ostrane_fuzz::fail;

namespace {

constexpr const char* kName = "quic_stream_fuzz";

// Piece sizes from a small generator, 1 to 64 bytes, sometimes the whole rest.
struct Pieces {
  std::uint32_t state;
  std::size_t next(std::size_t rest) {
    state = state * 1103515245u + 12345u;
    const std::uint32_t r = state >> 16;
    if (r % 8 == 0) return rest;
    return 1 + r % 64;
  }
};

struct Outcome {
  QuicMessageReader::Step step = QuicMessageReader::Step::more;
  std::string payload;
  std::uint32_t length = 0;
  std::size_t consumed = 0;
};

Outcome read_message(std::string_view stream, Pieces* pieces) {
  QuicMessageReader reader;
  Outcome out;
  while (out.step == QuicMessageReader::Step::more && out.consumed < stream.size()) {
    if (reader.wanted() == 0) fail(kName, "reader wants nothing before a result");
    const std::size_t rest = stream.size() - out.consumed;
    std::string_view piece = stream.substr(out.consumed, pieces ? pieces->next(rest) : rest);
    const std::size_t before = piece.size();
    out.step = reader.take(piece);
    out.consumed += before - piece.size();
    if (out.step == QuicMessageReader::Step::more && !piece.empty())
      fail(kName, "bytes left over while more are wanted");
  }
  out.payload = reader.payload();
  out.length = reader.length();
  if (out.step == QuicMessageReader::Step::message) {
    if (out.consumed != kQuicLengthBytes + out.payload.size())
      fail(kName, "a message took bytes past its end");
    if (out.payload.size() > kQuicMaxMessageBytes) fail(kName, "a message over the limit");
    if (!is_valid_utf8(out.payload)) fail(kName, "a message that is not UTF-8");
  }
  if (out.step == QuicMessageReader::Step::too_large && out.length <= kQuicMaxMessageBytes)
    fail(kName, "refused a length within the limit");
  return out;
}

// The reply line, fed in pieces as the stream delivers them.
void check_reply_line(std::string_view stream, Pieces pieces) {
  std::string whole(stream);
  auto expected = take_reply_line(whole);

  std::string buffer;
  std::size_t offset = 0;
  Result<std::optional<std::string>> got = std::optional<std::string>();
  while (got.ok() && !*got && offset < stream.size()) {
    const std::size_t n = pieces.next(stream.size() - offset);
    buffer.append(stream.substr(offset, n));
    offset += std::min(n, stream.size() - offset);
    got = take_reply_line(buffer);
  }
  if (got.ok() != expected.ok()) fail(kName, "reply line: split changes the outcome");
  if (got.ok() && *got != *expected) fail(kName, "reply line: split changes the line");
  if (got.ok() && *got) {
    if ((*got)->size() > kQuicMaxReplyLine) fail(kName, "reply line over the limit");
    if ((*got)->find('\n') != std::string::npos) fail(kName, "reply line holds a line feed");
    (void)quic_auth_accepted(**got);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Pieces pieces{data[0] * 2654435761u};
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Outcome whole = read_message(stream, nullptr);
  const Outcome split = read_message(stream, &pieces);
  if (whole.step != split.step || whole.payload != split.payload ||
      whole.consumed != split.consumed)
    fail(kName, "message stream: split changes the outcome");
  if (whole.step == QuicMessageReader::Step::message) {
    if (frame_quic_message(whole.payload) != stream.substr(0, whole.consumed))
      fail(kName, "framing does not give the bytes back");
    (void)parse_server_message(whole.payload);
  }

  check_reply_line(stream, pieces);
  if (stream.size() < 128) {
    (void)parse_quic_url(stream);
    (void)parse_quic_port(stream);
  }
  return 0;
}
