// GCC 12 reports moving an AlertEvent variant into or out of a channel as a possibly
// uninitialised read (a known false positive for std::variant under optimisation).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "ostrane_core/quic_consumer.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <spdlog/logger.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "ostrane_core/consumer_loop.hpp"
#include "ostrane_core/log.hpp"
#include "ostrane_core/name_lookup.hpp"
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

// Awaits room in the channel; a closed channel drops the event.
asio::awaitable<void> send_event(State& st, AlertEvent& event) {
  co_await send_alert_event(*st.events, event);
}

std::string endpoint_text(const udp::endpoint& ep) {
  std::ostringstream out;
  out << ep;
  return out.str();
}

// How long a name lookup may take before the attempt fails (and is retried).
constexpr std::chrono::seconds kLookupBound{10};

// The address to connect to: the literal of the URL, or the first answer of the
// system resolver.
asio::awaitable<Result<udp::endpoint>> resolve(const QuicTarget& target) {
  if (target.address) co_return udp::endpoint(*target.address, target.port);
  auto [ec, results] = co_await lookup<udp>(target.host, std::to_string(target.port), kLookupBound);
  if (ec) co_return Error{"DNS resolution failed for '" + target.host + "': " + ec.message()};
  if (results.empty()) co_return Error{"No addresses found for '" + target.host + "'"};
  co_return results.begin()->endpoint();
}

// One connection of the feed and its authentication stream.
struct Link {
  std::shared_ptr<QuicConnection> conn;
  std::int64_t control = 0;
};

std::uint64_t digest(std::string_view payload) {
  return std::hash<std::string_view>{}(payload);
}

enum class Kind { skipped, ping, status, feed };

// Parses one message and logs what the feed logs for it; fills `event` for the kinds
// that reach the supervisor. Not a coroutine: the parsed record stays out of frames.
Kind decode(State& st, std::string_view payload, AlertEvent& event) {
  if (st.options.recorder) st.options.recorder->record(RecordedFeed::alerts, payload);
  auto parsed = parse_server_message(payload);
  if (!parsed) {
    st.log->warn("QUIC alert: failed to parse message: {} - {}", parsed.error(), payload);
    return Kind::skipped;
  }
  auto& value = parsed->value;
  if (auto* alert = std::get_if<ServerMessage::Alert>(&value)) {
    event.value = AlertEvent::Alert{std::move(alert->row), std::chrono::system_clock::now()};
    return Kind::feed;
  }
  if (auto* news = std::get_if<ServerMessage::NewsContext>(&value)) {
    st.log->debug("QUIC alert: received NewsContext for {}", news->record.symbol);
    event.value = AlertEvent::NewsContext{std::move(news->record)};
    return Kind::feed;
  }
  if (auto* status = std::get_if<ServerMessage::Status>(&value)) {
    st.log->debug("QUIC alert: status connected={}", status->connected);
    if (status->connected) {
      event.value = AlertEvent::Connected{};
    } else {
      event.value = AlertEvent::Disconnected{kServerReportedDown};
    }
    return Kind::status;
  }
  return Kind::ping;
}

// The kind alone, quietly: for messages held back before they are delivered.
Kind classify(std::string_view payload) {
  auto parsed = parse_server_message(payload);
  if (!parsed) return Kind::skipped;
  const auto& value = parsed->value;
  if (std::holds_alternative<ServerMessage::Alert>(value) ||
      std::holds_alternative<ServerMessage::NewsContext>(value)) {
    return Kind::feed;
  }
  return std::holds_alternative<ServerMessage::Status>(value) ? Kind::status : Kind::ping;
}

// While the feed moves to a new connection, the old one keeps delivering and the new
// one's messages are held back. The server is expected to send every message to every
// authenticated connection in one order, but nothing is taken on trust: the hand-over
// is proven once the new connection's first message (alerts and news contexts, which
// carry their own times, so equal bytes are the same message) has come on the old one
// too, and every later one agrees in order. Then the old connection is dropped between
// two messages and the held messages it has not delivered follow. Both sequences are
// kept only for the hand-over and are bounded.
class HandOver {
 public:
  HandOver(std::size_t max_messages, std::size_t max_bytes)
      : max_messages_(max_messages), max_bytes_(max_bytes) {}

