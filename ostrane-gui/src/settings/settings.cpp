/*
 * Loads, saves and applies the program's settings, keeping the API key in a secret store and
 * everything else in settings.json. Loading reads the file, upgrades old fields, then fills in the
 * key. An update from the page goes the other way: the arguments are read, a changed key goes to
 * the store, the shared copy in the handles is replaced, the file is written, and the feeds are
 * told to reconnect if the connection values differ. The order matters, because each step returns
 * early on failure and so decides what has already changed by then.
 */
#include "settings/settings.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <system_error>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostrane_core/log.hpp"
#include "settings/files.hpp"
#include "shared/args.hpp"
#include "shared/profile.hpp"

namespace ostrane_gui {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using ostrane_core::Error;
using ostrane_core::Result;
using ostrane_core::Status;

namespace {

auto log() {
  return ostrane_core::logger("ostrane_gui::settings");
}

// An empty HOME counts as unset; the password database entry of the real user is asked next. The
// strings of that entry live in `buffer`, so the path is copied out before returning.
std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

// The whole file, or nothing on any failure (missing, a directory, unreadable).
std::optional<std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any byte arrived; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    // Zero bytes means end of file, so an empty file gives an empty string, not an absent one.
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// A settings file that exists but does not read (hand-edited, say) is the user's: before
// a save replaces it, a copy goes beside it, settings.json.unreadable-<UTC time>. A copy
// that cannot be made stops the save, so the file is never lost.
Status keep_unreadable_file(const fs::path& path) {
  std::error_code ec;
  // With no regular file at the path there is nothing of the user's to copy.
  if (!fs::is_regular_file(path, ec)) return ostrane_core::ok_status();
  const auto text = read_whole_file(path);
  // A file whose text reads needs no copy. One that cannot even be opened has no text and goes on
  // to the copy attempt, whose failure stops the save.
  if (text && read_runtime_settings_text(*text)) return ostrane_core::ok_status();
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char stamp[32] = "";
  if (gmtime_r(&now, &utc)) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  fs::path aside = path;
  aside += std::string(".unreadable-") + stamp;
  // With copy_options::none an existing target is an error, so a second copy within the same
  // second never overwrites the first; it stops the save instead.
  fs::copy_file(path, aside, fs::copy_options::none, ec);
  if (ec) {
    log()->warn("Settings file {} does not read and could not be copied aside ({}); not saving",
                ostrane_core::quoted_for_log(path.string()), ec.message());
    return Error{"The settings file does not read and could not be copied aside before saving (" +
                 ec.message() + ")"};
  }
  log()->warn("Settings file {} did not read; a copy was kept as {} before saving",
              ostrane_core::quoted_for_log(path.string()),
              ostrane_core::quoted_for_log(aside.string()));
  return ostrane_core::ok_status();
}

// Keeps an absent URL (None) and an empty one apart in the log, since only the absent one falls
// back to the built-in URL.
std::string debug_optional_url(const std::optional<std::string>& url) {
  return url ? "Some(" + ostrane_core::quoted_for_log(redact_url_for_log(*url)) + ")" : "None";
}

}  // namespace

// The key travels beside the URL, not inside it, so this URL carries no key that was not already
// in api_url.
ReconnectConfig reconnect_config(const RuntimeSettings& settings) {
  return ReconnectConfig{derive_ws_url(api_url_or_default(settings), kAlertsWsPath),
                         settings.api_key, settings.protocol, settings.quic_url};
}

WsReconnectConfig ws_reconnect_config(const RuntimeSettings& settings, std::string_view path) {
  return WsReconnectConfig{derive_ws_url(api_url_or_default(settings), path), settings.api_key};
}

std::optional<fs::path> config_dir() {
  // An empty or relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and
  // ~/.config is used.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg) / data_folder_name();
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config" / data_folder_name();
}

std::optional<fs::path> settings_path() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir / "settings.json";
}

void migrate(RuntimeSettings& settings) {
  if (settings.api_url || settings.websocket_url.empty()) return;
  std::string base = settings.websocket_url;
  // Cuts at the first occurrence of the path, which also drops whatever follows it, such as a
  // query. A URL without the path is kept whole.
  if (const auto at = base.find(kAlertsWsPath); at != std::string::npos) base.resize(at);
  replace_all(base, "ws://", "http://");
  replace_all(base, "wss://", "https://");
  log()->info("Migrating legacy websocket_url to api_url: {}", redact_url_for_log(base));
  settings.api_url = std::move(base);
}

std::optional<RuntimeSettings> load() {
  return load(system_secret_store());
}

