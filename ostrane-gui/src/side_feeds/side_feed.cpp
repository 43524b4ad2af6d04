// The side-feed consumer. The heavy Beast WebSocket templates (over TCP and over TLS)
// live in this one file.
//
// Shape of one run: a main loop (check shutdown, connect, session, delay) on a strand of
// its own. While connected, a reader coroutine owns the stream's reads and hands every
// frame over a one-slot channel, so the main loop can wait for the first of shutdown,
// reconfiguration and frame without ever cancelling a read half-way.

#include "side_feeds/side_feed.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <spdlog/logger.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "ostrane_core/log.hpp"
#include "ostrane_core/name_lookup.hpp"
#include "ostrane_core/tls_client.hpp"
#include "ostrane_core/url.hpp"
#include "shared/http_status.hpp"
#include "settings/endpoints.hpp"
#include "side_feeds/side_records.hpp"

namespace ostrane_gui {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using ostrane_core::Error;
using ostrane_core::Result;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// How long a closing handshake we started may take before the connection is dropped.
constexpr std::chrono::seconds kCloseTimeout{5};

// ---- the two configurations ----

// One text message of a side feed, reduced to what the consumer acts on.
struct SideMessage {
  enum class Kind { item, status, ping } kind = Kind::ping;
  nlohmann::ordered_json payload;  // the item, as emitted
  std::string received;            // the debug line for an item
  bool connected = false;          // status
};

struct SideFeedKind {
  const char* module;        // logger name
  const char* title;         // "News" at the start of a sentence
  const char* lower;         // "news" inside one
  const char* item_event;    // "new-news"
  const char* status_event;  // "news-connection-status"
  Result<SideMessage> (*parse)(std::string_view text);
  ostrane_core::RecordedFeed recorded_as;
};

template <class Item, class Describe>
Result<SideMessage> reduce(Result<SideServerMessage<Item>> parsed, Describe describe) {
  if (!parsed) return Error{parsed.error()};
  SideMessage m;
  if (auto* item = std::get_if<Item>(&*parsed)) {
    m.kind = SideMessage::Kind::item;
    m.received = describe(*item);
    m.payload = to_json(*item);
  } else if (auto* status = std::get_if<SideStatus>(&*parsed)) {
    m.kind = SideMessage::Kind::status;
    m.connected = status->connected;
  }
  return m;
}

Result<SideMessage> parse_pattern(std::string_view text) {
  return reduce(parse_pattern_server_message(text), [](const PatternAlertMessage& p) {
    return "Received pattern: " + p.symbol + " " + p.pattern_type;
  });
}

Result<SideMessage> parse_news(std::string_view text) {
  return reduce(parse_news_server_message(text),
                [](const NewsArticleMessage& a) { return "Received news: " + a.headline; });
}

constexpr SideFeedKind kPatternFeed{"ostrane_gui::pattern_consumer",
                                    "Pattern",
                                    "pattern",
                                    "new-pattern",
                                    "pattern-connection-status",
                                    parse_pattern,
                                    ostrane_core::RecordedFeed::patterns};
constexpr SideFeedKind kNewsFeed{"ostrane_gui::news_consumer",
                                 "News",
                                 "news",
                                 "new-news",
                                 "news-connection-status",
                                 parse_news,
                                 ostrane_core::RecordedFeed::news};

// ---- the consumer ----

using ReconfigQueue = ostrane_core::BoundedQueue<WsReconnectConfig>;

struct Frame {
  enum class Kind { text, binary, closed, error, ended } kind = Kind::ended;
  std::string data;  // text; the close description; the error
};
using FrameChannel = asio::experimental::channel<void(error_code, Frame)>;

enum class SessionEnd { stopped, left };

template <class Ws>
constexpr bool kSecure = !std::is_same_v<typename Ws::next_layer_type, beast::tcp_stream>;

std::string describe_close(const websocket::close_reason& cr) {
  if (cr.code == websocket::close_code::none) return "none";
  std::string text = "code " + std::to_string(cr.code);
  if (!cr.reason.empty())
    text += ", reason " + ostrane_core::quoted_for_log({cr.reason.data(), cr.reason.size()});
  return text;
}

// What an attempt to open a connection shares with its deadline watchdog, which may
// wake after the attempt has ended and must then find everything still alive.
template <class Ws>
struct Opening {
  Opening(const asio::any_io_executor& ex, std::shared_ptr<Ws> stream)
      : timer(ex), ws(std::move(stream)) {}
  asio::steady_timer timer;
  std::shared_ptr<Ws> ws;
  bool finished = false;
  bool timed_out = false;
};

template <class Ws>
asio::awaitable<void> opening_watchdog(std::shared_ptr<Opening<Ws>> o) {
  auto [ec] = co_await o->timer.async_wait(kTuple);
  if (ec || o->finished) co_return;
  o->timed_out = true;
  error_code ignored;
  beast::get_lowest_layer(*o->ws).socket().close(ignored);
}

class SideFeed {
 public:
  SideFeed(const SideFeedKind& kind, std::shared_ptr<EventSink> events, std::string url,
           std::optional<std::string> api_key,
           std::shared_ptr<ostrane_core::ShutdownSignal> shutdown,
           std::shared_ptr<SharedFlag> connected, QueuePtr<WsReconnectConfig> reconfigure,
           SideFeedOptions options, const asio::any_io_executor& ex)
      : kind_(kind),
        log_(ostrane_core::logger(kind.module)),
        events_(std::move(events)),
        url_(std::move(url)),
        api_key_(std::move(api_key)),
        shutdown_(std::move(shutdown)),
        connected_(std::move(connected)),
        reconfigure_(std::move(reconfigure)),
        never_(std::make_shared<ReconfigQueue>(ex, 1)),
        options_(std::move(options)),
        rng_(std::random_device{}()) {}

