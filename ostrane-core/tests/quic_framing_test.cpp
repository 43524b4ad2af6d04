// The QUIC alert feed's byte-level rules, with bytes alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ostrane_core/quic_framing.hpp"

namespace {

using namespace ostrane_core;

// One URL and what parsing it must give. Fault rows fill in just the first two members; the rest
// keep their defaults and go unchecked.
struct UrlCase {
  std::string url;
  std::string error;  // empty: accepted
  std::string host;
  int port = 0;
  std::string server_name;
  bool literal = false;
};

// The scheme is matched case-sensitively and the port is required, though a leading plus sign and
// port 0 are accepted. For a bracketed IPv6 address the host keeps its brackets while the server
// name drops them: "[::1]" against "::1".
TEST(QuicUrl, ReadsHostPortAndReportsEachFault) {
  const UrlCase cases[] = {
      {"quic://alerts.example.com:4433", "", "alerts.example.com", 4433, "alerts.example.com"},
      {"quic://127.0.0.1:4433", "", "127.0.0.1", 4433, "127.0.0.1", true},
      {"quic://[::1]:9000", "", "[::1]", 9000, "::1", true},
      {"quic://localhost:+443", "", "localhost", 443, "localhost"},
      {"quic://localhost:0", "", "localhost", 0, "localhost"},
      {"https://alerts.example.com:4433", "QUIC URL must start with quic://"},
      {"QUIC://alerts.example.com:4433", "QUIC URL must start with quic://"},
      {"quic://alerts.example.com", "QUIC URL must include port: alerts.example.com"},
      {"quic://", "QUIC URL must include port: "},
      {"quic://host:70000", "Invalid port '70000': number too large to fit in target type"},
      {"quic://host:", "Invalid port '': cannot parse integer from empty string"},
      {"quic://host:44a3", "Invalid port '44a3': invalid digit found in string"},
      {"quic://host:-1", "Invalid port '-1': invalid digit found in string"},
      {"quic://host:+", "Invalid port '+': invalid digit found in string"},
      // A bracketed address with a bad port is no literal: the port reader reports it.
      {"quic://[::1]:70000", "Invalid port '70000': number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto target = parse_quic_url(c.url);
    if (!c.error.empty()) {
      ASSERT_FALSE(target.ok());
      EXPECT_EQ(target.error(), c.error);
      // A refused URL has no target to look into, so the field checks below are skipped.
      continue;
    }
    ASSERT_TRUE(target.ok()) << target.error();
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
    EXPECT_EQ(target->server_name, c.server_name);
    // The address is set just for IP literals; "localhost" is left as a name without one.
    EXPECT_EQ(target->address.has_value(), c.literal);
  }
}

// The reply to each call is one JSON object closed by a line feed, which is what ends the line for
// the receiver.
TEST(QuicLines, AuthLineEscapesTheKeyAndSendsEmptyWhenAbsent) {
  EXPECT_EQ(quic_auth_line(std::string("k-123")), "{\"action\":\"auth\",\"api_key\":\"k-123\"}\n");
  EXPECT_EQ(quic_auth_line(std::nullopt), "{\"action\":\"auth\",\"api_key\":\"\"}\n");
  // The key's own line feed must come out as the two characters \n. Sent raw, it would end the
  // line in the middle of the key.
  EXPECT_EQ(quic_auth_line(std::string("a\"b\\c\n")),
            "{\"action\":\"auth\",\"api_key\":\"a\\\"b\\\\c\\n\"}\n");
  // A key that is not UTF-8 still gives a line (no exception).
  EXPECT_NO_THROW(quic_auth_line(std::string("\xff")));
  // The JSON text is 17 characters, so the constant holds one byte beyond it.
  EXPECT_EQ(kQuicPongLine.size(), 18u);
  EXPECT_EQ(kQuicPongLine.substr(0, 17), "{\"action\":\"pong\"}");
}

// The quotes and the lower case both count: "ok" passes as a value, as a key or as the whole
// reply, while a bare ok without quotes does not.
TEST(QuicLines, OnlyOkInQuotesAuthenticates) {
  EXPECT_TRUE(quic_auth_accepted("{\"status\":\"ok\"}"));
  EXPECT_TRUE(quic_auth_accepted("{\"ok\":true}"));
  EXPECT_TRUE(quic_auth_accepted("\"ok\""));
  EXPECT_FALSE(quic_auth_accepted("{\"status\":\"OK\"}"));
  EXPECT_FALSE(quic_auth_accepted("ok"));
  EXPECT_FALSE(quic_auth_accepted(""));
}

// There are three outcomes to tell apart: a complete line, success with no value while the line
// feed is still to come, and an error. A complete line is taken out of the caller's buffer along
// with its line feed, so what follows it stays there for the next read.
TEST(QuicReplyLine, SplitsAtTheLineFeedWithinTheLimit) {
  std::string buffer = "{\"status\":\"ok\"}\nrest";
  auto line = take_reply_line(buffer);
  ASSERT_TRUE(line.ok());
  ASSERT_TRUE(line->has_value());
  // The first star opens the result, the second the optional line inside it.
  EXPECT_EQ(**line, "{\"status\":\"ok\"}");
  EXPECT_EQ(buffer, "rest");

  std::string partial = "{\"status\"";
  auto more = take_reply_line(partial);
  ASSERT_TRUE(more.ok());
  EXPECT_FALSE(more->has_value());

  // 4096 bytes and a line feed is the longest reply; one byte more is refused even
  // before its line feed arrives.
  std::string longest(4096, 'x');
  longest += '\n';
  auto ok = take_reply_line(longest);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)->size(), 4096u);

