#include "ostrane_core/quic_consumer.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include <spdlog/logger.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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

// One connection of the feed and its authentication stream.
struct Link {
  std::shared_ptr<QuicConnection> conn;
  std::int64_t control = 0;
};

// Delivers once what both connections carry while the feed moves from the old one
// (side 0) to the new one (side 1). The server sends every message to every
// authenticated connection in the same order, so the first message seen on both sides
// proves that from there on the new connection carries everything the old one would.
class HandOver {
 public:
  explicit HandOver(std::chrono::steady_clock::duration keep) : keep_(keep) {}

  // False when the same bytes already came from the other side (they are dropped).
  bool admit(int side, std::string_view payload) {
    if (closed_at_ && std::chrono::steady_clock::now() - *closed_at_ > keep_) {
      seen_[0].clear();  // long past the hand-over: nothing more to match
      seen_[1].clear();
      return true;
    }
    // A 64-bit digest stands for the bytes: a backlog of thousands of messages read on
    // one side before the other catches up must not be kept whole.
    const std::uint64_t key = std::hash<std::string_view>{}(payload);
    auto& other = seen_[1 - side];
    if (auto it = other.find(key); it != other.end()) {
      if (--it->second == 0) other.erase(it);
      matched_ = true;
      return false;
    }
    if (!closed_at_) ++seen_[side][key];
    return true;
  }

  bool matched() const { return matched_; }

  // One side is gone: what it delivered is still matched against the other side for a
  // while (the other may lag behind); nothing more is recorded.
  void side_closed(int side) {
    closed_at_ = std::chrono::steady_clock::now();
    seen_[1 - side].clear();
  }

 private:
  std::chrono::steady_clock::duration keep_;
  std::unordered_map<std::uint64_t, int> seen_[2];
  bool matched_ = false;
  std::optional<std::chrono::steady_clock::time_point> closed_at_;
};

// One message stream: the length, the payload, the message. Every way out leaves the
// stream to the caller, who finishes it.
asio::awaitable<void> handle_stream(State& st, Link& link, std::int64_t stream, HandOver* handover,
                                    int side) {
  QuicConnection& conn = *link.conn;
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
  // Alerts and news contexts carry their own times, so equal bytes are the same message.
  // Status and Ping are per connection and never matched.
  const bool feed_message = std::holds_alternative<ServerMessage::Alert>(value) ||
                            std::holds_alternative<ServerMessage::NewsContext>(value);
  if (feed_message && handover != nullptr && !handover->admit(side, *payload)) co_return;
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
    (void)conn.write(link.control, kQuicPongLine);  // a failed write is of no consequence
  }
}

void close_for_shutdown(State& st, QuicConnection& conn) {
  st.log->info("QUIC alerts: shutdown signal");
  conn.close(0, "shutdown");
}

// Reads one connection's message streams in order until it fails (an error), the
// shutdown signal turns true, or `stop` does (both success). `stop` is looked at only
// between messages: a message being read is always read to its end.
asio::awaitable<Status> read_link(State& st, Link& link, ShutdownSignal& stop, HandOver* handover,
                                  int side, const std::function<void()>& after_message) {
  for (;;) {
    if (st.shutdown->is_set() || stop.is_set()) co_return ok_status();
    auto next = co_await (link.conn->wait_uni_stream() || st.shutdown->wait() || stop.wait());
    if (next.index() != 0) co_return ok_status();
    auto stream = co_await link.conn->accept_uni_stream();  // there: does not wait
    if (!stream) co_return Error{stream.error()};
    auto handled =
        co_await (handle_stream(st, link, *stream, handover, side) || st.shutdown->wait());
    link.conn->finish_uni_stream(*stream);
    if (handled.index() == 1) co_return ok_status();
    if (after_message) after_message();
  }
}

