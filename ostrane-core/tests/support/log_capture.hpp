#pragma once
// Test support: records what a module's logger writes, with levels, while the test runs.
// Attach before the code under test starts and detach (destructor) after it stopped:
// spdlog's sink list is not safe to change while another thread logs.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "ostrane_core/log.hpp"

namespace ostrane_test {

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
};

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

class LogCapture {
 public:
  explicit LogCapture(std::string_view module_path,
                      spdlog::level::level_enum level = spdlog::level::debug)
      : logger_(ostrane_core::logger(module_path)),
        sink_(std::make_shared<CaptureSink>()),
        old_level_(logger_->level()) {
    logger_->sinks().push_back(sink_);
    logger_->set_level(level);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(old_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const { return sink_->lines(); }

  // How many lines at `level` equal `text` exactly.
  int count(spdlog::level::level_enum level, std::string_view text) const {
    int n = 0;
    for (const auto& l : lines()) n += (l.level == level && l.text == text) ? 1 : 0;
    return n;
  }
  bool has(spdlog::level::level_enum level, std::string_view text) const {
    return count(level, text) > 0;
  }
  // The lines at `level` that start with `prefix`.
  std::vector<std::string> starting_with(spdlog::level::level_enum level,
                                         std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.level == level && l.text.rfind(prefix, 0) == 0) out.push_back(l.text);
    return out;
  }
  // Every line, joined, for failure messages.
  std::string dump() const {
    std::string out;
    for (const auto& l : lines()) {
      out += spdlog::level::to_string_view(l.level).data();
      out += ": " + l.text + "\n";
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<CaptureSink> sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace ostrane_test
