/*
 * Runs the client side of one QUIC connection over a UDP socket, with ngtcp2 for the protocol and
 * GnuTLS for TLS. A receive loop feeds datagrams to the library, whose callbacks fill per-stream
 * buffers, and then wakes the waiting coroutine; a timer loop serves the library's deadlines.
 * Reading gives flow-control credit back, and flush sends what the library has ready. The first
 * failure is kept as the reason and ends both loops. No lock is taken, so calls and loops must not
 * run at the same time. The order is create, handshake, then streams.
 */
#include "ostrane_core/quic_connection.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <malloc.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostrane_core/quic_framing.hpp"

namespace ostrane_core {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using boost::system::error_code;

namespace {

// Makes an awaited operation return its error code as a value instead of throwing it.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Must be the clock of asio's steady_timer, because arm_timer turns the library's deadlines
// straight into time points of that timer.
ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// OSTRANE_QUIC_TRACE=1 prints the protocol library's own trace on stderr.
void trace_printf(void*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}

// The low two bits of a QUIC stream id give its kind: one marks the server as the opener, the
// other a one-way stream. Ids 3, 7 and 11 match; the client's own 0 does not.
bool is_remote_uni(std::int64_t stream_id) {
  return (stream_id & 0x3) == 0x3;
}

// Counts the heap the protocol library holds, so that tests and benchmarks can show
// that a long-lived connection stays flat.
struct HeapCounter {
  // Counts usable block sizes, not requested ones, since on_free can ask the allocator for that
  // size again without a record of its own.
  std::size_t live = 0;