  std::chrono::steady_clock::duration delay_length() const { return options_.reconnect_delay; }

  asio::awaitable<void> run() {
    for (;;) {
      if (shutdown_->is_set()) {
        log_->info("{} consumer shutdown requested", kind_.title);
        co_return;
      }
      log_->info("Connecting to {} WebSocket: {}", kind_.lower, redact_url_for_log(url_));
      const std::string connect_url = build_ws_url_with_auth(url_, api_key_);
      skip_pause_ = false;
      if (co_await connect_and_consume(connect_url) == SessionEnd::stopped) co_return;
      if (skip_pause_) {
        log_->info("{} consumer: reconnect with new config (skipping delay)", kind_.title);
        continue;
      }
      co_await delay();
    }
  }

 private:
  // ---- connected flag and events ----

  void set_status(bool connected) {
    connected_->set(connected);
    events_->emit(kind_.status_event, JsonText{connected ? "true" : "false"});
  }

  // ---- the reconfiguration queue ----

  // A closed queue is no longer waited on: waits then go to a queue nobody feeds.
  ReconfigQueue& reconfig_queue() { return reconfigure_open_ ? *reconfigure_ : *never_; }

  // Adopts a pending configuration; false when none is pending.
  bool take_reconfig() {
    if (!reconfigure_open_) return false;
    auto config = reconfigure_->try_receive();
    if (!config) {
      if (!reconfigure_->is_open()) reconfigure_open_ = false;
      return false;
    }
    url_ = std::move(config->url);
    api_key_ = std::move(config->api_key);
    skip_pause_ = config->skip_pause;
    return true;
  }

  // ---- one connection ----

