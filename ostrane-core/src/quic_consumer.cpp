#include "ostrane_core/quic_consumer.hpp"

#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <spdlog/logger.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "ostrane_core/log.hpp"
#include "ostrane_core/quic_connection.hpp"
#include "ostrane_core/quic_framing.hpp"
#include "ostrane_core/server_message.hpp"

namespace ostrane_core {

using udp = boost::asio::ip::udp;
using boost::system::error_code;
using namespace boost::asio::experimental::awaitable_operators;

struct QuicConsumer::State {
  std::string url;
  std::optional<std::string> api_key;
  AlertEventSender events;
  std::shared_ptr<ShutdownSignal> shutdown;
  QuicConsumerOptions options;
  std::shared_ptr<spdlog::logger> log;
};

namespace {

using State = QuicConsumer::State;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(kTuple);
}

// Awaits room in the channel; a closed channel drops the event. The event is a named
// object of the caller: g++ 12 may destroy a temporary that sits in a co_await
// expression twice.
asio::awaitable<void> send_event(State& st, AlertEvent& event) {
  co_await send_alert_event(*st.events, event);
}

std::string endpoint_text(const udp::endpoint& ep) {
  std::ostringstream out;
  out << ep;
  return out.str();
}

// The address to connect to: the literal of the URL, or the first answer of the
// system resolver.
asio::awaitable<Result<udp::endpoint>> resolve(const QuicTarget& target) {
  if (target.address) co_return udp::endpoint(*target.address, target.port);
  udp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] =
      co_await resolver.async_resolve(target.host, std::to_string(target.port), kTuple);
  if (ec) co_return Error{"DNS resolution failed for '" + target.host + "': " + ec.message()};
  if (results.empty()) co_return Error{"No addresses found for '" + target.host + "'"};
  co_return results.begin()->endpoint();
}

// One message stream: the length, the payload, the message. Every way out leaves the
// stream to the caller, who finishes it.
asio::awaitable<void> handle_stream(State& st, QuicConnection& conn, std::int64_t control,
                                    std::int64_t stream) {
  auto prefix = co_await conn.read_exact(stream, kQuicLengthBytes);
  if (!prefix) co_return;  // a stream that ends early is dropped without a word
  const std::uint32_t length = read_u32_be(prefix->data());
  if (length > kQuicMaxMessageBytes) {
    st.log->warn("QUIC alert: payload too large: {} bytes", length);
    co_return;
  }
  auto payload = co_await conn.read_exact(stream, length);
  if (!payload) co_return;
  if (auto bad = utf8_error(*payload)) {
    st.log->debug("QUIC alert: invalid UTF-8: {}", *bad);
    co_return;
  }
  auto parsed = parse_server_message(*payload);
  if (!parsed) {
    st.log->warn("QUIC alert: failed to parse message: {} - {}", parsed.error(), *payload);
    co_return;
  }
  auto& value = parsed->value;
  if (auto* alert = std::get_if<ServerMessage::Alert>(&value)) {
    AlertEvent event{AlertEvent::Alert{std::move(alert->row)}};
    co_await send_event(st, event);
  } else if (auto* news = std::get_if<ServerMessage::NewsContext>(&value)) {
    st.log->debug("QUIC alert: received NewsContext for {}", news->record.symbol);
    AlertEvent event{AlertEvent::NewsContext{std::move(news->record)}};
    co_await send_event(st, event);
  } else if (auto* status = std::get_if<ServerMessage::Status>(&value)) {
    st.log->debug("QUIC alert: status connected={}", status->connected);
    if (status->connected) {
      AlertEvent event{AlertEvent::Connected{}};
      co_await send_event(st, event);
    } else {
      AlertEvent event{AlertEvent::Disconnected{}};
      co_await send_event(st, event);
    }
  } else {
    (void)conn.write(control, kQuicPongLine);  // a failed write is of no consequence
  }
}

asio::awaitable<Status> close_for_shutdown(State& st, QuicConnection& conn) {
  st.log->info("QUIC alerts: shutdown signal");
  conn.close(0, "shutdown");
  co_return ok_status();
}

