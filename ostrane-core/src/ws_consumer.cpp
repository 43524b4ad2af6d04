// GCC 12 reports moving an AlertEvent variant into or out of a channel as a possibly
// uninitialised read (a known false positive for std::variant under optimisation).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "ostrane_core/ws_consumer.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/logger.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "ostrane_core/alert_reader.hpp"
#include "ostrane_core/consumer_loop.hpp"
#include "ostrane_core/log.hpp"
#include "ostrane_core/name_lookup.hpp"
#include "ostrane_core/server_message.hpp"
#include "ostrane_core/tls_client.hpp"
#include "ostrane_core/url.hpp"

namespace ostrane_core {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;
using namespace boost::asio::experimental::awaitable_operators;

struct WebSocketConsumer::State {
  std::string url;
  std::string logged_url;
  AlertEventSender events;
  std::shared_ptr<ShutdownSignal> shutdown;
  WsConsumerOptions options;
  std::shared_ptr<spdlog::logger> log;
};

namespace {

using State = WebSocketConsumer::State;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// How long a closing handshake at shutdown may take before the connection is dropped.
constexpr std::chrono::seconds kCloseGrace{2};

std::string describe(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// Waits until cancelled (and then simply returns): lets a sibling in an `||` race decide
// the outcome.
asio::awaitable<void> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  co_await timer.async_wait(kTuple);
}

asio::awaitable<void> send_event(State& st, AlertEvent& event) {
  co_await send_alert_event(*st.events, event);
}

// Built outside any coroutine (see send_alert_event): the row is moved out of the
// parsed message here.
AlertEvent event_from(ServerMessage& message) {
  if (auto* alert = std::get_if<ServerMessage::Alert>(&message.value))
    return AlertEvent{AlertEvent::Alert{std::move(alert->row), std::chrono::system_clock::now()}};
  if (auto* news = std::get_if<ServerMessage::NewsContext>(&message.value))
    return AlertEvent{AlertEvent::NewsContext{std::move(news->record)}};
  if (std::get<ServerMessage::Status>(message.value).connected)
    return AlertEvent{AlertEvent::Connected{}};
  return AlertEvent{AlertEvent::Disconnected{kServerReportedDown}};
}

template <class Ws>
constexpr bool kSecure = !std::is_same_v<typename Ws::next_layer_type, beast::tcp_stream>;

// Name lookup, TCP connect, TLS and the WebSocket opening handshake.
template <class Ws>
asio::awaitable<Status> open(Ws& ws, const WsEndpoint& ep, websocket::response_type& res,
                             std::chrono::milliseconds bound) {
  // The connect bound around this call ends a lookup that hangs; `bound` is only a
  // backstop.
  auto [resolve_ec, endpoints] = co_await lookup<tcp>(ep.host, ep.port, bound);
  if (resolve_ec) co_return Error{"Failed to resolve " + ep.host + ": " + resolve_ec.message()};

  auto [connect_ec, endpoint] =
      co_await beast::get_lowest_layer(ws).async_connect(endpoints, kTuple);
  if (connect_ec) {
    co_return Error{"Failed to connect to " + ep.host_header + ": " + connect_ec.message()};
  }

  if constexpr (kSecure<Ws>) {
    auto& tls = ws.next_layer();
    if (auto ready = prepare_tls_client(tls, ep.host); !ready) co_return Error{ready.error()};
    auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, kTuple);
    if (tls_ec) co_return Error{"TLS handshake failed: " + tls_ec.message()};
  }