// Without readable file settings the store is not asked at all, so no unlock prompt can come from
// here in that case.
std::optional<RuntimeSettings> load(SecretStore& store) {
  auto settings = load_file();
  if (settings) take_key_from_store(*settings, store);
  return settings;
}

// A missing, unreadable or malformed file all give nothing, and the file is left as it is. A key
// still held in the file stays in api_key here; take_key_from_store deals with it.
std::optional<RuntimeSettings> load_file() {
  const auto path = settings_path();
  if (!path) return std::nullopt;
  std::error_code ec;
  // The error_code overload reports a failed check as false instead of throwing.
  if (!fs::exists(*path, ec)) return std::nullopt;
  const auto text = read_whole_file(*path);
  if (!text) return std::nullopt;
  auto read = read_runtime_settings_text(*text);
  if (!read) return std::nullopt;
  RuntimeSettings settings = std::move(*read);
  migrate(settings);
  drop_expired_quiet_times(settings.quiet_until, std::chrono::system_clock::now());
  return settings;
}

void take_key_from_store(RuntimeSettings& settings, SecretStore& store) {
  // Older versions kept the key in the file. Move it to the secret store, and take it
  // out of the file only once the store has it: a store that refuses it must not cost
  // the user the key.
  std::optional<std::string> legacy_key = std::exchange(settings.api_key, std::nullopt);
  if (legacy_key && !legacy_key->empty()) {
    // save() leaves the key out, and that is what removes it from the file. If that save fails,
    // the key is in both places and the next load moves it again.
    if (store.set(*legacy_key)) {
      (void)save(settings);
    } else {
      log()->warn(
          "Could not move the API key from the settings file to the keyring; "
          "it stays in the file for now");
      // Puts the key back for this run and returns early; reading the store below would replace it
      // with whatever the store holds, possibly nothing.
      settings.api_key = std::move(legacy_key);
      return;
    }
  }
  // From here the store alone decides: a missing entry leaves the key absent, including when the
  // file held an empty one.
  settings.api_key = store.get();
}

// The key is never written: a copy without it is turned into text. That happens before the old
// file is set aside, so settings that cannot be written as text leave no needless copy behind.
Status save(const RuntimeSettings& settings) {
  const auto path = settings_path();
  if (!path) return Error{"Could not determine config directory"};
  std::error_code ec;
  // A directory that already exists is not an error here.
  fs::create_directories(path->parent_path(), ec);
  if (ec) return Error{ec.message()};
  RuntimeSettings without_key = settings;
  without_key.api_key.reset();
  auto text = settings_file_text(without_key);
  if (!text) return Error{text.error()};
  if (auto kept = keep_unreadable_file(*path); !kept) return kept;
  if (auto written = replace_file(*path, *text); !written) return written;
  log()->info("Settings saved to {}", ostrane_core::quoted_for_log(path->string()));
  return ostrane_core::ok_status();
}

asio::awaitable<Result<PageValue>> get_settings(const SettingsHandles& handles) {
  // Works on a copy, so an update arriving meanwhile cannot change the values between the log line
  // and the reply.
  const RuntimeSettings settings = handles.settings->copy();
  log()->info("get_settings called - api_url: {}, protocol: {}",
              debug_optional_url(settings.api_url), settings.protocol);
  co_return write_runtime_settings(settings);
}

asio::awaitable<Result<PageValue>> update_settings(const SettingsHandles& handles,
                                                   const json& args) {
  co_return co_await update_settings(handles, args, system_secret_store());
}

