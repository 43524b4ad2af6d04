// The QUIC connection driver on its own against the double: many server streams on
// one connection, and the heap the protocol library holds for them.

#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "ostrane_core/quic_connection.hpp"
#include "ostrane_core/quic_framing.hpp"
#include "support/quic_test_server.hpp"

namespace {

using namespace ostrane_core;
namespace asio = boost::asio;

struct Heap {
  QuicConnection::Stats after_warm_up;
  QuicConnection::Stats at_end;
  std::string error;
};

// Reads `total` messages; notes the connection's figures after `warm_up` of them.
asio::awaitable<std::optional<Heap>> read_messages(int port, std::promise<void>& authenticated,
                                                   int warm_up, int total) {
  Heap heap;
  QuicTransportConfig config;
  config.ca_file = ostrane_test::quic_test_ca();
  auto created = QuicConnection::create(co_await asio::this_coro::executor,
                                        asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                                static_cast<unsigned short>(port)),
                                        "127.0.0.1", config);
  if (!created) co_return Heap{{}, {}, created.error()};
  auto conn = std::move(*created);
  if (auto hs = co_await conn->handshake(); !hs) co_return Heap{{}, {}, hs.error()};
  auto control = conn->open_bidi_stream();
  (void)conn->write(*control, quic_auth_line(std::nullopt));
  auto reply = co_await conn->read_line(*control);
  if (!reply) co_return Heap{{}, {}, reply.error()};
  authenticated.set_value();
  for (int i = 0; i < total; ++i) {
    auto stream = co_await conn->accept_uni_stream();
    if (!stream) co_return Heap{{}, {}, stream.error()};
    auto prefix = co_await conn->read_exact(*stream, 4);
    if (prefix) (void)co_await conn->read_exact(*stream, read_u32_be(prefix->data()));
    conn->finish_uni_stream(*stream);
    if (i + 1 == warm_up) heap.after_warm_up = conn->stats();
  }
  heap.at_end = conn->stats();
  conn->close(0, "done");
  co_return heap;
}

// Our side forgets every finished stream. ngtcp2 0.12.1 itself keeps a record of about
// 200 bytes per server-opened stream until the connection ends (it never closes such
// streams; fixed in 0.13.1, and no call of 0.12.1 retires one): the bound below lets
// that known cost pass and catches anything more.
TEST(QuicConnection, FinishedStreamsLeaveNothingBehind) {
  ostrane_test::QuicTestServer server;
  ASSERT_TRUE(server.ok());
  asio::io_context ioc;
  std::promise<void> authenticated;
  auto ready = authenticated.get_future();
  constexpr int kWarmUp = 500;
  constexpr int kTotal = 3000;
  auto done = asio::co_spawn(asio::make_strand(ioc),
                             read_messages(server.quic_port(), authenticated, kWarmUp, kTotal),
                             asio::use_future);
  std::thread runner([&] { ioc.run(); });
  ASSERT_EQ(ready.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  server.control("POST", "/_control/quic/send", {{"json", {{"type", "Ping"}}}, {"repeat", kTotal}});
  ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  runner.join();
  auto heap = done.get();
  ASSERT_TRUE(heap.has_value());
  ASSERT_TRUE(heap->error.empty()) << heap->error;

  EXPECT_EQ(heap->at_end.tracked_streams, 0u);
  EXPECT_EQ(heap->at_end.uni_streams_finished, static_cast<std::uint64_t>(kTotal));
  const double per_stream =
      (static_cast<double>(heap->at_end.library_bytes) - heap->after_warm_up.library_bytes) /
      (kTotal - kWarmUp);
  std::printf("protocol library heap: %zu bytes after %d streams, %zu after %d (%.1f B/stream)\n",
              heap->after_warm_up.library_bytes, kWarmUp, heap->at_end.library_bytes, kTotal,
              per_stream);
  EXPECT_LT(per_stream, 320.0);
}

}  // namespace
