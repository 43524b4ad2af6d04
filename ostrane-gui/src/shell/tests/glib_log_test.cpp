// GLib's records arrive in our logger with their level and domain.

#include "glib_log.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "ostrane_core/log.hpp"

namespace {

using namespace ostrane_gui::shell;

TEST(GlibLog, LevelsMapOntoTheLogger) {
  // The names cross over: GLib's ERROR is its fatal level and ranks above CRITICAL, so ERROR
  // becomes critical and CRITICAL becomes err.
  EXPECT_EQ(spdlog_level_of(G_LOG_LEVEL_ERROR), spdlog::level::critical);
  EXPECT_EQ(spdlog_level_of(G_LOG_LEVEL_CRITICAL), spdlog::level::err);
  EXPECT_EQ(spdlog_level_of(G_LOG_LEVEL_WARNING), spdlog::level::warn);
  EXPECT_EQ(spdlog_level_of(G_LOG_LEVEL_MESSAGE), spdlog::level::info);
  // INFO shares debug with DEBUG; MESSAGE is the lowest GLib level that still arrives as info.
  EXPECT_EQ(spdlog_level_of(G_LOG_LEVEL_INFO), spdlog::level::debug);
  EXPECT_EQ(spdlog_level_of(G_LOG_LEVEL_DEBUG), spdlog::level::debug);
}

TEST(GlibLog, RecordsAreForwarded) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  // Level, logger name and text, so one string comparison covers all three; the formatter adds the
  // newline seen below.
  sink->set_pattern("%l|%n|%v");
  auto log = ostrane_core::logger("ostrane_gui::glib");
  log->sinks().push_back(sink);
  forward_glib_logs();
  forward_glib_logs();  // a second call must not abort

  g_log("Test-Domain", G_LOG_LEVEL_WARNING, "disk %d is %s", 3, "full");
  g_log("Test-Domain", G_LOG_LEVEL_DEBUG, "too detailed");  // below the threshold
  g_log(nullptr, G_LOG_LEVEL_MESSAGE, "no domain");

  auto lines = sink->last_formatted();
  // Two of the three records: the debug one is filtered out. Stop here on a mismatch, as the lines
  // are indexed next.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "warning|ostrane_gui::glib|Test-Domain: disk 3 is full\n");
  EXPECT_EQ(lines[1], "info|ostrane_gui::glib|no domain\n");
  // Takes off the sink added above, which must still be the last one.
  log->sinks().pop_back();
}

}  // namespace