  // The opening handshake carries only the standard upgrade headers.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
  auto [ws_ec] = co_await ws.async_handshake(res, ep.host_header, ep.target, kTuple);
  if (ws_ec) {
    if (res.result_int() != 0 && res.result() != beast::http::status::switching_protocols) {
      co_return Error{"WebSocket handshake failed: HTTP " + std::to_string(res.result_int()) + " " +
                      std::string(beast::http::obsolete_reason(res.result()))};
    }
    co_return Error{"WebSocket handshake failed: " + ws_ec.message()};
  }
  co_return ok_status();
}

std::string describe_close(const websocket::close_reason& cr) {
  if (cr.code == websocket::close_code::none) return "no close code or reason given";
  std::string text = "code " + std::to_string(cr.code);
  if (!cr.reason.empty())
    text += ", reason \"" + std::string(cr.reason.data(), cr.reason.size()) + "\"";
  return text;
}

enum class TextOutcome { skipped, ping, sending };

// Parsing, the event and its hand-over, without waiting. Only a send that has to wait
// for room makes `done`, which then reports it: a channel per message would take the
// io_context-wide lock on every alert.
// `text` is followed by kJsonPadding initialised bytes.
TextOutcome deliver_text(State& st, std::string_view text, const asio::any_io_executor& ex,
                         std::shared_ptr<detail::SendDone>& done) {
  if (st.options.recorder) st.options.recorder->record(RecordedFeed::alerts, text);
  auto parsed = parse_server_message_padded(text);
  if (!parsed) {
    st.log->warn("Failed to parse WebSocket message: {} - {}", parsed.error(), text);
    return TextOutcome::skipped;
  }
  auto& value = parsed->value;
  if (std::holds_alternative<ServerMessage::Ping>(value)) return TextOutcome::ping;
  if (auto* news = std::get_if<ServerMessage::NewsContext>(&value))
    st.log->debug("Received NewsContext for {}", news->record.symbol);
  if (auto* status = std::get_if<ServerMessage::Status>(&value))
    st.log->debug("Received status: connected={}", status->connected);
  AlertEvent event = event_from(*parsed);
  auto& channel = *st.events;
  if (channel.try_send(error_code{}, std::move(event)) || !channel.is_open())
    return TextOutcome::skipped;
  done = std::make_shared<detail::SendDone>(ex, 1);
  detail::start_send(channel, event, done);
  return TextOutcome::sending;
}

template <class Ws>
asio::awaitable<void> handle_text(State& st, Ws& ws, std::string_view text) {
  const auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<detail::SendDone> done;
  switch (deliver_text(st, text, ex, done)) {
    case TextOutcome::skipped:
      co_return;
    case TextOutcome::sending:
      // Awaiting room in the channel also stops reading the socket.
      co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
      co_return;
    case TextOutcome::ping:
      st.log->info("Received app-level ping, sending text pong");
      ws.text(true);
      co_await ws.async_write(asio::buffer(kPongText.data(), kPongText.size()), kTuple);
      co_return;
  }
}

// Reads until the connection fails. Once the shutdown signal is seen it stops touching
// the stream and leaves the ending to close_on_shutdown.
template <class Ws>
asio::awaitable<Status> message_loop(State& st, Ws& ws, const bool& closing) {
  AlertEvent connected{AlertEvent::Connected{}};
  co_await send_event(st, connected);
  beast::flat_buffer buffer;
  for (;;) {
    buffer.consume(buffer.size());
    auto [ec, size] = co_await ws.async_read(buffer, kTuple);
    if (closing || st.shutdown->is_set()) {
      co_await wait_forever();
      co_return Error{"shutting down"};  // the closing side of the race decides
    }
    if (ec == websocket::error::closed) {
      st.log->info("Alert WS: received Close frame from server: {}", describe_close(ws.reason()));
      co_return Error{"Connection closed by server"};
    }
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      co_return Error{"WebSocket stream ended"};
    }
    if (ec) co_return Error{"WebSocket receive error: " + ec.message()};
    if (!ws.got_text()) {
      st.log->debug("Received binary message (ignored)");
      continue;
    }
    // The reader reads the message where it lies, with spare room of the buffer behind
    // it as padding (spaces) instead of a padded copy per message.
    const auto pad = buffer.prepare(kJsonPadding);
    std::memset(pad.data(), ' ', pad.size());
    const auto data = buffer.cdata();
    co_await handle_text(st, ws,
                         std::string_view(static_cast<const char*>(data.data()), data.size()));
  }
}

template <class Ws>
asio::awaitable<void> close_frame(Ws& ws) {
  co_await ws.async_close(websocket::close_reason{}, kTuple);
}