  // From the start of the renewal: the old connection goes on delivering while the new
  // one is being opened, and the new one's first message may be among those.
  void start_recording() { recording_ = true; }

  // The old connection delivered a message.
  void delivered_on_old(std::string_view payload) {
    if (!recording_) return;
    const std::uint64_t d = digest(payload);
    old_.push_back(d);
    if (aligned_) {
      const std::size_t k = old_.size() - 1 - start_;
      if (k < new_feed_.size() && new_feed_[k] != d) disagree();
    } else if (!new_feed_.empty() && new_feed_.front() == d) {
      aligned_ = true;
      start_ = old_.size() - 1;
    }
  }

  // A message of the new connection, held back. `feed` for alerts and news contexts.
  void hold(std::string payload, bool feed) {
    bytes_ += payload.size();
    if (feed) {
      const std::uint64_t d = digest(payload);
      new_feed_.push_back(d);
      if (aligned_) {
        const std::size_t at = start_ + new_feed_.size() - 1;
        if (at < old_.size() && old_[at] != d) disagree();
      } else if (new_feed_.size() == 1) {
        // The old connection may have delivered it already: the latest such message.
        for (std::size_t i = old_.size(); i-- > 0;) {
          if (old_[i] != d) continue;
          aligned_ = true;
          start_ = i;
          break;
        }
      }
    }
    held_.push_back({std::move(payload), feed ? static_cast<long>(new_feed_.size()) - 1 : -1});
  }

  // The new connection's first message has come on the old one: the old one needs to
  // deliver nothing more.
  bool aligned() const { return aligned_ && !disagreed_; }
  // Aligned, and the new connection has everything the old one delivered since.
  bool proven() const { return aligned() && old_.size() - start_ <= new_feed_.size(); }
  bool disagreed() const { return disagreed_; }
  bool over_limit() const {
    return held_.size() > max_messages_ || old_.size() > max_messages_ || bytes_ > max_bytes_;
  }
  // Nothing more to read on either side: proven, or failed for good.
  bool settled() const { return proven() || disagreed() || over_limit(); }

  // What the new connection carries beyond what the old one delivered, in order. Without
  // alignment (the old connection fell quiet or ended) that is everything held.
  std::vector<std::string> take_undelivered() {
    const long matched = aligned() ? static_cast<long>(old_.size() - start_) : 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i < held_.size(); ++i)
      if (held_[i].feed_index >= 0 && held_[i].feed_index < matched) from = i + 1;
    std::vector<std::string> out;
    for (std::size_t i = from; i < held_.size(); ++i) out.push_back(std::move(held_[i].payload));
    held_.clear();
    return out;
  }

 private:
  struct Held {
    std::string payload;
    long feed_index;  // among the held feed messages; -1 for the others
  };
  void disagree() { disagreed_ = true; }

  std::size_t max_messages_;
  std::size_t max_bytes_;
  std::vector<std::uint64_t> old_;       // digests of the old connection's feed messages
  std::vector<std::uint64_t> new_feed_;  // digests of the new one's, in order
  std::deque<Held> held_;
  std::size_t bytes_ = 0;
  bool aligned_ = false;
  std::size_t start_ = 0;  // old_[start_] is the new connection's first feed message
  bool disagreed_ = false;
  bool recording_ = false;
};

using Step = QuicMessageReader::Step;

// Feeds `reader` what the stream holds now, without waiting; `more` when it needs bytes
// that have not arrived.
Step take_arrived(QuicConnection& conn, std::int64_t stream, QuicMessageReader& reader) {
  for (;;) {
    std::string_view bytes = conn.available(stream);
    if (bytes.empty()) return Step::more;
    const std::size_t before = bytes.size();
    const Step step = reader.take(bytes);
    conn.consume(stream, before - bytes.size());
    if (step != Step::more) return step;
  }
}

// The payload once the reader is done, or nothing when it is skipped (too large, not
// UTF-8), with what the feed logs for it.
std::optional<std::string> outcome(State& st, QuicMessageReader& reader, Step step) {
  switch (step) {
    case Step::message:
      return std::move(reader.payload());
    case Step::too_large:
      st.log->warn("QUIC alert: payload too large: {} bytes", reader.length());
      return std::nullopt;
    case Step::invalid_utf8:
      st.log->debug("QUIC alert: invalid UTF-8: {}", reader.error());
      return std::nullopt;
    case Step::more:
      break;
  }
  return std::nullopt;
}