  std::string too_long(4097, 'x');
  auto refused = take_reply_line(too_long);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Response too large");

  // 0xc3 opens a two-byte sequence, but "(" cannot continue one, so the line is refused although
  // it is complete.
  std::string bad = "\xc3(\n";
  auto not_utf8 = take_reply_line(bad);
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_NE(not_utf8.error().find("UTF-8"), std::string::npos);
}

TEST(QuicFrames, LengthPrefixIsBigEndian) {
  // The length 0x010203 (66,051 bytes) has a different value in each byte of its prefix, so any
  // swapped order would show.
  const std::string framed = frame_quic_message(std::string(0x010203, 'a'));
  EXPECT_EQ(static_cast<unsigned char>(framed[0]), 0x00);
  EXPECT_EQ(static_cast<unsigned char>(framed[1]), 0x01);
  EXPECT_EQ(static_cast<unsigned char>(framed[2]), 0x02);
  EXPECT_EQ(static_cast<unsigned char>(framed[3]), 0x03);
  EXPECT_EQ(read_u32_be(framed.data()), 0x010203u);
  const unsigned char max[4] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(read_u32_be(max), 0xffffffffu);
  EXPECT_EQ(kQuicMaxMessageBytes, 1'000'000u);
}

// Whatever the pieces a stream's bytes arrive in, the reader gives the same outcome and
// takes no byte past the message.
TEST(QuicFrames, ReaderGivesOneOutcomeForEverySplit) {
  using Step = QuicMessageReader::Step;
  // The expected end state of one stream. The payload is compared only for message and too_large.
  struct Case {
    std::string stream;
    Step step;
    std::string payload;  // the message, or the announced length for too_large
  };
  // Prefixes written by hand give their size to std::string, since a plain literal would stop at
  // the first zero byte. 0x000f4241 is 1,000,001, one over the limit, and is refused on the prefix
  // without waiting for the payload.
  const Case cases[] = {
      {frame_quic_message(R"({"type":"Ping"})") + "trailing", Step::message, R"({"type":"Ping"})"},
      {frame_quic_message(""), Step::message, ""},
      {frame_quic_message("caf\xc3\xa9"), Step::message, "caf\xc3\xa9"},
      {frame_quic_message("ab\xc3"), Step::invalid_utf8, ""},
      {std::string("\x00\x0f\x42\x41", 4) + "x", Step::too_large, "1000001"},
      {std::string("\xff\xff\xff\xff", 4), Step::too_large, "4294967295"},
      {std::string("\x00\x00\x00\x05", 4) + "abc", Step::more, ""},
      {std::string("\x00\x00", 2), Step::more, ""},
  };
  for (const auto& c : cases) {
    // Pieces of 1, 2 and 3 bytes cut the four-byte prefix itself, and pieces of 3 and 7 also
    // straddle the border between prefix and payload. The last size hands over the whole stream at
    // once.
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, c.stream.size()}) {
      SCOPED_TRACE(testing::Message() << c.payload << " in pieces of " << piece);
      QuicMessageReader reader;
      Step step = Step::more;
      std::size_t offset = 0;
      while (step == Step::more && offset < c.stream.size()) {
        std::string_view rest = std::string_view(c.stream).substr(offset, piece);
        const std::size_t before = rest.size();
        // While a message is unfinished the reader must ask for something, or a caller that reads
        // exactly wanted() bytes would make no progress.
        ASSERT_GT(reader.wanted(), 0u);
        step = reader.take(rest);
        // take() shortens the view by what it used, so the difference is the number of bytes
        // consumed.
        offset += before - rest.size();
        if (step == Step::more) {
        EXPECT_TRUE(rest.empty());
      }
      }
      EXPECT_EQ(step, c.step);
      if (step == Step::message) {
        EXPECT_EQ(reader.payload(), c.payload);
        // Bytes after the message stay unread: the first case stops at 4 + 15 = 19 of its 27
        // bytes, leaving "trailing".
        EXPECT_EQ(offset, kQuicLengthBytes + c.payload.size());
        EXPECT_EQ(reader.wanted(), 0u);
      }
      if (step == Step::too_large) {
        EXPECT_EQ(std::to_string(reader.length()), c.payload);
      }
      if (step == Step::invalid_utf8) {
        EXPECT_NE(reader.error().find("utf-8"), std::string::npos);
      }
    }
  }
  // The consumer's way: exactly wanted() bytes at a time, the payload moved in whole.
  QuicMessageReader reader;
  std::string prefix = frame_quic_message(std::string(1'000'000, 'a')).substr(0, 4);
  EXPECT_EQ(reader.take(std::move(prefix)), Step::more);
  // Once the prefix is in, the whole payload is wanted in one read. A length of exactly 1,000,000
  // is still accepted.
  EXPECT_EQ(reader.wanted(), 1'000'000u);
  EXPECT_EQ(reader.take(std::string(1'000'000, 'a')), Step::message);
  EXPECT_EQ(reader.payload().size(), 1'000'000u);
}