// Resolves, connects and authenticates. Nothing (and no error) when `stop` turns true
// first.
asio::awaitable<Result<std::optional<Link>>> open_link(State& st, ShutdownSignal& stop) {
  using Opened = Result<std::optional<Link>>;
  auto target = parse_quic_url(st.url);
  if (!target) co_return Opened{Error{target.error()}};
  auto remote = co_await resolve(*target);
  if (!remote) co_return Opened{Error{remote.error()}};

  QuicTransportConfig config;
  config.ca_file = st.options.ca_file;
  auto created = QuicConnection::create(co_await asio::this_coro::executor, *remote,
                                        target->server_name, config);
  if (!created) co_return Opened{Error{created.error()}};
  Link link{std::move(*created), 0};

  auto handshake = co_await (link.conn->handshake() || stop.wait());
  if (handshake.index() == 1) co_return Opened{std::optional<Link>()};
  if (Status& done = std::get<0>(handshake); !done) co_return Opened{Error{done.error()}};
  st.log->info("QUIC alerts: connected to {}", endpoint_text(link.conn->remote_endpoint()));

  auto control = link.conn->open_bidi_stream();
  if (!control) co_return Opened{Error{control.error()}};
  link.control = *control;
  if (auto sent = link.conn->write(link.control, quic_auth_line(st.api_key)); !sent) {
    co_return Opened{Error{sent.error()}};
  }
  auto reply = co_await (link.conn->read_line(link.control) || stop.wait());
  if (reply.index() == 1) {
    if (st.shutdown->is_set()) close_for_shutdown(st, *link.conn);
    co_return Opened{std::optional<Link>()};
  }
  auto& line = std::get<0>(reply);
  if (!line) co_return Opened{Error{line.error()}};
  if (!quic_auth_accepted(*line)) co_return Opened{Error{"QUIC auth failed: " + *line}};
  st.log->info("QUIC alerts: authenticated");
  co_return Opened{std::optional<Link>(std::move(link))};
}

// A renewal connection being opened beside the feed.
struct Renewal {
  std::shared_ptr<ShutdownSignal> done = std::make_shared<ShutdownSignal>();
  ShutdownSignal abort;  // the feed has ended: give up
  std::optional<Result<std::optional<Link>>> result;
};

asio::awaitable<void> attempt_renewal(std::shared_ptr<State> stp, std::shared_ptr<Renewal> r) {
  try {
    auto opened = co_await open_link(*stp, r->abort);
    r->result.emplace(std::move(opened));
  } catch (const std::exception& e) {
    r->result.emplace(Error{e.what()});
  }
  r->done->set();
}

// How a hand-over ended.
struct Overlap {
  Status old_ended = ok_status();  // an error when the old connection failed
  Status new_ended = ok_status();
  bool proven = false;  // the new connection carries the feed
};

// Reads both connections until the hand-over is proven (a message seen on both) or,
// with a quiet feed, until nothing has come on the old one for the quiet period and it
// holds no unread message; or until one of them fails, or the shutdown. Both readers
// stop between messages: what the new connection has received and not yet read stays
// there for the next reader.
asio::awaitable<Overlap> overlap(State& st, Link& old, Link& next, HandOver& handover) {
  Overlap out;
  ShutdownSignal stop;
  auto read_old = [&]() -> asio::awaitable<void> {
    out.old_ended = co_await read_link(st, old, stop, &handover, 0, nullptr);
    stop.set();
  };
  auto read_new = [&]() -> asio::awaitable<void> {
    out.new_ended = co_await read_link(st, next, stop, &handover, 1, nullptr);
    stop.set();
  };
  auto watch = [&]() -> asio::awaitable<void> {
    auto seen = [&] {
      const auto s = old.conn->stats();
      return s.tracked_streams + s.uni_streams_finished;
    };
    auto last_change = std::chrono::steady_clock::now();
    auto last_seen = seen();
    while (!stop.is_set()) {
      const auto now = std::chrono::steady_clock::now();
      if (seen() != last_seen) last_seen = seen(), last_change = now;
      const bool quiet = now - last_change >= st.options.renew_quiet_period &&
                         old.conn->stats().tracked_streams == 0;
      if (handover.matched() || quiet) {
        out.proven = true;
        stop.set();
        break;
      }
      co_await (sleep_for(std::chrono::milliseconds(50)) || st.shutdown->wait() || stop.wait());
    }
  };
  co_await (read_old() && read_new() && watch());
  co_return out;
}