// The rest of one message stream, waiting for its bytes, or nothing when it is skipped
// (ended early, too large, not UTF-8).
asio::awaitable<std::optional<std::string>> read_payload(State& st, QuicConnection& conn,
                                                         std::int64_t stream,
                                                         QuicMessageReader& reader) {
  for (;;) {
    auto bytes = co_await conn.read_exact(stream, reader.wanted());
    if (!bytes) co_return std::nullopt;  // a stream that ends early is dropped without a word
    const Step step = reader.take(std::move(*bytes));
    if (step != Step::more) co_return outcome(st, reader, step);
  }
}

// Hands one message to the supervisor (or answers it, for a Ping). A full channel is
// waited for unless the shutdown comes first.
asio::awaitable<void> deliver(State& st, Link& link, std::string_view payload, HandOver* recorder) {
  AlertEvent event{AlertEvent::Disconnected{}};
  const Kind kind = decode(st, payload, event);
  if (kind == Kind::skipped) co_return;
  if (kind == Kind::ping) {
    (void)link.conn->write(link.control, kQuicPongLine);  // a failed write is of no consequence
    co_return;
  }
  if (kind == Kind::feed && recorder != nullptr) recorder->delivered_on_old(payload);
  if (st.events->try_send(boost::system::error_code{}, std::move(event))) co_return;
  co_await (send_event(st, event) || st.shutdown->wait());
}

// How a connection's messages are taken while a renewal is under way.
enum class Role {
  deliver,        // the feed's connection: delivered (and recorded once a renewal starts)
  deliver_until,  // the old connection in a hand-over: delivered until aligned
  hold,           // the new connection in a hand-over: held back (a Ping is answered)
};

// What to do with one whole message.
asio::awaitable<void> handle_payload(State& st, Link& link, std::optional<std::string>& payload,
                                     Role role, HandOver* handover) {
  if (!payload) co_return;
  if (role != Role::hold) {
    co_await deliver(st, link, *payload, handover);
    co_return;
  }
  const Kind kind = classify(*payload);
  if (kind == Kind::ping) {
    (void)link.conn->write(link.control, kQuicPongLine);
    co_return;
  }
  handover->hold(std::move(*payload), kind == Kind::feed);
}

// The rest of a message stream that had not all arrived.
asio::awaitable<void> handle_stream(State& st, Link& link, std::int64_t stream,
                                    QuicMessageReader& reader, Role role, HandOver* handover) {
  auto payload = co_await read_payload(st, *link.conn, stream, reader);
  co_await handle_payload(st, link, payload, role, handover);
}

// Closes the feed's connections at shutdown; the line is logged once, whatever is open.
void close_for_shutdown(State& st, QuicConnection& conn, QuicConnection* other = nullptr) {
  st.log->info("QUIC alerts: shutdown signal");
  conn.close(0, "shutdown");
  if (other != nullptr) other->close(0, "shutdown");
}

// Whether a reader with `role` has nothing more to read for the hand-over.
bool reader_done(Role role, const HandOver& handover) {
  switch (role) {
    case Role::deliver:
      return false;
    case Role::deliver_until:
      return handover.aligned() || handover.settled();
    case Role::hold:
      return handover.settled();
  }
  return false;
}

// Reads one connection's message streams in order until it fails (an error), the
// shutdown signal or `stop` turns true, or, during a hand-over, the reader's part is done
// (all three success). Those are looked at only between messages: a message being read
// is always read to its end.
asio::awaitable<Status> read_link(State& st, Link& link, ShutdownSignal& stop, Role role,
                                  HandOver& handover, const std::function<void()>& after_message) {
  for (;;) {
    if (st.shutdown->is_set() || stop.is_set()) co_return ok_status();
    if (reader_done(role, handover)) co_return ok_status();
    // In a flood the next stream and its whole message are mostly here already: they are
    // taken without a wait, and only a wait races the shutdown.
    std::optional<std::int64_t> stream = link.conn->try_accept_uni_stream();
    if (!stream) {
      auto next = co_await (link.conn->wait_uni_stream() || st.shutdown->wait() || stop.wait());
      if (next.index() != 0) co_return ok_status();
      auto accepted = co_await link.conn->accept_uni_stream();  // there: does not wait
      if (!accepted) co_return Error{accepted.error()};
      stream = *accepted;
    }
    QuicMessageReader reader;
    const Step step = take_arrived(*link.conn, *stream, reader);
    bool shut = false;
    if (step != Step::more || link.conn->stream_ended(*stream)) {
      auto payload = outcome(st, reader, step);  // ended early: dropped without a word
      co_await handle_payload(st, link, payload, role, &handover);
      shut = st.shutdown->is_set();
    } else {
      auto handled = co_await (handle_stream(st, link, *stream, reader, role, &handover) ||
                               st.shutdown->wait());
      shut = handled.index() == 1;
    }
    link.conn->finish_uni_stream(*stream);
    if (shut) co_return ok_status();
    if (after_message) after_message();
  }
}