  asio::awaitable<SessionEnd> connect_and_consume(const std::string& connect_url) {
    auto ep = ostrane_core::parse_ws_url(connect_url);
    if (!ep) co_return connect_failed(ep.error());
    auto ex = co_await asio::this_coro::executor;
    if (!ep->secure) {
      auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(ex);
      co_return co_await session(ws, *ep);
    }
    auto tls = options_.ssl_context;
    if (!tls) {
      auto made = ostrane_core::system_tls_client_context();
      if (!made) co_return connect_failed(made.error());
      tls = *made;
    }
    // The stream refers to its TLS context: whoever holds the stream holds the context.
    using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
    struct Holder {
      Holder(const asio::any_io_executor& ex, std::shared_ptr<ssl::context> c)
          : context(std::move(c)), ws(ex, *context) {}
      std::shared_ptr<ssl::context> context;
      TlsWs ws;
    };
    auto holder = std::make_shared<Holder>(ex, std::move(tls));
    std::shared_ptr<TlsWs> ws(holder, &holder->ws);
    co_return co_await session(ws, *ep);
  }

  SessionEnd connect_failed(const std::string& error) {
    log_->error("Failed to connect to {} WebSocket: {}", kind_.lower, error);
    emit_feed_down(*events_, kind_.lower, error);
    set_status(false);
    return SessionEnd::left;
  }