// Sends the closing frame (no code, no reason) when the shutdown signal turns true; the
// closing handshake gets a short grace period, a failure is ignored.
template <class Ws>
asio::awaitable<void> close_on_shutdown(State& st, Ws& ws, bool& closing) {
  co_await st.shutdown->wait();
  // The wait also ends, quietly, when the session ended first and this side lost the race.
  if (!st.shutdown->is_set()) co_return;
  closing = true;
  st.log->info("Shutdown signal received, closing WebSocket");
  co_await (close_frame(ws) || sleep_for(kCloseGrace));
}

template <class Ws>
asio::awaitable<Status> session(State& st, Ws& ws, const WsEndpoint& ep) {
  websocket::response_type res;
  auto opened = co_await (open(ws, ep, res, 2 * st.options.connect_timeout) ||
                          sleep_for(st.options.connect_timeout) || st.shutdown->wait());
  if (opened.index() == 1) {
    co_return Error{"Timed out connecting to WebSocket after " +
                    describe(st.options.connect_timeout)};
  }
  if (opened.index() == 2) co_return ok_status();
  if (Status& status = std::get<0>(opened); !status) co_return std::move(status);

  const bool keepalive =
      configure_feed_socket(beast::get_lowest_layer(ws).socket().native_handle());
  st.log->info("WebSocket connected (status: {} {}, TCP keepalive: {})", res.result_int(),
               std::string_view(beast::http::obsolete_reason(res.result())),
               keepalive ? "enabled" : "unavailable");

  // Beast answers ping frames itself, with a pong carrying the same payload.
  ws.control_callback([log = st.log](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) {
      log->info("Received WS ping, sending WS pong");
    } else if (kind == websocket::frame_type::pong) {
      log->debug("Received WebSocket pong");
    }
  });

  bool closing = false;
  auto ended = co_await (message_loop(st, ws, closing) || close_on_shutdown(st, ws, closing));
  if (ended.index() == 0) co_return std::move(std::get<0>(ended));
  co_return ok_status();
}

asio::awaitable<Status> consume_once(State& st) {
  st.log->info("Connecting to WebSocket: {}", st.logged_url);
  auto ep = parse_ws_url(st.url);
  if (!ep) co_return Error{ep.error()};
  auto ex = co_await asio::this_coro::executor;
  if (ep->secure) {
    if (!st.options.tls) {
      auto made = system_tls_client_context();
      if (!made) co_return Error{made.error()};
      st.options.tls = *made;
    }
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ex, *st.options.tls);
    co_return co_await session(st, ws, *ep);
  }
  websocket::stream<beast::tcp_stream> ws(ex);
  co_return co_await session(st, ws, *ep);
}

// The retry loop and the guard take the state by handle.
asio::awaitable<Status> consume_once_of(std::shared_ptr<State> st) {
  return consume_once(*st);
}

asio::awaitable<Status> run_loop(std::shared_ptr<State> st) {
  return retry_until_shutdown(std::move(st), consume_once_of,
                              {"Shutdown requested, stopping WebSocket consumer", "WebSocket error",
                               "Reconnecting to WebSocket..."});
}

}  // namespace

WebSocketConsumer::WebSocketConsumer(std::string url, AlertEventSender events,
                                     std::shared_ptr<ShutdownSignal> shutdown,
                                     WsConsumerOptions options)
    : state_(std::make_shared<State>()) {
  state_->logged_url = redact_api_key(url);
  state_->url = std::move(url);
  state_->events = std::move(events);
  state_->shutdown = std::move(shutdown);
  state_->options = std::move(options);
  state_->log = logger("ostrane_core::ws_consumer");
}

asio::awaitable<Status> WebSocketConsumer::run() {
  return run_guarded(state_, run_loop, "WebSocket consumer stopped: ");
}

asio::awaitable<Status> WebSocketConsumer::connect_and_consume() {
  return run_guarded(state_, consume_once_of, "WebSocket consumer stopped: ");
}

bool configure_feed_socket(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // best effort
  const int idle = 30;
  const int interval = 10;
  return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0;
}

}  // namespace ostrane_core