asio::awaitable<Status> receive_loop(State& st, QuicConnection& conn, std::int64_t control) {
  for (;;) {
    if (st.shutdown->is_set()) co_return co_await close_for_shutdown(st, conn);
    auto next = co_await (conn.accept_uni_stream() || st.shutdown->wait());
    if (next.index() == 1) co_return co_await close_for_shutdown(st, conn);
    auto& stream = std::get<0>(next);
    if (!stream) {
      st.log->error("QUIC alert: uni stream accept error: {}", stream.error());
      co_return Error{"QUIC uni stream error: " + stream.error()};
    }
    // The stream's reads are awaited here, so messages are handled strictly in order;
    // only the shutdown signal may cut one short.
    auto handled = co_await (handle_stream(st, conn, control, *stream) || st.shutdown->wait());
    conn.finish_uni_stream(*stream);
    if (handled.index() == 1) co_return co_await close_for_shutdown(st, conn);
  }
}

asio::awaitable<Status> consume_once(State& st) {
  auto target = parse_quic_url(st.url);
  if (!target) co_return Error{target.error()};
  auto remote = co_await resolve(*target);
  if (!remote) co_return Error{remote.error()};

  QuicTransportConfig config;
  config.ca_file = st.options.ca_file;
  auto created = QuicConnection::create(co_await asio::this_coro::executor, *remote,
                                        target->server_name, config);
  if (!created) co_return Error{created.error()};
  std::shared_ptr<QuicConnection> conn = std::move(*created);

  auto handshake = co_await (conn->handshake() || st.shutdown->wait());
  if (handshake.index() == 1) co_return ok_status();
  if (Status& done = std::get<0>(handshake); !done) co_return std::move(done);
  st.log->info("QUIC alerts: connected to {}", endpoint_text(conn->remote_endpoint()));

  auto control = conn->open_bidi_stream();
  if (!control) co_return Error{control.error()};
  if (auto sent = conn->write(*control, quic_auth_line(st.api_key)); !sent) {
    co_return Error{sent.error()};
  }
  auto reply = co_await (conn->read_line(*control) || st.shutdown->wait());
  if (reply.index() == 1) co_return co_await close_for_shutdown(st, *conn);
  auto& line = std::get<0>(reply);
  if (!line) co_return Error{line.error()};
  if (!quic_auth_accepted(*line)) co_return Error{"QUIC auth failed: " + *line};
  st.log->info("QUIC alerts: authenticated");
  AlertEvent event{AlertEvent::Connected{}};
  co_await send_event(st, event);

  co_return co_await receive_loop(st, *conn, *control);
}

asio::awaitable<Status> run_loop(State& st) {
  for (;;) {
    if (st.shutdown->is_set()) {
      st.log->info("Shutdown requested, stopping QUIC alert consumer");
      co_return ok_status();
    }
    Status result = co_await consume_once(st);
    if (result) co_return ok_status();

    st.log->error("QUIC alert error: {}", result.error());
    AlertEvent disconnected{AlertEvent::Disconnected{}};
    co_await (send_event(st, disconnected) || st.shutdown->wait());
    auto waited = co_await (sleep_for(st.options.retry_delay) || st.shutdown->wait());
    if (waited.index() == 1) co_return ok_status();
    st.log->info("Reconnecting to QUIC alerts...");
  }
}

template <class Body>
asio::awaitable<std::optional<Status>> boxed(State& st, Body body) {
  co_return co_await body(st);  // co_spawn needs a default-constructible result
}

// Runs `body` on a strand of its own: the connection's datagram and timer loops and the
// `||` races share it, while the caller's executor may be a multi-threaded pool. No
// exception leaves: a failure is a value.
template <class Body>
asio::awaitable<Status> guarded(std::shared_ptr<State> st, Body body) {
  try {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto result = co_await asio::co_spawn(strand, boxed(*st, body), asio::use_awaitable);
    co_return std::move(*result);
  } catch (const std::exception& e) {
    co_return Error{std::string("QUIC consumer stopped: ") + e.what()};
  }
}

}  // namespace

QuicConsumer::QuicConsumer(std::string quic_url, std::optional<std::string> api_key,
                           AlertEventSender events, std::shared_ptr<ShutdownSignal> shutdown,
                           QuicConsumerOptions options)
    : state_(std::make_shared<State>()) {
  state_->url = std::move(quic_url);
  state_->api_key = std::move(api_key);
  state_->events = std::move(events);
  state_->shutdown = std::move(shutdown);
  state_->options = std::move(options);
  state_->log = logger("ostrane_core::quic_consumer");
}

asio::awaitable<Status> QuicConsumer::run() {
  return guarded(state_, run_loop);
}

asio::awaitable<Status> QuicConsumer::connect_and_consume() {
  return guarded(state_, consume_once);
}

}  // namespace ostrane_core
