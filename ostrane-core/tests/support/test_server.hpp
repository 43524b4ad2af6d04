#pragma once
// Test support: the alert-server double (test-server/server.mjs) on a loopback port of
// its own, started for the test and ended with it, and its /_control routes.
//
//   ostrane_test::TestServer server;                 // starts it, fails the test if it cannot
//   auto url = server.ws_url("/api/ws/alerts");      // ws://127.0.0.1:<port>/api/ws/alerts
//   server.control("POST", "/_control/alerts/app-ping");
//   auto conns = server.control("GET", "/_control/alerts/connections");
//
// The double runs with --quiet; set OSTRANE_TEST_SERVER_VERBOSE=1 to see its log on
// stderr. It also leaves by itself when the test process dies (--exit-on-stdin-close).

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "node_process.hpp"

namespace ostrane_test {

// The alert-server double on a loopback port of its own.
class TestServer {
 public:
  explicit TestServer(std::vector<std::string> extra_args = {})
      : process_(source_path("test-server/server.mjs"), with_defaults(std::move(extra_args))) {
    if (!process_.ok()) ADD_FAILURE() << "alert-server double did not start: " << process_.error();
  }

  bool ok() const { return process_.ok(); }
  int port() const { return process_.port(); }
  const std::string& host() const { return process_.host(); }
  std::string ws_url(std::string_view path) const {
    return "ws://" + host() + ":" + std::to_string(port()) + std::string(path);
  }
  std::string http_url(std::string_view path) const {
    return "http://" + host() + ":" + std::to_string(port()) + std::string(path);
  }

  // Any request with its status; nothing is asserted.
  HttpResult request(std::string_view method, std::string_view target,
                     const nlohmann::json& body = nullptr) const {
    return http_request(host(), port(), method, target, body);
  }

  // A control route that must answer 2xx; anything else fails the test (and returns null).
  nlohmann::json control(std::string_view method, std::string_view target,
                         const nlohmann::json& body = nullptr) const {
    auto r = request(method, target, body);
    if (r.status < 200 || r.status > 299) {
      ADD_FAILURE() << method << " " << target << " failed: "
                    << (r.error.empty() ? "HTTP " + std::to_string(r.status) + " " + r.body.dump()
                                        : r.error);
      return nullptr;
    }
    return r.body;
  }

  void stop() { process_.stop(); }

 private:
  static std::vector<std::string> with_defaults(std::vector<std::string> extra) {
    std::vector<std::string> args{"--port", "0", "--exit-on-stdin-close"};
    const char* v = std::getenv("OSTRANE_TEST_SERVER_VERBOSE");
    if (v == nullptr || *v == '\0' || std::string_view(v) == "0") args.push_back("--quiet");
    for (auto& a : extra) args.push_back(std::move(a));
    return args;
  }

  NodeProcess process_;
};

}  // namespace ostrane_test