  static void* on_malloc(size_t size, void* user) {
    void* p = std::malloc(size);
    if (p != nullptr) static_cast<HeapCounter*>(user)->live += malloc_usable_size(p);
    return p;
  }
  static void on_free(void* ptr, void* user) {
    if (ptr == nullptr) return;
    // The size has to be read while the block still exists.
    static_cast<HeapCounter*>(user)->live -= malloc_usable_size(ptr);
    std::free(ptr);
  }
  static void* on_calloc(size_t n, size_t size, void* user) {
    void* p = std::calloc(n, size);
    if (p != nullptr) static_cast<HeapCounter*>(user)->live += malloc_usable_size(p);
    return p;
  }
  static void* on_realloc(void* ptr, size_t size, void* user) {
    auto* self = static_cast<HeapCounter*>(user);
    // Taken before realloc, after which the old pointer may no longer be looked at.
    const std::size_t before = ptr != nullptr ? malloc_usable_size(ptr) : 0;
    void* p = std::realloc(ptr, size);
    if (p != nullptr) {
      self->live -= before;
      self->live += malloc_usable_size(p);
    } else if (size == 0) {
      self->live -= before;
    }
    return p;
  }
};

std::string hex(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

// The two loops and pending handlers share ownership of this object, so it can outlive the
// QuicConnection that made it. The library holds pointers to this, mem and conn_ref, so it must
// stay at one address.
struct QuicConnection::Impl : std::enable_shared_from_this<Impl> {
  // Data queued on the client's bidirectional stream. Each write is its own chunk in a
  // deque, so the bytes handed to the library stay where they are until acknowledged.
  struct BidiStream {
    std::int64_t id = -1;
    std::deque<std::string> chunks;
    std::uint64_t base_offset = 0;  // stream offset of chunks.front()[0]
    std::uint64_t queued = 0;       // stream offset after the last queued byte
    // The offsets keep the order base_offset <= sent <= queued. Bytes between the first two are
    // kept for retransmission, and those between the last two still have to go out.
    std::uint64_t sent = 0;         // bytes handed to the library
    bool blocked = false;           // flow control or a closed stream: wait for the peer
    bool write_closed = false;
    // Bytes received but not yet returned as lines; they remain readable after rx_ended is set.
    std::string rx;
    bool rx_ended = false;
    std::string rx_end_reason;
  };

  struct UniStream {
    std::string data;
    // Start of the unread part of data. What lies before it has been consumed and is removed by
    // take from time to time.
    std::size_t pos = 0;
    bool ended = false;
    std::string end_reason;
  };

  Impl(asio::any_io_executor ex, udp::endpoint remote_endpoint, QuicTransportConfig cfg)
      : executor(ex),
        socket(ex),
        remote(std::move(remote_endpoint)),
        expiry_timer(ex),
        wake(ex),
        config(std::move(cfg)) {
    // Must be filled in before the connection is created, so that allocation and release go
    // through the same counter.
    mem.user_data = &heap;
    mem.malloc = HeapCounter::on_malloc;
    mem.free = HeapCounter::on_free;
    mem.calloc = HeapCounter::on_calloc;
    mem.realloc = HeapCounter::on_realloc;
  }

  ~Impl() {
    // The connection uses the session, and the session uses the credentials, so they go in that
    // order. The heap counter is a member and is still alive while the library frees its memory.
    if (conn != nullptr) ngtcp2_conn_del(conn);
    if (session != nullptr) gnutls_deinit(session);
    if (credentials != nullptr) gnutls_certificate_free_credentials(credentials);
  }

  asio::any_io_executor executor;
  udp::socket socket;
  udp::endpoint remote;
  asio::steady_timer expiry_timer;
  // The deadline expiry_timer is set to, in now_ns time; the maximum means that none is set.
  ngtcp2_tstamp armed_expiry = UINT64_MAX;
  asio::steady_timer wake;  // cancelled to wake the caller waiting in wait_until
  QuicTransportConfig config;
  std::string server_name;

  HeapCounter heap;
  ngtcp2_mem mem{};
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_session_t session = nullptr;
  ngtcp2_conn* conn = nullptr;
  ngtcp2_crypto_conn_ref conn_ref{};
  sockaddr_storage local_addr{};
  socklen_t local_addrlen = 0;
  sockaddr_storage remote_addr{};
  socklen_t remote_addrlen = 0;

  bool started = false;
  // True while a flush is waiting in the executor, so that further requests join it.
  bool flush_posted = false;
  bool handshake_done = false;
  bool stopped = false;
  // Empty while the connection works. The first reason stays, even if others follow while things
  // are torn down.
  std::optional<std::string> failure;
  std::string callback_error;  // why one of our callbacks refused, for the failure text

  std::optional<BidiStream> bidi;
  // A std::map because read_exact keeps a reference to a record while it is suspended, and new
  // streams must not move it.
  std::map<std::int64_t, UniStream> uni;
  // Ids below this were handed out by an accept call. If such an id is absent from uni, its stream
  // is finished.
  std::int64_t next_accept = 3;  // server-opened unidirectional stream ids: 3, 7, 11, ...
  std::uint64_t uni_finished = 0;

  // Large enough for the biggest UDP payload, so no datagram is cut short.
  std::array<std::uint8_t, 65536> rx_buffer{};

  // ---- setup ---------------------------------------------------------------------

  Status setup(const std::string& name) {
    server_name = name;
    const bool v6 = remote.address().is_v6();
    error_code ec;
    socket.open(v6 ? udp::v6() : udp::v4(), ec);
    // Binding to port 0 lets the system choose a port, and the library needs the resulting local
    // address for its path.
    if (!ec) socket.bind(udp::endpoint(v6 ? udp::v6() : udp::v4(), 0), ec);
    // The synchronous receive in receive_loop relies on this: it must report would_block when the
    // queue is empty, not wait.
    if (!ec) socket.non_blocking(true, ec);
    if (ec) return Error{"UDP socket setup failed: " + ec.message()};
    const auto local = socket.local_endpoint(ec);
    if (ec) return Error{"UDP socket setup failed: " + ec.message()};
    local_addrlen = static_cast<socklen_t>(local.size());
    std::memcpy(&local_addr, local.data(), local.size());
    remote_addrlen = static_cast<socklen_t>(remote.size());
    std::memcpy(&remote_addr, remote.data(), remote.size());

    // TLS first, since setup_quic attaches the finished session to the connection.
    if (auto s = setup_tls(); !s) return s;
    return setup_quic();
  }

  Status tls_error(const char* what, int rv) {
    return Error{std::string("TLS setup failed: ") + what + ": " + gnutls_strerror(rv)};
  }

  Status setup_tls() {
    int rv = gnutls_certificate_allocate_credentials(&credentials);
    if (rv != 0) return tls_error("credentials", rv);
    if (config.ca_file.empty()) {
      rv = gnutls_certificate_set_x509_system_trust(credentials);
      if (rv < 0) return tls_error("system trust store", rv);
    } else {
      rv = gnutls_certificate_set_x509_trust_file(credentials, config.ca_file.c_str(),
                                                  GNUTLS_X509_FMT_PEM);
      if (rv < 0) return tls_error(("trust file " + config.ca_file).c_str(), rv);
      // The call returns the number of certificates loaded, so zero is no library error but would
      // leave nothing to verify the server against.
      if (rv == 0) return Error{"TLS setup failed: no certificate in " + config.ca_file};
    }
    rv = gnutls_init(&session,
                     GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA);
    if (rv != 0) return tls_error("session", rv);
    // QUIC carries TLS 1.3 only, without the middlebox compatibility mode.
    rv = gnutls_priority_set_direct(
        session,
        "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
        "+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:"
        "+GROUP-SECP384R1:+GROUP-SECP521R1:%DISABLE_TLS13_COMPAT_MODE",
        nullptr);
    if (rv != 0) return tls_error("priorities", rv);
    if (ngtcp2_crypto_gnutls_configure_client_session(session) != 0) {
      return Error{"TLS setup failed: QUIC session configuration"};
    }
    // Looks conn up when asked, not now: at this point the connection does not exist yet and the
    // pointer is null.
    conn_ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) {
      return static_cast<Impl*>(ref->user_data)->conn;
    };
    conn_ref.user_data = this;
    gnutls_session_set_ptr(session, &conn_ref);
    rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
    if (rv != 0) return tls_error("credentials", rv);
    gnutls_datum_t proto{reinterpret_cast<unsigned char*>(config.alpn.data()),
                         static_cast<unsigned>(config.alpn.size())};
    rv = gnutls_alpn_set_protocols(session, &proto, 1, GNUTLS_ALPN_MANDATORY);
    if (rv != 0) return tls_error("ALPN", rv);
    // Server name indication carries host names only, never address literals.
    error_code ec;
    // Parsed just for its error: failure means that server_name is a host name.
    asio::ip::make_address(server_name, ec);
    if (ec) {
      rv = gnutls_server_name_set(session, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
      if (rv != 0) return tls_error("server name", rv);
    }
    // The chain against the trust store and the name (DNS or IP entry) in the handshake.
    gnutls_session_set_verify_cert(session, server_name.c_str(), 0);
    return ok_status();
  }

  Status setup_quic() {
    ngtcp2_callbacks cb{};
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = [](std::uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) {
      gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
    };
    // The library chooses the id length. The id and its reset token are both random, and a failure
    // of either aborts the operation that asked for them.
    cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, size_t len,
                                  void*) {
      if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, len) != 0 ||
          gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) {
        return static_cast<int>(NGTCP2_ERR_CALLBACK_FAILURE);
      }
      cid->datalen = len;
      return 0;
    };
    cb.handshake_completed = on_handshake_completed;
    cb.recv_stream_data = on_recv_stream_data;
    cb.acked_stream_data_offset = on_acked_stream_data;
    cb.stream_open = on_stream_open;
    cb.stream_reset = on_stream_reset;
    cb.stream_close = on_stream_close;