asio::awaitable<Status> receive_loop(std::shared_ptr<State> stp, Link first) {
  State& st = *stp;
  auto strand = co_await asio::this_coro::executor;
  Link current = std::move(first);
  std::shared_ptr<HandOver> handover;
  int side = 1;  // the current connection's side in `handover`
  std::shared_ptr<Renewal> renewal;
  const std::uint64_t every = st.options.renew_after_messages;
  std::uint64_t renew_at = every;  // in messages of the current connection
  // Whatever way the feed ends, a renewal under way gives up.
  struct AbortOnExit {
    std::shared_ptr<Renewal>& r;
    ~AbortOnExit() {
      if (r) r->abort.set();
    }
  } abort_on_exit{renewal};

  for (;;) {
    renewal = std::make_shared<Renewal>();
    bool attempting = false;
    auto after = [&] {
      const std::uint64_t done = current.conn->stats().uni_streams_finished;
      if (every == 0 || attempting || done < renew_at) return;
      attempting = true;
      st.log->info("QUIC alerts: renewing the connection after {} messages", done);
      asio::co_spawn(strand, attempt_renewal(stp, renewal), asio::detached);
    };
    Status ended = co_await read_link(st, current, *renewal->done, handover.get(), side, after);
    if (st.shutdown->is_set()) {
      close_for_shutdown(st, *current.conn);
      co_return ok_status();
    }
    if (!ended) {
      st.log->error("QUIC alert: uni stream accept error: {}", ended.error());
      co_return Error{"QUIC uni stream error: " + ended.error()};
    }
    // The renewal attempt has finished.
    auto result = std::move(*renewal->result);
    if (!result) {
      // Tried again after a quarter of the interval.
      st.log->warn("QUIC alerts: renewal failed, the current connection stays: {}", result.error());
      renew_at = current.conn->stats().uni_streams_finished + std::max<std::uint64_t>(1, every / 4);
      continue;
    }
    if (!*result) continue;  // given up: the feed is ending anyway
    Link next = std::move(**result);
    handover = std::make_shared<HandOver>(std::chrono::seconds(60));
    Overlap o = co_await overlap(st, current, next, *handover);
    if (st.shutdown->is_set()) {
      close_for_shutdown(st, *next.conn);
      close_for_shutdown(st, *current.conn);
      co_return ok_status();
    }
    if (!o.new_ended) {
      // The feed stays where it is; nothing it delivered is lost or repeated.
      st.log->warn("QUIC alerts: renewal failed, the current connection stays: {}",
                   o.new_ended.error());
      next.conn->close(0, "renewal failed");
      handover->side_closed(1);
      side = 0;
      renew_at = current.conn->stats().uni_streams_finished + std::max<std::uint64_t>(1, every / 4);
      continue;
    }
    handover->side_closed(0);
    side = 1;
    if (!o.old_ended) {
      st.log->info("QUIC alerts: the old connection ended during renewal: {}", o.old_ended.error());
    } else {
      current.conn->close(0, "renewed");
      st.log->info("QUIC alerts: renewed; the old connection is closed after {} messages",
                   current.conn->stats().uni_streams_finished);
    }
    current = std::move(next);
    renew_at = every;
  }
}

asio::awaitable<Status> consume_once(std::shared_ptr<State> stp) {
  State& st = *stp;
  auto opened = co_await open_link(st, *st.shutdown);
  if (!opened) co_return Error{opened.error()};
  if (!*opened) co_return ok_status();  // the shutdown signal came first
  Link link = std::move(**opened);
  AlertEvent event{AlertEvent::Connected{}};
  co_await send_event(st, event);
  co_return co_await receive_loop(stp, std::move(link));
}

asio::awaitable<Status> run_loop(std::shared_ptr<State> stp) {
  State& st = *stp;
  for (;;) {
    if (st.shutdown->is_set()) {
      st.log->info("Shutdown requested, stopping QUIC alert consumer");
      co_return ok_status();
    }
    Status result = co_await consume_once(stp);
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
asio::awaitable<std::optional<Status>> boxed(std::shared_ptr<State> st, Body body) {
  co_return co_await body(st);  // co_spawn needs a default-constructible result
}

// Runs `body` on a strand of its own: the connection's datagram and timer loops and the
// `||` races share it, while the caller's executor may be a multi-threaded pool. No
// exception leaves: a failure is a value.
template <class Body>
asio::awaitable<Status> guarded(std::shared_ptr<State> st, Body body) {
  try {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto result = co_await asio::co_spawn(strand, boxed(st, body), asio::use_awaitable);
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