// Malformed arguments are refused before anything is touched. The caller must keep `handles`,
// `args` and `store` alive until the coroutine ends, since all three are held by reference across
// its suspensions.
asio::awaitable<Result<PageValue>> update_settings(const SettingsHandles& handles, const json& args,
                                                   SecretStore& store) {
  constexpr const char* kKey = "settings";
  constexpr const char* kCommand = "update_settings";
  if (!args.is_object() || !args.contains(kKey))
    co_return Error{invalid_args(kKey, kCommand, "missing field `settings`")};
  auto read = read_runtime_settings(args.at(kKey));
  if (!read) co_return Error{invalid_args(kKey, kCommand, read.error())};
  RuntimeSettings next = std::move(*read);
  drop_expired_quiet_times(next.quiet_until, std::chrono::system_clock::now());

  // Taken before the shared settings are replaced below; both the reconnect decision and the key
  // check need the old values.
  const RuntimeSettings current = handles.settings->copy();
  // Absent and empty optionals compare as different, so going from no api_url to "" counts as a
  // change, which is right because the empty one does not fall back to the built-in URL.
  const bool connection_changed =
      next.api_url != current.api_url || next.api_key != current.api_key ||
      next.protocol != current.protocol || next.quic_url != current.quic_url;

  // Returns before the key store, the file and the reconnect messages, so a replay leaves the
  // user's saved settings and key alone.
  if (handles.replaying) {
    handles.settings->replace(next);
    log()->info("Replaying a recording: settings applied for this run only, not saved");
    co_return PageValue(nullptr);
  }

  // The key first, and only when it changed: a store that refuses it must change nothing,
  // so the dialog can say so and the user try again, and a filter click never waits on
  // (or fails for) a keyring.
  if (next.api_key != current.api_key) {
    // The store may show an unlock prompt and wait for the user: off the runtime's threads.
    auto key = std::make_shared<std::optional<std::string>>(next.api_key);
    // The blocking job writes its result here and the coroutine reads it after the await; sharing
    // ownership keeps both values alive for whichever side finishes last.
    auto stored = std::make_shared<Status>(ostrane_core::ok_status());
    // An empty key means no key: it deletes the entry instead of storing an empty secret.
    auto store_key = [&store, key, stored] {
      *stored = *key && !(*key)->empty() ? store.set(**key) : store.remove();
    };
    auto ex = co_await asio::this_coro::executor;
    // The coroutine is suspended until the store has answered, so the result is complete when it
    // is checked.
    co_await ostrane_core::run_blocking(ex, store_key);
    if (!*stored) {
      log()->warn("Could not save the API key to the keyring: {}", stored->error());
      co_return Error{"The API key could not be saved to the keyring (" + stored->error() +
                      "); nothing was changed"};
    }
  }
  // From here readers of the shared settings see the new values, before the file is written and
  // before any feed is asked to reconnect.
  handles.settings->replace(next);

  if (auto saved = save(next); !saved) co_return Error{saved.error()};

  // Changes to other settings, such as quiet times, end here and leave the live connections
  // running.
  if (connection_changed) {
    const std::string alert_url = derive_ws_url(api_url_or_default(next), kAlertsWsPath);
    // Shows the address that the chosen protocol uses: quic_url for "quic", the derived alerts URL
    // for anything else.
    log()->info("Connection settings changed, triggering reconnection ({}: {})", next.protocol,
                redact_url_for_log(next.protocol == "quic" ? next.quic_url : alert_url));
    if (auto sent = co_await send_reconnect_configs(handles, next); !sent)
      co_return Error{sent.error()};
  }
  co_return PageValue(nullptr);
}

// The messages go through the queues from the heap, moved in by send_owned.
asio::awaitable<Status> send_alert_reconnect(const SettingsHandles& handles,
                                             const RuntimeSettings& settings) {
  // A missing queue is reported just like a closed one, so the caller has one failure to handle.
  if (!handles.reconnect_tx) co_return Error{"channel closed"};
  auto config = std::make_shared<ReconnectConfig>(reconnect_config(settings));
  if (auto ec = co_await ostrane_core::send_owned(*handles.reconnect_tx, *config); ec)
    co_return Error{"channel closed"};
  co_return ostrane_core::ok_status();
}

// A null queue is skipped and the outcome of each send is ignored, so the result is void.
// `skip_pause` is copied into both messages.
asio::awaitable<void> send_side_feed_reconnects(const SettingsHandles& handles,
                                                const RuntimeSettings& settings, bool skip_pause) {
  // A side feed that has ended simply misses the message.
  if (handles.pattern_reconnect_tx) {
    auto patterns =
        std::make_shared<WsReconnectConfig>(ws_reconnect_config(settings, kPatternsWsPath));
    patterns->skip_pause = skip_pause;
    co_await ostrane_core::send_owned(*handles.pattern_reconnect_tx, *patterns);
  }
  if (handles.news_reconnect_tx) {
    auto news = std::make_shared<WsReconnectConfig>(ws_reconnect_config(settings, kNewsWsPath));
    news->skip_pause = skip_pause;
    co_await ostrane_core::send_owned(*handles.news_reconnect_tx, *news);
  }
}

// The alert feed goes first and its failure is the only one reported; when it fails, the side
// feeds are sent nothing.
asio::awaitable<Status> send_reconnect_configs(const SettingsHandles& handles,
                                               const RuntimeSettings& settings) {
  if (auto sent = co_await send_alert_reconnect(handles, settings); !sent) co_return sent;
  co_await send_side_feed_reconnects(handles, settings);
  co_return ostrane_core::ok_status();
}

}  // namespace ostrane_gui