// Resolves, connects and authenticates. Nothing (and no error) when `stop` turns true
// first; a connection stopped by the shutdown is closed saying so, without a log line
// (the feed logs its own).
asio::awaitable<Result<std::optional<Link>>> open_link(State& st, ShutdownSignal& stop) {
  using Opened = Result<std::optional<Link>>;
  auto target = parse_quic_url(st.url);
  if (!target) co_return Opened{Error{target.error()}};
  auto resolved = co_await (resolve(*target) || stop.wait());
  if (resolved.index() == 1) co_return Opened{std::optional<Link>()};
  auto& remote = std::get<0>(resolved);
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
    if (st.shutdown->is_set()) link.conn->close(0, "shutdown");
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
  Renewal(std::size_t max_messages, std::size_t max_bytes) : handover(max_messages, max_bytes) {}
  std::shared_ptr<ShutdownSignal> done = std::make_shared<ShutdownSignal>();
  ShutdownSignal abort;  // the feed has ended: give up
  std::optional<Result<std::optional<Link>>> result;
  bool started = false;
  HandOver handover;
};

asio::awaitable<void> attempt_renewal(std::shared_ptr<State> stp, std::shared_ptr<Renewal> r) {
  try {
    auto opened = co_await open_link(*stp, r->abort);
    // Opened just as the feed ended: nobody takes it over.
    if (opened && *opened && r->abort.is_set()) {
      (*opened)->conn->close(0, stp->shutdown->is_set() ? "shutdown" : "");
    }
    r->result.emplace(std::move(opened));
  } catch (const std::exception& e) {
    r->result.emplace(Error{e.what()});
  }
  r->done->set();
}

// How a hand-over ended.
struct Overlap {
  Status old_ended = ok_status();  // an error when the old connection failed
  Status new_ended = ok_status();  // an error when the new connection failed
  bool quiet = false;              // the old connection fell quiet
  bool timed_out = false;          // no hand-over within the bound
};

// Reads both connections (the old one delivering, the new one held back) until the
// hand-over is proven; or, with a quiet feed, until nothing has come on the old one for
// the quiet period and it holds no unread message; or until one of them fails, the two
// disagree, the bound in time or size is reached, or the shutdown.
asio::awaitable<Overlap> overlap(State& st, Link& old, Link& next, HandOver& handover) {
  Overlap out;
  const auto deadline = std::chrono::steady_clock::now() + st.options.renew_overlap_limit;
  for (;;) {
    ShutdownSignal stop;
    auto read_old = [&]() -> asio::awaitable<void> {
      out.old_ended = co_await read_link(st, old, stop, Role::deliver_until, handover, nullptr);
      // Aligned only: the new side still has to catch up, and says so when it has.
      if (!out.old_ended || handover.settled()) stop.set();
    };
    auto read_new = [&]() -> asio::awaitable<void> {
      out.new_ended = co_await read_link(st, next, stop, Role::hold, handover, nullptr);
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
        if (!handover.aligned() && now - last_change >= st.options.renew_quiet_period &&
            old.conn->stats().tracked_streams == 0) {
          out.quiet = true;
          stop.set();
          break;
        }
        if (handover.settled()) {
          stop.set();
          break;
        }
        if (now >= deadline) {
          out.timed_out = true;
          stop.set();
          break;
        }
        co_await (sleep_for(std::chrono::milliseconds(50)) || st.shutdown->wait() || stop.wait());
        if (st.shutdown->is_set()) break;
      }
    };
    co_await (read_old() && read_new() && watch());
    if (st.shutdown->is_set() || !out.old_ended || !out.new_ended || out.quiet || out.timed_out ||
        handover.settled()) {
      co_return out;
    }
    // The old connection delivered one more message after the new one had caught up:
    // the new one is about to carry it as well.
  }
}

