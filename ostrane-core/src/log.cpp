/*
 * Sets up spdlog so that loggers share one stdout sink that writes UTC times and escaped messages.
 * The sink is built on first need, either by install_logger or by the first call to logger, and a
 * later installation replaces it in the loggers already registered. The escaping functions are
 * also offered on their own, with or without quotes.
 */
#include "ostrane_core/log.hpp"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "ostrane_core/utf8.hpp"

namespace ostrane_core {
namespace {

// Guards g_sink and g_installed, and makes creating a logger a single step.
std::mutex g_mutex;
spdlog::sink_ptr g_sink;
bool g_installed = false;

// %* is the message, escaped.
constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %n: %*";

class EscapedMessage final : public spdlog::custom_flag_formatter {
 public:
  // Escaping happens while the line is formatted, so a newline inside a message cannot start a
  // second log line.
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string text = escape_for_log({msg.payload.data(), msg.payload.size()});
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<EscapedMessage>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag has to be known before the pattern is set, because setting it compiles the pattern.
  formatter->add_flag<EscapedMessage>('*').set_pattern(kPattern);
  return formatter;
}

// Writes one or two hex digits, so value must be below 0x100: 7 ends in 7} and 0x9b in 9b}.
void append_escape(std::string& out, const char* form, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += form;  // "\\u{" or "\\x{"
  if (value >= 0x10) out += kHex[(value >> 4) & 0x0f];
  out += kHex[value & 0x0f];
  out += '}';
}

// Escapes control characters and malformed bytes but keeps other UTF-8 readable. Quotes and
// backslashes are escaped only when the result is quoted.
std::string escape(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size() + (quote ? 2 : 0));
  if (quote) out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t cp = 0;
      const std::size_t len = utf8_decode(text, i, cp);
      if (len == 0) {
        append_escape(out, "\\x{", c);
        ++i;
      } else if (cp < 0xa0) {
        append_escape(out, "\\u{", static_cast<unsigned>(cp));  // C1 controls
        i += len;
      } else {
        out.append(text.data() + i, len);
        i += len;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
      case '\\':
        if (quote) out += '\\';
        out += static_cast<char>(c);
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          append_escape(out, "\\u{", c);
        else
          out += static_cast<char>(c);
    }
  }
  if (quote) out += '"';
  return out;
}

spdlog::sink_ptr make_sink() {
  spdlog::sink_ptr sink;
  if (no_color_requested()) {
    sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  } else {
    // Colour is forced on, also when stdout is a pipe or a file; NO_COLOR is the way to turn it
    // off.
    auto colour = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::always);
    sink = colour;
  }
  sink->set_formatter(make_formatter());
  return sink;
}

// The caller must hold g_mutex, which is not recursive and so cannot be taken again here.
spdlog::sink_ptr shared_sink_locked() {
  if (!g_sink) g_sink = make_sink();
  return g_sink;
}

}  // namespace

std::string escape_for_log(std::string_view text) {
  return escape(text, false);
}

std::string quoted_for_log(std::string_view text) {
  return escape(text, true);
}

bool no_color_requested() {
  const char* v = std::getenv("NO_COLOR");
  return v != nullptr && *v != '\0';
}

void install_logger() {
  std::lock_guard lock(g_mutex);
  // Thrown before anything is changed, so the first installation stays in force.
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
  // Another thread may have registered the name between the first look and the lock, and
  // registering a name twice throws.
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
