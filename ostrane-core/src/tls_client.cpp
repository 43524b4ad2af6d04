/*
 * Builds one TLS client context that verifies peers against the system's certificates and shares
 * it between callers, and tells IP addresses from host names.
 */
#include "ostrane_core/tls_client.hpp"

#include <exception>
#include <mutex>

#include <boost/asio/ip/address.hpp>

namespace ostrane_core {

namespace ssl = boost::asio::ssl;

Result<std::shared_ptr<ssl::context>> system_tls_client_context() {
  static std::mutex mutex;
  static std::shared_ptr<ssl::context> cached;
  std::lock_guard lock(mutex);
  if (cached) return cached;
  try {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    ctx->set_default_verify_paths(ec);
    if (ec) return Error{"failed to load the system's trusted certificates: " + ec.message()};
    ctx->set_verify_mode(ssl::verify_peer, ec);
    if (ec) return Error{"failed to set up TLS verification: " + ec.message()};
    // Stored only after every step has worked, so a failed call is tried afresh next time.
    cached = ctx;
    return cached;
  } catch (const std::exception& e) {
    return Error{std::string("failed to create the TLS context: ") + e.what()};
  }
}

// "::1" counts, "localhost" does not; brackets must be gone already.
bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace ostrane_core