  // Name lookup, TCP connect, TLS and the WebSocket opening handshake, within the
  // connect timeout. Returns the handshake's status text.
  template <class Ws>
  asio::awaitable<Result<std::string>> open(std::shared_ptr<Ws> ws,
                                            const ostrane_core::WsEndpoint& ep) {
    auto ex = co_await asio::this_coro::executor;
    auto o = std::make_shared<Opening<Ws>>(ex, ws);
    o->timer.expires_after(options_.connect_timeout);
    asio::co_spawn(ex, opening_watchdog(o), asio::detached);
    auto result = co_await open_steps(*o, ep);
    o->finished = true;
    o->timer.cancel();
    if (!result && o->timed_out) {
      co_return Error{"timed out after " +
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         options_.connect_timeout)
                                         .count()) +
                      " ms while connecting"};
    }
    co_return result;
  }

  template <class Ws>
  asio::awaitable<Result<std::string>> open_steps(Opening<Ws>& o,
                                                  const ostrane_core::WsEndpoint& ep) {
    Ws& ws = *o.ws;
    // Bounded by the opening's deadline: a lookup that hangs is given up with it.
    auto [resolve_ec, endpoints] = co_await ostrane_core::lookup<tcp>(
        ep.host, ep.port, o.timer.expiry() - asio::steady_timer::clock_type::now());
    if (resolve_ec) co_return Error{"failed to resolve " + ep.host + ": " + resolve_ec.message()};

    // Each address in turn, as a resolver may return several; none after the deadline.
    auto& socket = beast::get_lowest_layer(ws).socket();
    error_code connect_ec = asio::error::host_not_found;
    for (const auto& entry : endpoints) {
      if (o.timed_out) break;
      error_code ignored;
      socket.close(ignored);
      std::tie(connect_ec) = co_await socket.async_connect(entry.endpoint(), kTuple);
      if (!connect_ec) break;
    }
    if (connect_ec)
      co_return Error{"failed to connect to " + ep.host_header + ": " + connect_ec.message()};

    if constexpr (kSecure<Ws>) {
      auto& tls = ws.next_layer();
      if (auto ready = ostrane_core::prepare_tls_client(tls, ep.host); !ready)
        co_return Error{ready.error()};
      auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, kTuple);
      if (tls_ec) co_return Error{"TLS handshake failed: " + tls_ec.message()};
    }

    // The opening handshake carries only the standard upgrade headers.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
    websocket::response_type res;
    auto [ws_ec] = co_await ws.async_handshake(res, ep.host_header, ep.target, kTuple);
    if (ws_ec) {
      if (res.result_int() != 0 && res.result() != beast::http::status::switching_protocols)
        co_return Error{"WebSocket handshake failed: HTTP " + status_text(res.result_int())};
      co_return Error{"WebSocket handshake failed: " + ws_ec.message()};
    }
    co_return status_text(res.result_int());
  }

  // Reads frames until the connection ends, handing each to the main loop. Ends when
  // the connection ends or the main loop has closed the channel.
  template <class Ws>
  static asio::awaitable<void> reader(std::shared_ptr<Ws> ws, std::shared_ptr<FrameChannel> ch) {
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, size] = co_await ws->async_read(buffer, kTuple);
      (void)size;
      Frame f;
      if (ec == websocket::error::closed) {
        f.kind = Frame::Kind::closed;
        f.data = describe_close(ws->reason());
      } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
        f.kind = Frame::Kind::ended;
      } else if (ec) {
        f.kind = Frame::Kind::error;
        f.data = ec.message();
      } else {
        f.kind = ws->got_text() ? Frame::Kind::text : Frame::Kind::binary;
        f.data = beast::buffers_to_string(buffer.cdata());
      }
      const bool last = ec.failed();
      auto send_ec = co_await ostrane_core::send_owned(*ch, f);
      if (send_ec || last) co_return;
    }
  }

  // Sends a close frame without code, bounded in time; a failure is ignored. The reader
  // keeps reading until the server answers or the stream's close timeout drops it.
  template <class Ws>
  static asio::awaitable<void> send_close(std::shared_ptr<Ws> ws) {
    const websocket::close_reason no_code;  // a frame without code or reason
    co_await ws->async_close(no_code, kTuple);
  }

  template <class Ws>
  asio::awaitable<SessionEnd> session(std::shared_ptr<Ws> ws, const ostrane_core::WsEndpoint& ep) {
    auto opened = co_await open(ws, ep);
    if (!opened) co_return connect_failed(opened.error());

    log_->info("{} WebSocket connected (status: {})", kind_.title, *opened);
    set_status(true);

    // From here the stream's own timer bounds only a closing handshake; nothing else.
    beast::get_lowest_layer(*ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kCloseTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws->set_option(timeouts);
    // Beast answers ping frames itself, with a pong carrying the same payload.
    ws->control_callback(
        [log = log_, title = kind_.title](websocket::frame_type kind, beast::string_view) {
          if (kind == websocket::frame_type::ping)
            log->info("{}: WS ping received, sending WS pong", title);
        });

    auto ex = co_await asio::this_coro::executor;
    auto frames = std::make_shared<FrameChannel>(ex, 1);
    asio::co_spawn(ex, reader(ws, frames), asio::detached);

    SessionEnd end = co_await message_loop(ws, *frames);
    // A reader waiting to hand over a frame holds the connection open; close() alone does
    // not release it, cancelling does.
    frames->cancel();
    frames->close();
    if (end == SessionEnd::left) set_status(false);
    co_return end;
  }

  template <class Ws>
  asio::awaitable<SessionEnd> message_loop(std::shared_ptr<Ws> ws, FrameChannel& frames) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      auto [order, shutdown_ex, rc_ex, frame_ec, frame] =
          co_await asio::experimental::make_parallel_group(
              asio::co_spawn(ex, shutdown_->wait(), asio::deferred),
              asio::co_spawn(ex, reconfig_queue().wait(), asio::deferred),
              frames.async_receive(asio::deferred))
              .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
      (void)order;
      (void)shutdown_ex;
      (void)rc_ex;

      // Several may be ready at once: shutdown first, then reconfiguration, then the frame.
      if (shutdown_->is_set()) {
        log_->info("{} consumer shutting down", kind_.title);
        co_await send_close(ws);
        co_return SessionEnd::stopped;
      }
      if (take_reconfig()) {
        log_->info("{} consumer: reconnect requested with new config", kind_.title);
        if (skip_pause_) {
          // After resume or a network change the peer is presumed gone: a closing
          // handshake would only wait out its timeout before the new connection.
          // Shut down before closing: the peer sees the end whoever else holds the socket.
          error_code ignored;
          auto& socket = beast::get_lowest_layer(*ws).socket();
          socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
          socket.close(ignored);
        } else {
          co_await send_close(ws);
        }
        co_return SessionEnd::left;
      }
      if (frame_ec) continue;  // cancelled because another wait finished first
      if (co_await handle_frame(*ws, frame)) co_return SessionEnd::left;
    }
  }

  // Returns true when the frame ends the connection.
  template <class Ws>
  asio::awaitable<bool> handle_frame(Ws& ws, const Frame& frame) {
    switch (frame.kind) {
      case Frame::Kind::text:
        co_await handle_text(ws, frame.data);
        co_return false;
      case Frame::Kind::binary:
        co_return false;
      case Frame::Kind::closed:
        log_->info("{} WebSocket closed by server: {}", kind_.title, frame.data);
        emit_feed_down(*events_, kind_.lower, "closed by the server: " + frame.data);
        co_return true;
      case Frame::Kind::error:
        log_->error("{} WebSocket error: {}", kind_.title, frame.data);
        emit_feed_down(*events_, kind_.lower, frame.data);
        co_return true;
      case Frame::Kind::ended:
        log_->info("{} WebSocket stream ended", kind_.title);
        emit_feed_down(*events_, kind_.lower, "the server ended the connection");
        co_return true;
    }
    co_return false;
  }

  template <class Ws>
  asio::awaitable<void> handle_text(Ws& ws, const std::string& text) {
    if (options_.recorder) options_.recorder->record(kind_.recorded_as, text);
    auto message = kind_.parse(text);
    if (!message) {
      log_->warn("Failed to parse {} message: {} - {}", kind_.lower, message.error(), text);
      co_return;
    }
    switch (message->kind) {
      case SideMessage::Kind::item:
        log_->debug("{}", message->received);
        events_->emit(kind_.item_event, std::move(message->payload));
        break;
      case SideMessage::Kind::status:
        log_->debug("{} status: connected={}", kind_.title, message->connected);
        set_status(message->connected);
        break;
      case SideMessage::Kind::ping: {
        log_->info("{}: app-level ping received, sending text pong", kind_.title);
        ws.text(true);
        auto [ec, n] = co_await ws.async_write(
            asio::buffer(kSidePongText.data(), kSidePongText.size()), kTuple);
        (void)ec;
        (void)n;
        break;
      }
    }
  }

  // ---- the pause between connections ----

  // The first of: the delay, a reconfiguration, the shutdown signal. When several are
  // ready together, which one counts is drawn at random.
  asio::awaitable<void> delay() {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, options_.reconnect_delay);
    for (;;) {
      auto [order, timer_ec, rc_ex, shutdown_ex] =
          co_await asio::experimental::make_parallel_group(
              timer.async_wait(asio::deferred),
              asio::co_spawn(ex, reconfig_queue().wait(), asio::deferred),
              asio::co_spawn(ex, shutdown_->wait(), asio::deferred))
              .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
      (void)order;
      (void)rc_ex;
      (void)shutdown_ex;

      // A pending configuration is adopted whichever branch counts.
      const bool reconfigured = take_reconfig();

      enum Branch { elapsed, reconfiguration, stopping };
      std::vector<Branch> ready;
      if (!timer_ec) ready.push_back(elapsed);
      if (reconfigured) ready.push_back(reconfiguration);
      if (shutdown_->is_set()) ready.push_back(stopping);
      if (ready.empty()) continue;  // only the queue closed: wait for the rest
      std::shuffle(ready.begin(), ready.end(), rng_);
      switch (ready.front()) {
        case elapsed:
          log_->info("Reconnecting to {} WebSocket...", kind_.lower);
          break;
        case reconfiguration:
          log_->info("{} consumer: reconnect with new config (skipping delay)", kind_.title);
          break;
        case stopping:
          break;  // the main loop's check ends the task
      }
      co_return;
    }
  }

  const SideFeedKind& kind_;
  std::shared_ptr<spdlog::logger> log_;
  std::shared_ptr<EventSink> events_;
  std::string url_;
  std::optional<std::string> api_key_;
  std::shared_ptr<ostrane_core::ShutdownSignal> shutdown_;
  std::shared_ptr<SharedFlag> connected_;
  QueuePtr<WsReconnectConfig> reconfigure_;
  std::shared_ptr<ReconfigQueue> never_;
  bool reconfigure_open_ = true;
  // The configuration that ended the last connection asked to connect again at once.
  bool skip_pause_ = false;
  SideFeedOptions options_;
  std::mt19937 rng_;
};