    ngtcp2_cid dcid;
    ngtcp2_cid scid;
    // The client invents the server's id for its first packets. RFC 9000 requires at least 8
    // random bytes there and allows at most 20.
    dcid.datalen = 18;
    scid.datalen = 16;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen) != 0 ||
        gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen) != 0) {
      return Error{"QUIC setup failed: no random connection id"};
    }

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    // Has to come from the same clock as the times passed in later calls.
    settings.initial_ts = now_ns();
    // Fixed windows: growing ones would break the bound that keeps the feed flowing.
    settings.max_window = 0;
    settings.max_stream_window = 0;
    // Any non-empty value turns the trace on, including 0.
    if (const char* trace = std::getenv("OSTRANE_QUIC_TRACE"); trace != nullptr && *trace != '\0') {
      settings.log_printf = trace_printf;
    }

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_bidi = 0;  // the server never opens one
    params.initial_max_streams_uni = config.max_streams_uni;
    // Local means opened by this side, so this is the window for replies on the client's own
    // stream.
    params.initial_max_stream_data_bidi_local = config.max_stream_data_bidi_local;
    params.initial_max_stream_data_uni = config.max_stream_data_uni;
    params.initial_max_data = config.max_data;
    // The library counts durations in nanoseconds, and the configured timeout is scaled from
    // milliseconds.
    params.max_idle_timeout =
        static_cast<ngtcp2_duration>(config.idle_timeout.count()) * NGTCP2_MILLISECONDS;

    ngtcp2_path path{};
    path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local_addr);
    path.local.addrlen = local_addrlen;
    path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&remote_addr);
    path.remote.addrlen = remote_addrlen;

    // The last argument comes back as user in the callbacks, which cast it to Impl.
    const int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb,
                                          &settings, &params, &mem, this);
    if (rv != 0) return Error{std::string("QUIC setup failed: ") + ngtcp2_strerror(rv)};
    ngtcp2_conn_set_tls_native_handle(conn, session);
    return ok_status();
  }

  // ---- library callbacks -----------------------------------------------------------

  static int on_handshake_completed(ngtcp2_conn*, void* user) {
    auto* self = static_cast<Impl*>(user);
    gnutls_datum_t proto{};
    if (gnutls_alpn_get_selected_protocol(self->session, &proto) != 0 ||
        std::string_view(reinterpret_cast<const char*>(proto.data), proto.size) !=
            self->config.alpn) {
      self->callback_error =
          "the server did not select the application protocol " + self->config.alpn;
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    self->handshake_done = true;
    return 0;
  }

  // Stores the bytes without giving credit back. That happens when a reader takes them, so a slow
  // reader holds the server to the configured windows and the buffers stay bounded.
  static int on_recv_stream_data(ngtcp2_conn* c, std::uint32_t flags, std::int64_t stream_id,
                                 std::uint64_t, const std::uint8_t* data, size_t len, void* user,
                                 void*) {
    auto* self = static_cast<Impl*>(user);
    const bool fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
    if (self->bidi && stream_id == self->bidi->id) {
      self->bidi->rx.append(reinterpret_cast<const char*>(data), len);
      if (fin) self->bidi->rx_ended = true, self->bidi->rx_end_reason = "stream finished";
      return 0;
    }
    UniStream* s = self->uni_stream(stream_id);
    if (s == nullptr) {
      // A stream already put aside: its bytes are not read, so give their room back.
      ngtcp2_conn_extend_max_offset(c, len);
      return 0;
    }
    s->data.append(reinterpret_cast<const char*>(data), len);
    // The end is only noted. Readers get the buffered bytes first and see this reason when they
    // want more than there is.
    if (fin) s->ended = true, s->end_reason = "stream finished early";
    return 0;
  }

  static int on_acked_stream_data(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset,
                                  std::uint64_t len, void* user, void*) {
    auto* self = static_cast<Impl*>(user);
    if (!self->bidi || stream_id != self->bidi->id) return 0;
    auto& b = *self->bidi;
    const std::uint64_t acked = offset + len;
    // Frees chunks that are acknowledged as a whole. With chunks of 10 and 20 bytes and 15
    // acknowledged, the first goes and base_offset becomes 10; the second stays until 30.
    while (!b.chunks.empty() && b.base_offset + b.chunks.front().size() <= acked &&
           b.base_offset + b.chunks.front().size() <= b.sent) {
      b.base_offset += b.chunks.front().size();
      b.chunks.pop_front();
    }
    return 0;
  }

  static int on_stream_open(ngtcp2_conn*, std::int64_t stream_id, void* user) {
    // Creates the record before any data has come, so an empty stream can be accepted too.
    static_cast<Impl*>(user)->uni_stream(stream_id);
    return 0;
  }

  // Bytes received before the reset stay in the buffer and can still be read.
  static int on_stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t,
                             std::uint64_t app_error_code, void* user, void*) {
    auto* self = static_cast<Impl*>(user);
    const std::string reason = "stream reset by peer (code " + std::to_string(app_error_code) + ")";
    if (self->bidi && stream_id == self->bidi->id) {
      self->bidi->rx_ended = true;
      self->bidi->rx_end_reason = reason;
    } else if (UniStream* s = self->uni_stream(stream_id)) {
      s->ended = true;
      s->end_reason = reason;
    }
    return 0;
  }

  static int on_stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t stream_id,
                             std::uint64_t app_error_code, void* user, void*) {
    auto* self = static_cast<Impl*>(user);
    // Does not overwrite an earlier end, so a finish or a reset keeps its more exact reason.
    if (self->bidi && stream_id == self->bidi->id && !self->bidi->rx_ended) {
      self->bidi->rx_ended = true;
      self->bidi->rx_end_reason = "stream closed (code " + std::to_string(app_error_code) + ")";
    }
    return 0;
  }

  // The record of a server-opened stream that is not finished yet; null for streams
  // that are finished (or not server-opened unidirectional ones).
  UniStream* uni_stream(std::int64_t stream_id) {
    // With next_accept at 11, id 7 is looked up and gives null once finished, while id 15 gets a
    // record if it has none. Late data can therefore not revive a finished stream.
    if (!is_remote_uni(stream_id)) return nullptr;
    if (stream_id < next_accept) {
      auto it = uni.find(stream_id);
      return it == uni.end() ? nullptr : &it->second;
    }
    return &uni[stream_id];
  }

  // ---- I/O -------------------------------------------------------------------------

  void start() {
    if (started) return;
    started = true;
    // Sends the first handshake packet; without it the server would have nothing to answer.
    flush();
    // The loops own a reference to Impl but not to QuicConnection, so destroying the latter still
    // closes the connection and lets them end.
    asio::co_spawn(executor, receive_loop(shared_from_this()), asio::detached);
    asio::co_spawn(executor, timer_loop(shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> receive_loop(std::shared_ptr<Impl> self) {
    while (!self->stopped) {
      udp::endpoint from;
      auto [ec, n] =
          co_await self->socket.async_receive_from(asio::buffer(self->rx_buffer), from, kTuple);
      // Tested before the error, because stop closes the socket and the resulting error is not a
      // failure to report.
      if (self->stopped) break;
      if (ec) {
        if (ec == asio::error::operation_aborted) break;
        if (ec == asio::error::connection_refused) continue;  // a stray ICMP report
        self->fail("UDP receive failed: " + ec.message());
        break;
      }
      self->on_datagram(from, n);
      // Take what else is queued now, then answer once.
      while (!self->stopped) {
        // Does not block. An error, normally would_block, just ends this batch.
        n = self->socket.receive_from(asio::buffer(self->rx_buffer), from, 0, ec);
        if (ec) break;
        self->on_datagram(from, n);
      }
      // Once per batch, so acknowledgements and credit for several datagrams can share packets.
      self->after_io();
    }
  }

  static asio::awaitable<void> timer_loop(std::shared_ptr<Impl> self) {
    self->arm_timer();
    while (!self->stopped) {
      auto [ec] = co_await self->expiry_timer.async_wait(kTuple);
      if (self->stopped) break;
      // arm_timer moved the deadline, which cancels this wait; the next turn waits for the new
      // one.
      if (ec) continue;  // moved to another expiry
      // Nothing armed until arm_timer says so: a timer left in the past would fire at once.
      self->armed_expiry = UINT64_MAX;
      self->expiry_timer.expires_at(asio::steady_timer::time_point::max());
      const ngtcp2_tstamp now = now_ns();
      // The timer may fire for an older, earlier deadline. Then nothing is due, and after_io below
      // arms the current one.
      if (ngtcp2_conn_get_expiry(self->conn) <= now) {
        const int rv = ngtcp2_conn_handle_expiry(self->conn, now);
        // An idle or handshake timeout ends the connection without a close packet, unlike the
        // other errors below.
        if (rv == NGTCP2_ERR_IDLE_CLOSE) {
          self->fail("connection timed out (no traffic within the idle timeout)");
          break;
        }
        if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
          self->fail("handshake timed out");
          break;
        }
        if (rv != 0) {
          self->fail_liberr(rv);
          break;
        }
      }
      self->after_io();
    }
  }

  // The datagram must still be in rx_buffer, so this has to run before the next receive. The
  // sender's address goes to the library as the remote end of the path.
  void on_datagram(const udp::endpoint& from, std::size_t n) {
    if (stopped) return;
    sockaddr_storage from_addr{};
    std::memcpy(&from_addr, from.data(), from.size());
    ngtcp2_path path{};
    path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local_addr);
    path.local.addrlen = local_addrlen;
    path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&from_addr);
    path.remote.addrlen = static_cast<socklen_t>(from.size());
    ngtcp2_pkt_info pi{};
    const int rv = ngtcp2_conn_read_pkt(conn, &path, &pi, rx_buffer.data(), n, now_ns());
    if (rv == 0) return;
    // Draining means that the peer has closed the connection, so its reason is reported and
    // nothing is sent back.
    if (rv == NGTCP2_ERR_DRAINING) {
      fail(describe_peer_close());
    } else if (rv == NGTCP2_ERR_DROP_CONN) {
      fail("connection dropped by the QUIC library");
    } else if (rv == NGTCP2_ERR_CRYPTO) {
      fail_tls();
    } else if (rv == NGTCP2_ERR_CALLBACK_FAILURE && !callback_error.empty()) {
      ngtcp2_connection_close_error ccerr;
      ngtcp2_connection_close_error_default(&ccerr);
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
      // Sent before fail, which closes the socket; afterwards send_close would do nothing.
      send_close(ccerr);
      fail(callback_error);
    } else {
      fail_liberr(rv);
    }
  }

  std::string describe_peer_close() {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_conn_get_connection_close_error(conn, &ccerr);
    std::string text;
    if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
      text = "closed by peer: application error " + std::to_string(ccerr.error_code);
    } else if (ccerr.error_code >= 0x100 && ccerr.error_code <= 0x1ff) {
      text = "closed by peer: TLS alert " + std::to_string(ccerr.error_code - 0x100);
    } else if (ccerr.error_code == 0) {
      text = "closed by peer";
    } else {
      text = "closed by peer: transport error " + hex(ccerr.error_code);
    }
    if (ccerr.reason != nullptr && ccerr.reasonlen > 0) {
      text += ": " + std::string(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
    }
    return text;
  }

  void fail_tls() {
    std::string text = "TLS handshake failed";
    const unsigned status = gnutls_session_get_verify_cert_status(session);
    // A non-zero status means that the certificate was refused, which says more than the alert
    // number used otherwise.
    if (status != 0) {
      gnutls_datum_t out{};
      if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
        text += ": certificate not valid for " + server_name + ": " +
                std::string(reinterpret_cast<const char*>(out.data), out.size);
        // GnuTLS allocated the text and leaves it to the caller to free.
        gnutls_free(out.data);
      } else {
        text += ": certificate not valid for " + server_name;
      }
    } else {
      text += " (TLS alert " + std::to_string(ngtcp2_conn_get_tls_alert(conn)) + ")";
    }
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(
        &ccerr, ngtcp2_conn_get_tls_alert(conn), nullptr, 0);
    send_close(ccerr);
    fail(text);
  }

  // Tells the peer about a library error and then ends the connection, in that order because fail
  // closes the socket.
  void fail_liberr(int rv) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
    send_close(ccerr);
    fail(std::string("QUIC error: ") + ngtcp2_strerror(rv));
  }

  // Ends the connection for good: no more I/O, every waiter wakes up with the reason.
  void fail(std::string text) {
    if (!failure) failure = std::move(text);
    stop();
  }

  // Completes pending waits by closing the socket and cancelling both timers; their coroutines
  // then see stopped and leave. The library objects stay until the destructor, since a resumed
  // reader may still use conn.
  void stop() {
    if (stopped) return;
    stopped = true;
    error_code ec;
    socket.close(ec);
    expiry_timer.cancel();
    wake.cancel();
  }

  void send_close(const ngtcp2_connection_close_error& ccerr) {
    // No close is sent over a closed socket, or once either side has already begun to close.
    if (stopped || conn == nullptr || ngtcp2_conn_is_in_closing_period(conn) ||
        ngtcp2_conn_is_in_draining_period(conn)) {
      return;
    }
    std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> buf{};
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const auto n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf.data(), buf.size(),
                                                      &ccerr, now_ns());
    if (n <= 0) return;
    // Sent once and never again: each packet in a datagram the server can read.
    const std::uint8_t* at = buf.data();
    for (const std::size_t part :
         split_leading_handshake_packets(at, static_cast<std::size_t>(n))) {
      if (!send_datagram(at, part)) return;
      at += part;
    }
  }

  // False means that the connection has just failed and the caller must stop sending. A full
  // buffer counts as success.
  bool send_datagram(const std::uint8_t* data, std::size_t n) {
    error_code ec;
    socket.send_to(asio::buffer(data, n), remote, 0, ec);
    // A full send buffer drops the packet; loss recovery sends it again.
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      fail("UDP send failed: " + ec.message());
      return false;
    }
    return true;
  }

  // Writes everything the library has to send: the bidirectional stream's data and
  // every control frame (acknowledgements, credit, handshake).
  void flush() {
    if (stopped || conn == nullptr) return;
    std::array<std::uint8_t, NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE> buf{};
    // Stays within what the path is known to carry, which can be less than the buffer holds.
    const std::size_t max_size =
        std::min(buf.size(), ngtcp2_conn_get_path_max_tx_udp_payload_size(conn));
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_tstamp ts = now_ns();
    // The bound counts turns, including those that produce no packet, so the loop ends whatever
    // the library returns. Sending can fail the connection, hence the test of stopped.
    for (int packets = 0; packets < 4096 && !stopped; ++packets) {
      // With no stream chosen, the library writes control frames alone.
      std::int64_t sid = -1;
      ngtcp2_vec vec{};
      size_t veccnt = 0;
      if (bidi && !bidi->blocked && bidi->sent < bidi->queued) {
        sid = bidi->id;
        // The chunk holding the first unsent byte.
        std::uint64_t offset = bidi->base_offset;
        // With base_offset 100, chunks of 10 and 20 bytes and 115 sent, the first chunk ends at
        // 110 and is skipped; the second is sent from its byte 5, with 15 left.
        for (auto& chunk : bidi->chunks) {
          if (bidi->sent < offset + chunk.size()) {
            const std::size_t at = static_cast<std::size_t>(bidi->sent - offset);
            vec.base = reinterpret_cast<std::uint8_t*>(chunk.data()) + at;
            vec.len = chunk.size() - at;
            veccnt = 1;
            break;
          }
          offset += chunk.size();
        }
      }
      // Stays negative when the packet takes no stream data.
      ngtcp2_ssize consumed = -1;
      const auto n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, buf.data(), max_size, &consumed,
                                               NGTCP2_WRITE_STREAM_FLAG_MORE, sid,
                                               veccnt != 0 ? &vec : nullptr, veccnt, ts);
      if (n < 0) {
        // The packet has room left and is not finished. The bytes count as sent, and the next turn
        // must continue with the same buffer.
        if (n == NGTCP2_ERR_WRITE_MORE) {
          if (consumed > 0) bidi->sent += static_cast<std::uint64_t>(consumed);
          continue;
        }
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
          // The next turn then runs without stream data, so a packet already begun is still
          // completed and control frames still go out.
          bidi->blocked = true;  // until the peer gives more credit
          continue;
        }
        if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
          bidi->blocked = true;
          // Permanent, unlike blocked alone: after_io does not clear it, and later writes are
          // refused.
          bidi->write_closed = true;
          continue;
        }
        fail_liberr(static_cast<int>(n));
        return;
      }
      if (consumed > 0 && sid >= 0) bidi->sent += static_cast<std::uint64_t>(consumed);
      // Nothing is left to send, or congestion control allows no more for now.
      if (n == 0) break;
      if (!send_datagram(buf.data(), static_cast<std::size_t>(n))) return;
    }
    // Gives the library the send time it needs for pacing the packets that follow.
    if (!stopped) ngtcp2_conn_update_pkt_tx_time(conn, ts);
  }

  // Credit given back by the reader goes out once the handler that gave it is done, so
  // the messages read in one turn share one flush.
  void flush_soon() {
    if (flush_posted || stopped) return;
    flush_posted = true;
    asio::post(executor, [self = shared_from_this()] {
      // Cleared before flushing, so credit given after this point posts a new flush.
      self->flush_posted = false;
      if (self->stopped) return;
      self->flush();
      self->arm_timer();
    });
  }

  // Takes `n` bytes off the front of a stream's unread bytes and gives their room back.
  void take(UniStream& st, std::int64_t stream_id, std::size_t n) {
    st.pos += n;
    if (st.pos == st.data.size()) {
      st.data.clear();
      // Erasing waits until more than half is consumed: with 100 bytes and 60 read, 40 are moved.
      // The bytes moved are thus fewer than those read, and small reads stay cheap.
      st.pos = 0;
    } else if (st.pos > st.data.size() / 2) {
      st.data.erase(0, st.pos);
      st.pos = 0;
    }
    if (stopped || n == 0) return;
    // The bytes counted against both the stream's window and the connection's, so both have to be
    // raised.
    ngtcp2_conn_extend_max_stream_offset(conn, stream_id, n);
    ngtcp2_conn_extend_max_offset(conn, n);
    flush_soon();
  }

  void arm_timer() {
    if (stopped) return;
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
    // The expiry moves on nearly every packet, mostly later (acknowledgement delay, idle
    // bound). Moving the timer each time costs a kernel timer update and a wake-up of the
    // timer loop per message, so a later expiry waits: the armed one fires first, finds
    // nothing due, and the loop arms the new one then.
    if (expiry >= armed_expiry) return;
    armed_expiry = expiry;
    expiry_timer.expires_at(
        asio::steady_timer::time_point(std::chrono::duration_cast<asio::steady_timer::duration>(
            std::chrono::nanoseconds(expiry))));
  }

  // After anything that may have changed the connection: send, re-arm, wake the waiter.
  void after_io() {
    // Whatever arrived may have brought credit. Trying costs little, as flush sets the mark again
    // if the stream is still blocked.
    if (bidi && bidi->blocked && !bidi->write_closed) bidi->blocked = false;  // try again
    flush();
    arm_timer();
    // Comes last, so the waiter finds the buffers filled and the answers sent.
    wake.cancel();
  }

  template <class Ready>
  asio::awaitable<void> wait_until(Ready ready) {
    // The condition is tested again after every wake-up, since wake is cancelled for all kinds of
    // events. It can return with ready still false, after a stop or a cancellation, so callers
    // must test for themselves. One waiter at a time: expires_at cancels a wait already pending.
    while (!ready() && !stopped) {
      wake.expires_at(asio::steady_timer::time_point::max());
      auto [ec] = co_await wake.async_wait(kTuple);
      // Woken by a race that this wait lost: leave at once.
      if (ec) {
        // A cancelled coroutine and wake.cancel give the same error code; the coroutine's own
        // cancellation state tells them apart.
        asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
      }
    }
  }

  std::string ended_text() const { return failure.value_or("connection closed"); }
};

