#pragma once
// What an alert consumer (WebSocket or QUIC) hands to the supervisor.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include "ostrane_core/formatter.hpp"
#include "ostrane_core/runtime.hpp"

namespace ostrane_core {

// The reason a Disconnected gives when the server itself reports its feed down.
inline constexpr const char* kServerReportedDown = "the server reports its alert feed down";

struct AlertEvent {
  struct Alert {
    AlertRow row;
    // When the consumer read the message off the wire, for the page's feed-delay figure.
    std::optional<std::chrono::system_clock::time_point> received_at;
  };
  struct NewsContext {
    ostrane_core::NewsContext record;
  };
  struct Connected {};
  struct Disconnected {
    // Why, in words for the user (the failure of a connection, or the server's own
    // report); never holds the API key.
    std::string reason;
  };
  // Never sent by a consumer: the supervisor wakes itself with it when one of its other
  // sources (new settings, the shutdown signal) is ready, so that it waits on one
  // channel alone.
  struct Wake {};

  std::variant<Alert, NewsContext, Connected, Disconnected, Wake> value;
};

// Bounded (the supervisor makes it with capacity 512). A full channel makes the
// consumer wait, which also stops it reading its socket.
using AlertEventChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, AlertEvent)>;
using AlertEventSender = std::shared_ptr<AlertEventChannel>;

}  // namespace ostrane_core

namespace ostrane_core {

// Hands `event` to the supervisor, awaiting room in the channel; a closed channel drops
// it (see send_owned).
inline boost::asio::awaitable<void> send_alert_event(AlertEventChannel& channel,
                                                     AlertEvent& event) {
  co_await send_owned(channel, event);
}

}  // namespace ostrane_core
