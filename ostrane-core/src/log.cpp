#include "ostrane_core/log.hpp"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace ostrane_core {
namespace {

std::mutex g_mutex;
spdlog::sink_ptr g_sink;
bool g_installed = false;

constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %n: %v";

spdlog::sink_ptr make_sink() {
  spdlog::sink_ptr sink;
  if (no_color_requested()) {
    sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  } else {
    auto colour = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::always);
    sink = colour;
  }
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc));
  return sink;
}

spdlog::sink_ptr shared_sink_locked() {
  if (!g_sink) g_sink = make_sink();
  return g_sink;
}

}  // namespace

bool no_color_requested() {
  const char* v = std::getenv("NO_COLOR");
  return v != nullptr && *v != '\0';
}

void install_logger() {
  std::lock_guard lock(g_mutex);
  if (g_installed) throw std::logic_error("logger already installed");
  g_installed = true;
  g_sink = make_sink();
  // Loggers made before installation (none in the program, some in tests) follow the sink.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) {
    l->sinks().clear();
    l->sinks().push_back(g_sink);
  });
  spdlog::set_level(spdlog::level::info);
}

std::shared_ptr<spdlog::logger> logger(std::string_view module_path) {
  std::string name(module_path);
  if (auto existing = spdlog::get(name)) return existing;
  std::lock_guard lock(g_mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto l = std::make_shared<spdlog::logger>(name, shared_sink_locked());
  l->set_level(spdlog::level::info);
  // Every line reaches the terminal or the log file at once: a monitor that dies or is
  // killed must not take its last lines with it.
  l->flush_on(spdlog::level::trace);
  spdlog::register_logger(l);
  return l;
}

}  // namespace ostrane_core