// ---- QuicConnection -------------------------------------------------------------------

QuicConnection::QuicConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

QuicConnection::~QuicConnection() {
  // Says goodbye with code 0. After an earlier close or failure this does nothing.
  close(0, {});
}

Result<std::shared_ptr<QuicConnection>> QuicConnection::create(asio::any_io_executor executor,
                                                               const udp::endpoint& remote,
                                                               const std::string& server_name,
                                                               const QuicTransportConfig& config) {
  // Prepares the socket, TLS and QUIC state but sends nothing; the first packet leaves in
  // handshake.
  auto impl = std::make_shared<Impl>(executor, remote, config);
  if (auto s = impl->setup(server_name); !s) {
    // Closes the socket, which may already be open when a later setup step fails.
    impl->stop();
    return Error{s.error()};
  }
  return std::shared_ptr<QuicConnection>(new QuicConnection(std::move(impl)));
}

asio::awaitable<Status> QuicConnection::handshake() {
  // Keeps the connection state alive across the suspension, even if the QuicConnection is
  // destroyed meanwhile.
  auto self = impl_;
  self->start();
  co_await self->wait_until([&] { return self->handshake_done; });
  // The wait also ends on failure or cancellation, so success needs the flag set and no failure
  // recorded.
  if (!self->handshake_done || self->failure) co_return Error{self->ended_text()};
  co_return ok_status();
}

