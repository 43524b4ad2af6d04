#pragma once
// Speaks short texts through the desktop's speech service (speech-dispatcher). The
// connection is made and used on a thread of its own, so neither the window nor the
// runtime ever waits for the service; failures come back as values.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ostrane_core/result.hpp"

namespace ostrane_gui {

struct SpeechAvailability {
  bool available = false;
  std::string error;  // why not, when not available
  friend bool operator==(const SpeechAvailability&, const SpeechAvailability&) = default;
};

class SpeechClient {
 public:
  // The service is reached at SPEECHD_ADDRESS when set, else at the user's default
  // address, where it is started when it is not running and the system allows it.
  explicit SpeechClient(std::string client_name);
  ~SpeechClient();
  SpeechClient(const SpeechClient&) = delete;
  SpeechClient& operator=(const SpeechClient&) = delete;

  // Queues one utterance at a volume of 0 to 100 (the tone's setting; 0 says nothing) and
  // returns at once. An error when the last attempt to reach the service failed a moment
  // ago: the text is dropped then.
  ostrane_core::Status speak(std::string text, int volume_percent);

  // Whether the service can be reached; connects when it is not connected, waiting at
  // most `wait` for the answer.
  SpeechAvailability availability(std::chrono::milliseconds wait);

  // Queued utterances never grow past this; the oldest go first.
  static constexpr std::size_t kMaxQueued = 16;
  // After a failed attempt, no new one before this much time has passed.
  static constexpr std::chrono::seconds kRetryAfter{10};

  // Every wait for the service's answer ends after this; closing waits at most
  // kStopWait for the worker, which is then left to end on its own.
  static constexpr std::chrono::seconds kReplyTimeout{2};
  static constexpr std::chrono::seconds kStopWait{1};

 private:
  struct Utterance {
    std::string text;
    int volume = 0;
  };
  // What the worker uses: shared with it, so a worker still stuck in the library when
  // the client goes never touches freed memory.
  struct Core {
    explicit Core(std::string name) : client_name(std::move(name)) {}
    void run();
    bool ensure_connected();  // worker thread only
    void say(const Utterance& u);
    void disconnect(std::string why);
    bool failed_recently(std::chrono::steady_clock::time_point now) const;  // under mutex

    const std::string client_name;
    void* connection = nullptr;  // the library's SPDConnection; worker thread only

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable attempted;
    std::condition_variable finished_cv;
    std::deque<Utterance> queue;
    bool probe = false;
    bool stopping = false;
    bool finished = false;
    bool connected = false;
    std::uint64_t attempts = 0;
    std::optional<std::string> last_error;
    std::chrono::steady_clock::time_point last_failure{};
  };

  std::shared_ptr<Core> core_;
  std::thread worker_;
};

}  // namespace ostrane_gui
