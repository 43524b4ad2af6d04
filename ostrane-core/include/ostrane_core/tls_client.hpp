#pragma once
// TLS for every client connection of the program (alert and side feeds, HTTP queries):
// the system's trust store, server name indication and host-name verification.

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/verify_mode.hpp>

#include "ostrane_core/result.hpp"

namespace ostrane_core {

// A client context that trusts the system's certificate store and verifies the peer.
// Made once and shared: loading the store is slow. Connections given a context of their
// own (tests trusting their authority) use that one instead.
Result<std::shared_ptr<boost::asio::ssl::context>> system_tls_client_context();

// True for an IPv4 or IPv6 address literal (such hosts take no server name indication).
bool is_ip_literal(const std::string& host);

// Readies a client TLS stream (asio::ssl::stream or beast::ssl_stream) for `host` before
// its handshake: the server name, peer verification and the host-name check.
template <class TlsStream>
Status prepare_tls_client(TlsStream& tls, const std::string& host) {
  if (!is_ip_literal(host) && !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()))
    return Error{"TLS setup failed: server name not accepted"};
  tls.set_verify_mode(boost::asio::ssl::verify_peer);
  tls.set_verify_callback(boost::asio::ssl::host_name_verification(host));
  return ok_status();
}

}  // namespace ostrane_core
