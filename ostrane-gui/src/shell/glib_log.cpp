/*
 * Sends GLib's structured log records to the program's own spdlog logger. forward_glib_logs
 * installs write_record as the writer, which picks the message and domain out of a record's fields
 * and maps its flags to a level with spdlog_level_of.
 */
#include "glib_log.hpp"

#include <mutex>
#include <string_view>

#include "ostrane_core/log.hpp"

namespace ostrane_gui::shell {
namespace {

// GLib marks a nul-terminated value with a negative length; otherwise the length rules and the
// bytes may lack a terminator.
std::string_view field_text(const GLogField& field) {
  if (!field.value) return {};
  const char* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text)
                          : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                              gpointer) {
  std::string_view message;
  std::string_view domain;
  for (gsize i = 0; i < n_fields; ++i) {
    std::string_view key(fields[i].key);
    if (key == "MESSAGE")
      message = field_text(fields[i]);
    else if (key == "GLIB_DOMAIN")
      domain = field_text(fields[i]);
  }
  auto log = ostrane_core::logger("ostrane_gui::glib");
  const auto level = spdlog_level_of(flags);
  // A filtered record is still reported as handled, since dropping it is the intended outcome.
  if (!log->should_log(level)) return G_LOG_WRITER_HANDLED;
  if (domain.empty())
    log->log(level, "{}", message);
  else
    log->log(level, "{}: {}", domain, message);
  // GLib aborts right after an error record; make sure it is on screen first.
  if (flags & G_LOG_LEVEL_ERROR) log->flush();
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

// Tests single bits because flags can carry others too, such as G_LOG_FLAG_FATAL, and goes from
// most to least severe so the gravest bit decides.
spdlog::level::level_enum spdlog_level_of(GLogLevelFlags flags) {
  if (flags & G_LOG_LEVEL_ERROR) return spdlog::level::critical;
  if (flags & G_LOG_LEVEL_CRITICAL) return spdlog::level::err;
  if (flags & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (flags & G_LOG_LEVEL_MESSAGE) return spdlog::level::info;
  // GLib itself hides INFO and DEBUG unless asked to; so does our INFO threshold.
  return spdlog::level::debug;
}

void forward_glib_logs() {
  static std::once_flag once;
  // GLib allows its writer function to be set just once per process, so repeated calls must not
  // reach it.
  std::call_once(once, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

}  // namespace ostrane_gui::shell