const udp::endpoint& QuicConnection::remote_endpoint() const {
  return impl_->remote;
}

Result<std::int64_t> QuicConnection::open_bidi_stream() {
  auto& s = *impl_;
  if (s.stopped) return Error{s.ended_text()};
  std::int64_t id = -1;
  const int rv = ngtcp2_conn_open_bidi_stream(s.conn, &id, nullptr);
  if (rv != 0) return Error{std::string("cannot open a stream: ") + ngtcp2_strerror(rv)};
  // There is one record for the client's stream, and a later successful call starts it afresh
  // under the new id.
  s.bidi.emplace();
  s.bidi->id = id;
  return id;
}

// Copies the bytes into a chunk, so the caller may drop them on return. Success means queued and
// offered to the library, not delivered.
Status QuicConnection::write(std::int64_t stream_id, std::string_view bytes) {
  auto& s = *impl_;
  if (s.stopped) return Error{s.ended_text()};
  if (!s.bidi || s.bidi->id != stream_id) return Error{"no such stream"};
  if (s.bidi->write_closed) return Error{"stream closed for writing"};
  if (bytes.empty()) return ok_status();
  s.bidi->chunks.emplace_back(bytes);
  s.bidi->queued += bytes.size();
  // Lets flush try at once; the library reports again if there is still no credit.
  s.bidi->blocked = false;
  s.flush();
  s.arm_timer();
  // flush can fail the connection, and the caller should learn it from this call, not the next
  // one.
  if (s.stopped) return Error{s.ended_text()};
  return ok_status();
}

