#pragma once
// Test and benchmark support: runs a Node script (the alert-server double, a TLS front,
// a benchmark client) as a child process that announces "LISTENING <host> <port>", and a
// plain HTTP/1.1 request helper. No GoogleTest here, so benchmarks can use it too.
//
// Node is /usr/bin/node unless OSTRANE_NODE names another; scripts come from the source
// tree (OSTRANE_SOURCE_DIR).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#ifndef OSTRANE_SOURCE_DIR
#error "compile with OSTRANE_SOURCE_DIR set to the source tree"
#endif

namespace ostrane_test {

inline std::string node_binary() {
  if (const char* env = std::getenv("OSTRANE_NODE"); env != nullptr && *env != '\0') return env;
  return "/usr/bin/node";
}

inline std::string source_path(std::string_view relative) {
  return std::string(OSTRANE_SOURCE_DIR) + "/" + std::string(relative);
}

// A Node script run as a child that announces "LISTENING <host> <port>" on stdout.
// The child's stdin is a pipe held open by this object: scripts that exit when their
// stdin closes (the double with --exit-on-stdin-close) also go when the test dies.
class NodeProcess {
 public:
  NodeProcess(std::string script, std::vector<std::string> args,
              std::chrono::milliseconds startup_timeout = std::chrono::seconds(20)) {
    start(std::move(script), std::move(args), startup_timeout);
  }
  ~NodeProcess() { stop(); }
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  bool ok() const { return port_ > 0; }
  const std::string& error() const { return error_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Ends the child (SIGTERM, then SIGKILL after two seconds). Idempotent.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      bool gone = false;
      for (int i = 0; i < 200 && !gone; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
          gone = true;
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!gone) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    if (stdin_fd_ >= 0) ::close(stdin_fd_), stdin_fd_ = -1;
    if (drain_.joinable()) drain_.join();  // ends at EOF once the child is gone
    if (stdout_fd_ >= 0) ::close(stdout_fd_), stdout_fd_ = -1;
  }

 private:
  void start(std::string script, std::vector<std::string> args,
             std::chrono::milliseconds startup_timeout) {
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
      error_ = "pipe failed";
      return;
    }
    const std::string node = node_binary();
    std::vector<std::string> argv_store{node, std::move(script)};
    for (auto& a : args) argv_store.push_back(std::move(a));
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    if (pid_ < 0) {
      error_ = "fork failed";
      return;
    }

    // Read the announcement line.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + startup_timeout;
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        error_ = "no LISTENING line from " + argv_store[1] + " within the start-up time";
        return;
      }
      pollfd p{stdout_fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[256];
      const auto n = ::read(stdout_fd_, buf, sizeof buf);
      if (n <= 0) {
        error_ = "the Node process " + argv_store[1] + " ended before listening (is " + node +
                 " installed and were the npm packages installed by scripts/npm-install.sh?)";
        return;
      }
      line.append(buf, static_cast<std::size_t>(n));
    }
    line.resize(line.find('\n'));
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    if (line.rfind("LISTENING ", 0) != 0 || second == std::string::npos) {
      error_ = "unexpected first line from " + argv_store[1] + ": " + line;
      return;
    }
    host_ = line.substr(first + 1, second - first - 1);
    port_ = std::atoi(line.c_str() + second + 1);
    // Keep reading so that a chatty child never blocks on a full pipe.
    drain_ = std::thread([fd = stdout_fd_] {
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    });
  }

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::thread drain_;
  std::string error_;
  std::string host_;
  int port_ = 0;
};

struct HttpResult {
  int status = 0;  // 0: no answer (the error says why)
  nlohmann::json body;
  std::string error;
};

// One HTTP/1.1 request on a fresh connection; a JSON body when `body` is not null.
inline HttpResult http_request(const std::string& host, int port, std::string_view method,
                               std::string_view target, const nlohmann::json& body = nullptr) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  HttpResult result;
  try {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::resolver resolver(ioc);
    boost::asio::ip::tcp::socket socket(ioc);
    boost::asio::connect(socket, resolver.resolve(host, std::to_string(port)));
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    req.set(http::field::host, host + ":" + std::to_string(port));
    req.set(http::field::connection, "close");
    if (!body.is_null()) {
      req.set(http::field::content_type, "application/json");
      req.body() = body.dump();
    }
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    http::read(socket, buffer, parser);
    const auto& res = parser.get();
    result.status = res.result_int();
    result.body = nlohmann::json::parse(res.body(), nullptr, false);
    if (result.body.is_discarded()) result.body = res.body();
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace ostrane_test