asio::awaitable<void> run_on_strand(std::shared_ptr<SideFeed> feed) {
  co_await feed->run();
}

std::chrono::steady_clock::duration feed_delay(const SideFeed& feed) {
  return feed.delay_length();
}

asio::awaitable<void> start_side_feed(const SideFeedKind& kind, std::shared_ptr<EventSink> events,
                                      std::string url, std::optional<std::string> api_key,
                                      std::shared_ptr<ostrane_core::ShutdownSignal> shutdown,
                                      std::shared_ptr<SharedFlag> connected,
                                      QueuePtr<WsReconnectConfig> reconfigure,
                                      SideFeedOptions options) {
  // The reader and the main loop share the stream: both run on one strand, whatever
  // the caller's executor is.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto feed = std::make_shared<SideFeed>(
      kind, std::move(events), std::move(url), std::move(api_key), std::move(shutdown),
      std::move(connected), std::move(reconfigure), std::move(options), strand);
  for (;;) {
    try {
      co_await asio::co_spawn(strand, run_on_strand(feed), asio::use_awaitable);
      co_return;
    } catch (const std::exception& e) {
      // Not expected; a consumer must never stop for good on a failure.
      ostrane_core::logger(kind.module)->error("{} WebSocket error: {}", kind.title, e.what());
    }
    asio::steady_timer pause(strand, feed_delay(*feed));
    co_await pause.async_wait(kTuple);
  }
}

}  // namespace

