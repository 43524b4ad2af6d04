#pragma once
// The settings file, the messages that restart the feeds with new connection settings,
// and the commands get_settings and update_settings.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ostrane_core/result.hpp"
#include "settings/credentials.hpp"
#include "settings/endpoints.hpp"
#include "settings/settings_record.hpp"
#include "settings/shared_settings.hpp"
#include "shared/events.hpp"
#include "shared/shared_state.hpp"

namespace ostrane_gui {

// To the alert supervisor: restart the alert consumer with these settings.
struct ReconnectConfig {
  std::string ws_url;  // derive_ws_url(base, "/api/ws/alerts"), without the key
  std::optional<std::string> api_key;
  std::string protocol;
  std::string quic_url;
  friend bool operator==(const ReconnectConfig&, const ReconnectConfig&) = default;
};

// To the pattern or news consumer: reconnect to this URL (without the key) with this key.
struct WsReconnectConfig {
  std::string url;
  std::optional<std::string> api_key;
  // Connect again without the usual pause after leaving the current connection. Only a
  // reconnect after resume or a network change sets it: that connection is presumed
  // dead, and waiting would leave the feed down for nothing.
  bool skip_pause = false;
  friend bool operator==(const WsReconnectConfig&, const WsReconnectConfig&) = default;
};

ReconnectConfig reconnect_config(const RuntimeSettings& settings);
// path: kPatternsWsPath or kNewsWsPath.
WsReconnectConfig ws_reconnect_config(const RuntimeSettings& settings, std::string_view path);

// The user's configuration directory by the XDG rules (XDG_CONFIG_HOME when absolute,
// else the home directory's ".config") joined with data_folder_name() ("ostrane-gui"
// without a profile); nothing without a home.
std::optional<std::filesystem::path> config_dir();
// config_dir() / "settings.json".
std::optional<std::filesystem::path> settings_path();

// Older versions stored the full alert WebSocket URL: derive api_url from it when
// api_url is absent and websocket_url is not empty.
void migrate(RuntimeSettings& settings);

// The settings from the file, migrated, with the key from the secret store; nothing when
// there is no usable file (the caller then uses built_in_settings()). A key still found
// in the file is moved to the secret store.
std::optional<RuntimeSettings> load();
std::optional<RuntimeSettings> load(SecretStore& store);
// The two halves of load(): the file (read and migrated, fast), then the key from the
// secret store, which may wait for the user to unlock it (a start-up task does this
// part, never the window's thread).
std::optional<RuntimeSettings> load_file();
void take_key_from_store(RuntimeSettings& settings, SecretStore& store);

// Writes the record without its key: a temporary file in the same directory, renamed
// over settings.json, so a failed write never leaves a truncated file.
ostrane_core::Status save(const RuntimeSettings& settings);

// What the settings commands touch: the shared record, and the queues that restart the
// alert feed and the two side feeds (each may be null: that feed is gone).
struct SettingsHandles {
  std::shared_ptr<SharedSettings> settings;
  QueuePtr<ReconnectConfig> reconnect_tx;
  QueuePtr<WsReconnectConfig> pattern_reconnect_tx;
  QueuePtr<WsReconnectConfig> news_reconnect_tx;
  // Replaying a recording: update_settings keeps the new record for this run only, with no
  // file written, no key stored and no feed restarted.
  bool replaying = false;
};

// Commands. `args` is the command's whole argument object.
boost::asio::awaitable<ostrane_core::Result<PageValue>> get_settings(
    const SettingsHandles& handles);
boost::asio::awaitable<ostrane_core::Result<PageValue>> update_settings(
    const SettingsHandles& handles, const nlohmann::json& args);
boost::asio::awaitable<ostrane_core::Result<PageValue>> update_settings(
    const SettingsHandles& handles, const nlohmann::json& args, SecretStore& store);

// Puts a ReconnectConfig into the supervisor's queue (waiting while it is full; "channel
// closed" when the supervisor is gone), then a WsReconnectConfig into each side-feed
// queue (failures ignored).
boost::asio::awaitable<ostrane_core::Status> send_reconnect_configs(
    const SettingsHandles& handles, const RuntimeSettings& settings);
// The two halves of it.
boost::asio::awaitable<ostrane_core::Status> send_alert_reconnect(const SettingsHandles& handles,
                                                                  const RuntimeSettings& settings);
// `skip_pause` goes into both messages.
boost::asio::awaitable<void> send_side_feed_reconnects(const SettingsHandles& handles,
                                                       const RuntimeSettings& settings,
                                                       bool skip_pause = false);

}  // namespace ostrane_gui