asio::awaitable<Result<std::string>> QuicConnection::read_line(std::int64_t stream_id) {
  auto self = impl_;
  if (!self->bidi || self->bidi->id != stream_id)
    co_return Error{"read_line failed: no such stream"};
  for (;;) {
    auto& b = *self->bidi;
    const std::size_t before = b.rx.size();
    auto line = take_reply_line(b.rx);
    // How much was taken shows in how far the buffer shrank, and exactly that much credit goes
    // back, even when the result is an error.
    const std::size_t used = before - b.rx.size();
    if (used > 0) {
      ngtcp2_conn_extend_max_stream_offset(self->conn, stream_id, used);
      ngtcp2_conn_extend_max_offset(self->conn, used);
      self->after_io();
    }
    if (!line) co_return Error{line.error()};
    // Complete lines come before the end of the stream or connection is reported, so a final reply
    // is not lost.
    if (*line) co_return std::move(**line);
    if (b.rx_ended) co_return Error{"read_line failed: " + b.rx_end_reason};
    if (self->stopped) co_return Error{"read_line failed: " + self->ended_text()};
    co_await self->wait_until([&] {
      // An overlong buffer without a newline also ends the wait, so take_reply_line gets to judge
      // it.
      return b.rx_ended || b.rx.find('\n') != std::string::npos || b.rx.size() > kQuicMaxReplyLine;
    });
  }
}

