#pragma once
// The application state shared by commands and tasks. Commands get it by reference;
// tasks get reference-counted handles to single members, never the record.

#include <filesystem>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "alerts/alert_list.hpp"
#include "ostrane_core/recording.hpp"
#include "ostrane_core/runtime.hpp"
#include "settings/settings.hpp"
#include "settings/shared_settings.hpp"
#include "shared/events.hpp"
#include "shared/shared_state.hpp"

namespace ostrane_gui {

class SpeechClient;
class ReplayRun;

// The settings commands are given their part of it (the settings and the reconnect queues).
struct AppState : SettingsHandles {
  std::shared_ptr<AlertList> alerts;
  std::shared_ptr<SharedFlag> connected;
  std::shared_ptr<SharedFlag> pattern_connected;
  std::shared_ptr<SharedFlag> news_connected;
  std::shared_ptr<ostrane_core::ShutdownSignal> shutdown_tx;
  std::shared_ptr<ostrane_core::Notify> cache_notify;
  std::filesystem::path cache_path;
  // Set once the key has been read from the secret store at start-up (which may wait for
  // the user to unlock it); commands that use the key wait for it. None: nothing to wait.
  std::shared_ptr<ostrane_core::Latch> key_loaded;

  // Not shared with the page: where tasks run, where events go, the window.
  boost::asio::any_io_executor executor;
  // The alert feed's own thread (the supervisor and its consumer): an alert goes from the
  // socket to the page's queue without waking another thread.
  boost::asio::any_io_executor feed_executor;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<WindowOps> window;
  // Spoken alerts; none in tests that do not speak.
  std::shared_ptr<SpeechClient> speech;
  // Replaying a recording instead of connecting; none in a live run.
  std::shared_ptr<ReplayRun> replay;
  // Record this session whatever the settings say (--record).
  bool record_requested = false;
  // The session's recording, once started; none when not recording.
  std::shared_ptr<ostrane_core::SessionRecorder> recorder;
};

}  // namespace ostrane_gui
