#pragma once
// Recording a session and playing a recording back.
//
// Recording: the feeds hand every message they receive to a SessionRecorder, which writes
// them to one file per session under the user's data directory.
// Replay: a consumer factory of its own stands in for the alert consumers. It reads the
// recording and hands each message, at its recorded time divided by the speed, to the
// reader it came through: alert-feed messages become the supervisor's events (store,
// page events, sound), side-feed messages go through the side feeds' own handling.
// Progress goes to the page as "replay-progress".

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "alerts/alert_supervisor.hpp"
#include "ostrane_core/recording.hpp"
#include "ostrane_core/result.hpp"
#include "ostrane_core/runtime.hpp"
#include "shared/events.hpp"

namespace ostrane_gui {

// $XDG_DATA_HOME (when absolute, else ~/.local/share) / data_folder_name() / "recordings";
// nothing without a home.
std::optional<std::filesystem::path> recordings_dir();

// "session-20261217T223116Z.jsonl.gz": the session's start, in UTC.
std::string recording_file_name(std::chrono::system_clock::time_point started);

// Creates the recordings directory (the folders it creates are the owner's alone) and a
// new recording in it, named by `started`.
// `on_failure` is called (on the writer's thread) when writing fails and recording stops.
ostrane_core::Result<std::shared_ptr<ostrane_core::SessionRecorder>> start_session_recording(
    const std::filesystem::path& dir, std::chrono::system_clock::time_point started,
    std::function<void(const std::string&)> on_failure = {});

// One replay: the file, its pace, and how far it has got (shared with get_replay_status).
class ReplayRun {
 public:
  ReplayRun(std::filesystem::path file, double speed, ostrane_core::RecordingSummary summary);

  const std::filesystem::path& file() const { return file_; }
  double speed() const { return speed_; }
  const ostrane_core::RecordingSummary& summary() const { return summary_; }

  // {"file": name, "speed": N, "position_ms": n, "total_ms": n, "messages": n,
  //  "done": bool, "error": text or null}
  std::string status_text() const;
  void update(std::chrono::microseconds position, bool done, std::optional<std::string> error);

  // The page asked where the replay stands, so it listens to the events: the replay starts
  // then, else the first side-feed items would reach no page.
  ostrane_core::Latch& page_ready() { return *page_ready_; }

 private:
  std::filesystem::path file_;
  double speed_;
  ostrane_core::RecordingSummary summary_;
  mutable std::mutex mutex_;
  std::chrono::microseconds position_{0};
  bool done_ = false;
  std::optional<std::string> error_;
  std::shared_ptr<ostrane_core::Latch> page_ready_ = std::make_shared<ostrane_core::Latch>();
};

// How often the page hears where the replay stands.
inline constexpr std::chrono::milliseconds kReplayProgressInterval{250};

// Consumer factories that play `run` instead of connecting (for either protocol); no
// missed alerts are fetched.
ConsumerFactories replay_consumer_factories(std::shared_ptr<ReplayRun> run,
                                            std::shared_ptr<EventSink> events);

}  // namespace ostrane_gui