asio::awaitable<Result<std::int64_t>> QuicConnection::accept_uni_stream() {
  auto self = impl_;
  // Streams are handed out strictly by id: if 7 is there but 3 is not, this keeps waiting for 3.
  co_await self->wait_until([&] { return self->uni.count(self->next_accept) != 0; });
  if (self->uni.count(self->next_accept) == 0) co_return Error{self->ended_text()};
  const std::int64_t id = self->next_accept;
  // The low two bits hold the stream's kind, so ids of one kind are four apart.
  self->next_accept += 4;
  co_return id;
}

asio::awaitable<void> QuicConnection::wait_uni_stream() {
  auto self = impl_;
  // Claims nothing and reports nothing. It returns on a stop or a cancellation too, so follow it
  // with try_accept_uni_stream.
  co_await self->wait_until([&] { return self->uni.count(self->next_accept) != 0; });
}

asio::awaitable<Result<std::string>> QuicConnection::read_exact(std::int64_t stream_id,
                                                                std::size_t n) {
  auto self = impl_;
  auto it = self->uni.find(stream_id);
  if (it == self->uni.end()) co_return Error{"no such stream"};
  // Held across the waits below, so the stream must not be finished while a read on it is pending.
  auto& st = it->second;
  std::string out;
  out.reserve(n);
  for (;;) {
    // Bytes are taken as they come, and their credit goes back at once: a message larger
    // than the stream's window flows through it.
    const std::size_t take = std::min(n - out.size(), st.data.size() - st.pos);
    if (take > 0) {
      out.append(st.data, st.pos, take);
      self->take(st, stream_id, take);
    }
    // Tested before the end of the stream, so a message that ends exactly with it succeeds, and n
    // of 0 returns at once. On a later error the bytes already taken are gone.
    if (out.size() == n) co_return out;
    if (st.ended) co_return Error{st.end_reason};
    if (self->stopped) co_return Error{self->ended_text()};
    co_await self->wait_until([&] { return st.ended || st.data.size() > st.pos; });
    asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
    if (cancel.cancelled() != asio::cancellation_type::none) co_return Error{"read cancelled"};
  }
}