TEST(QuicFrames, Utf8ErrorsNameTheSequenceAndItsIndex) {
  EXPECT_EQ(utf8_error("plain ascii"), std::nullopt);
  EXPECT_EQ(utf8_error("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x88"), std::nullopt);
  EXPECT_EQ(utf8_error("ab\xff"), "invalid utf-8 sequence of 1 bytes from index 2");
  // The first two bytes are a good start of a three-byte sequence that "A" breaks off, hence 2
  // bytes. The literal is split because "A" would otherwise be read as part of the hex escape.
  EXPECT_EQ(utf8_error("\xe2\x82"
                       "A"),
            "invalid utf-8 sequence of 2 bytes from index 0");
  // The same two bytes at the end of the text count as incomplete rather than invalid, since
  // nothing contradicts them.
  EXPECT_EQ(utf8_error("x\xe2\x82"), "incomplete utf-8 byte sequence from index 1");
  EXPECT_EQ(utf8_error("\xc0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");  // overlong
  EXPECT_EQ(utf8_error("\xed\xa0\x80"),
            "invalid utf-8 sequence of 1 bytes from index 0");  // surrogate
  // This would encode a value above U+10FFFF, the last code point.
  EXPECT_EQ(utf8_error("\xf4\x90\x80\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
}

// Packets built by hand: a long header with 8-byte connection IDs and a two-byte
// Length, or a short header running to the end of its datagram.
using Bytes = std::vector<std::uint8_t>;

// The size is 25 bytes plus the payload: 1 first byte, 4 of version, 2 × 9 for the connection IDs
// and 2 of Length; an Initial has one more for its token length. claimed_extra raises the Length
// field without adding bytes, to build a packet that claims more than it holds.
Bytes long_packet(std::uint8_t first, std::uint32_t version, std::size_t payload,
                  bool initial = false, std::size_t claimed_extra = 0) {
  Bytes p{first, std::uint8_t(version >> 24), std::uint8_t(version >> 16),
          std::uint8_t(version >> 8), std::uint8_t(version)};
  for (int cid = 0; cid < 2; ++cid) {
    p.push_back(8);
    p.insert(p.end(), 8, 0xab);
  }
  if (initial) p.push_back(0);  // empty token
  const std::size_t length = payload + claimed_extra;
  // The 0x40 bits mark a two-byte variable-length integer, which leaves 14 bits for the value, so
  // the length must stay below 16,384.
  p.push_back(std::uint8_t(0x40 | (length >> 8)));
  p.push_back(std::uint8_t(length));
  p.insert(p.end(), payload, 0x11);
  return p;
}

// The size must be at least 1, as the first byte is overwritten. 0x40 has the top bit clear, which
// makes this a short header.
Bytes short_packet(std::size_t size) {
  Bytes p(size, 0x22);
  p[0] = 0x40;
  return p;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Handshake packets are split off only from the front, and everything from the first other packet
// on stays together as one part. The type bits mean different things in v1 and v2: 0xf0 is a
// Handshake in v2 but a Retry in v1, so the version has to be read too. In the case with a Length
// past the end, the packet claims 30 + 41 = 71 bytes where 70 remain, and the datagram is left
// whole.
TEST(QuicCloseDatagram, EachLeadingHandshakePacketGoesAlone) {
  const Bytes hs = long_packet(0xe0, 0x00000001, 30);  // v1 Handshake: 55 bytes
  const Bytes hs2 = long_packet(0xf0, 0x6b3343cf, 20);  // v2 Handshake: 45 bytes
  const Bytes one_rtt = short_packet(40);
  struct Case {
    const char* name;
    Bytes datagram;
    // Part sizes in order; in each case they add up to the full datagram, so no byte is dropped.
    std::vector<std::size_t> parts;
  };
  const Case cases[] = {
      {"a 1-RTT packet alone", one_rtt, {40}},
      {"Handshake then 1-RTT", hs + one_rtt, {55, 40}},
      {"a Handshake packet alone", hs, {55}},
      {"two Handshake packets then 1-RTT", hs + hs + one_rtt, {55, 55, 40}},
      {"a v2 Handshake then 1-RTT", hs2 + one_rtt, {45, 40}},
      {"an Initial in front keeps its padding", long_packet(0xc0, 1, 30, true) + hs + one_rtt,
       {56 + 55 + 40}},
      {"the v1 Retry type is not a Handshake", long_packet(0xf0, 1, 30) + one_rtt, {95}},
      {"the v2 Initial type is not a Handshake", long_packet(0xd0, 0x6b3343cf, 30) + one_rtt, {95}},
      {"a Length past the end", long_packet(0xe0, 1, 30, false, 41) + one_rtt, {95}},
      {"Handshake then a truncated header", hs + Bytes{0xe0, 0, 0, 0, 1, 8}, {55, 6}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_leading_handshake_packets(c.datagram.data(), c.datagram.size()), c.parts)
        << c.name;
  }
}

}  // namespace
