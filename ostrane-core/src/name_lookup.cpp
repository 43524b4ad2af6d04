/*
 * Runs the blocking getaddrinfo on a detached thread and passes the answer to a channel, so the
 * caller does not wait. A counter limits how many such threads exist, and a false result means
 * that no thread was started and no answer will come.
 */
#include "ostrane_core/name_lookup.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace ostrane_core::detail {

namespace {

// Lookups that may hang at once; beyond this a lookup fails rather than start a thread.
constexpr int kMaxPending = 64;
std::atomic<int> pending{0};

boost::system::error_code lookup_error(int rv) {
  namespace error = boost::asio::error;
  switch (rv) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return error::host_not_found;
    case EAI_AGAIN:
      return error::host_not_found_try_again;
    case EAI_SERVICE:
      return error::service_not_found;
    case EAI_FAMILY:
      return error::address_family_not_supported;
    case EAI_MEMORY:
      return error::no_memory;
    case EAI_SYSTEM:
      // errno belongs to the calling thread, so this must run on the lookup thread right after
      // getaddrinfo.
      return boost::system::error_code(errno, boost::system::system_category());
    default:
      return error::no_recovery;
  }
}

}  // namespace

bool start_lookup(const std::string& host, const std::string& service, int socktype,
                  std::shared_ptr<LookupSlot> slot) {
  // Adding first claims a place atomically; two callers cannot both take the last one. The refused
  // caller takes its claim back.
  if (pending.fetch_add(1) >= kMaxPending) {
    pending.fetch_sub(1);
    return false;
  }
  try {
    std::thread([host, service, socktype, slot = std::move(slot)] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = socktype;
      hints.ai_flags = AI_ADDRCONFIG;
      addrinfo* list = nullptr;
      const int rv =
          ::getaddrinfo(host.c_str(), service.empty() ? nullptr : service.c_str(), &hints, &list);
      LookupAnswer answer;
      if (rv != 0) {
        answer.ec = lookup_error(rv);
      } else {
        // The last owner of the answer frees the whole list.
        answer.list = std::shared_ptr<addrinfo>(list, ::freeaddrinfo);
      }
      {
        std::lock_guard lock(slot->mutex);
        // The mutex keeps the channel from changing during the send. With no channel left, the
        // answer is dropped.
        if (slot->channel) slot->channel->try_send(boost::system::error_code(), std::move(answer));
      }
      pending.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    pending.fetch_sub(1);
    return false;
  }
  return true;
}

}  // namespace ostrane_core::detail