std::optional<std::int64_t> QuicConnection::try_accept_uni_stream() {
  auto& s = *impl_;
  // Unlike accept_uni_stream, this hands out nothing after a stop, even if a stream is already
  // recorded.
  if (s.stopped || s.uni.count(s.next_accept) == 0) return std::nullopt;
  const std::int64_t id = s.next_accept;
  s.next_accept += 4;
  return id;
}

// The view points into the stream's buffer and holds only until more data arrives or the stream is
// consumed or finished. It is empty for an unknown stream as well.
std::string_view QuicConnection::available(std::int64_t stream_id) const {
  auto it = impl_->uni.find(stream_id);
  if (it == impl_->uni.end()) return {};
  return std::string_view(it->second.data).substr(it->second.pos);
}

bool QuicConnection::stream_ended(std::int64_t stream_id) const {
  auto it = impl_->uni.find(stream_id);
  // True for unknown and finished streams too. Unread bytes may remain when it turns true, so look
  // at available before giving up.
  return it == impl_->uni.end() || it->second.ended;
}

void QuicConnection::consume(std::int64_t stream_id, std::size_t n) {
  auto& s = *impl_;
  auto it = s.uni.find(stream_id);
  if (it == s.uni.end()) return;
  // Clamped to what is unread, so no more credit is returned than the server has used.
  s.take(it->second, stream_id, std::min(n, it->second.data.size() - it->second.pos));
}

// Drops the record of a stream, read to its end or not. Use it on accepted streams: for an id not
// yet handed out, late data would create the record again.
void QuicConnection::finish_uni_stream(std::int64_t stream_id) {
  auto& s = *impl_;
  auto it = s.uni.find(stream_id);
  if (it == s.uni.end()) return;
  if (!s.stopped) {
    const std::size_t unread = it->second.data.size() - it->second.pos;
    // Bytes that take never saw still occupy the connection's window. The stream's own window no
    // longer matters.
    if (unread > 0) ngtcp2_conn_extend_max_offset(s.conn, unread);
    // Asks the server to stop sending. What is already on its way is credited in
    // on_recv_stream_data.
    if (!it->second.ended) ngtcp2_conn_shutdown_stream_read(s.conn, stream_id, 0);
    // The library keeps no count of finished server streams: give the credit back
    // here, once per stream, or the server runs out after the first hundred.
    ngtcp2_conn_extend_max_streams_uni(s.conn, 1);
  }
  s.uni.erase(it);
  ++s.uni_finished;
  s.flush_soon();
}

void QuicConnection::close(std::uint64_t app_error_code, std::string_view reason) {
  auto& s = *impl_;
  if (s.stopped) return;
  s.flush();  // what is queued (a pong) goes first
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(
      &ccerr, app_error_code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  // Does nothing if the flush above has already failed the connection, and fail then keeps that
  // earlier reason.
  s.send_close(ccerr);
  s.fail("connection closed by the client");
}

const std::optional<std::string>& QuicConnection::failure() const {
  return impl_->failure;
}

QuicConnection::Stats QuicConnection::stats() const {
  // Library heap in bytes, streams recorded but not finished, and streams finished so far.
  return {impl_->heap.live, impl_->uni.size(), impl_->uni_finished};
}

}  // namespace ostrane_core