asio::awaitable<void> start_pattern_consumer(std::shared_ptr<EventSink> events, std::string url,
                                             std::optional<std::string> api_key,
                                             std::shared_ptr<ostrane_core::ShutdownSignal> shutdown,
                                             std::shared_ptr<SharedFlag> pattern_connected,
                                             QueuePtr<WsReconnectConfig> reconfigure,
                                             SideFeedOptions options) {
  return start_side_feed(kPatternFeed, std::move(events), std::move(url), std::move(api_key),
                         std::move(shutdown), std::move(pattern_connected), std::move(reconfigure),
                         std::move(options));
}

asio::awaitable<void> start_news_consumer(std::shared_ptr<EventSink> events, std::string url,
                                          std::optional<std::string> api_key,
                                          std::shared_ptr<ostrane_core::ShutdownSignal> shutdown,
                                          std::shared_ptr<SharedFlag> news_connected,
                                          QueuePtr<WsReconnectConfig> reconfigure,
                                          SideFeedOptions options) {
  return start_side_feed(kNewsFeed, std::move(events), std::move(url), std::move(api_key),
                         std::move(shutdown), std::move(news_connected), std::move(reconfigure),
                         std::move(options));
}

void deliver_side_feed_message(SideFeedName feed, EventSink& events, std::string_view text) {
  const SideFeedKind& kind = feed == SideFeedName::patterns ? kPatternFeed : kNewsFeed;
  auto message = kind.parse(text);
  if (!message) {
    ostrane_core::logger(kind.module)
        ->warn("Failed to parse {} message: {} - {}", kind.lower, message.error(), text);
    return;
  }
  if (message->kind != SideMessage::Kind::item) return;
  ostrane_core::logger(kind.module)->debug("{}", message->received);
  try {
    events.emit(kind.item_event, std::move(message->payload));
  } catch (...) {
  }
}

}  // namespace ostrane_gui