asio::awaitable<Status> receive_loop(std::shared_ptr<State> stp, Link first) {
  State& st = *stp;
  auto strand = co_await asio::this_coro::executor;
  Link current = std::move(first);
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
  auto try_later = [&] {
    renew_at = current.conn->stats().uni_streams_finished + std::max<std::uint64_t>(1, every / 4);
  };

  for (;;) {
    renewal =
        std::make_shared<Renewal>(st.options.renew_hold_messages, st.options.renew_hold_bytes);
    auto after = [&] {
      const std::uint64_t done = current.conn->stats().uni_streams_finished;
      if (every == 0 || renewal->started || done < renew_at) return;
      renewal->started = true;
      renewal->handover.start_recording();
      st.log->info("QUIC alerts: renewing the connection after {} messages", done);
      asio::co_spawn(strand, attempt_renewal(stp, renewal), asio::detached);
    };
    Status ended =
        co_await read_link(st, current, *renewal->done, Role::deliver, renewal->handover, after);
    if (st.shutdown->is_set()) {
      // A renewal connection that is already open goes with the feed's own.
      QuicConnection* opened = nullptr;
      if (renewal->result && *renewal->result && **renewal->result) {
        opened = (**renewal->result)->conn.get();
      }
      close_for_shutdown(st, *current.conn, opened);
      co_return ok_status();
    }
    if (!ended) {
      st.log->error("QUIC alert: uni stream accept error: {}", ended.error());
      co_return Error{"QUIC uni stream error: " + ended.error()};
    }
    // The renewal attempt has finished.
    auto result = std::move(*renewal->result);
    if (!result) {
      st.log->warn("QUIC alerts: renewal failed, the current connection stays: {}", result.error());
      try_later();
      continue;
    }
    if (!*result) continue;  // given up: the feed is ending anyway
    Link next = std::move(**result);
    HandOver& handover = renewal->handover;
    Overlap o = co_await overlap(st, current, next, handover);
    if (st.shutdown->is_set()) {
      close_for_shutdown(st, *current.conn, next.conn.get());
      co_return ok_status();
    }
    std::string dropped;
    if (!o.new_ended) {
      dropped = o.new_ended.error();
    } else if (o.old_ended && !o.quiet && !handover.proven()) {
      if (handover.disagreed()) {
        dropped = "the two connections disagree on the order of messages";
      } else if (handover.over_limit()) {
        dropped =
            "no hand-over within " + std::to_string(st.options.renew_hold_messages) + " messages";
      } else {
        dropped =
            "no hand-over within " + std::to_string(st.options.renew_overlap_limit.count()) + " ms";
      }
    }
    if (!dropped.empty()) {
      // The feed stays where it is; nothing it delivered is lost or repeated, and what
      // was held back from the new connection goes with it.
      st.log->warn("QUIC alerts: renewal failed, the current connection stays: {}", dropped);
      next.conn->close(0, "renewal failed");
      try_later();
      continue;
    }
    if (!o.old_ended) {
      st.log->info("QUIC alerts: the old connection ended during renewal: {}", o.old_ended.error());
    } else {
      current.conn->close(0, "renewed");
      st.log->info("QUIC alerts: renewed; the old connection is closed after {} messages",
                   current.conn->stats().uni_streams_finished);
    }
    current = std::move(next);
    renew_at = every;
    for (auto& payload : handover.take_undelivered()) {
      if (st.shutdown->is_set()) break;
      co_await (deliver(st, current, payload, nullptr) || st.shutdown->wait());
    }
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

asio::awaitable<Status> run_loop(std::shared_ptr<State> st) {
  return retry_until_shutdown(std::move(st), consume_once,
                              {"Shutdown requested, stopping QUIC alert consumer",
                               "QUIC alert error", "Reconnecting to QUIC alerts..."});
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
  return run_guarded(state_, run_loop, "QUIC consumer stopped: ");
}

asio::awaitable<Status> QuicConsumer::connect_and_consume() {
  return run_guarded(state_, consume_once, "QUIC consumer stopped: ");
}

}  // namespace ostrane_core
