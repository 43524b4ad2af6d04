#include "speech/speech_client.hpp"

#include <libspeechd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "ostrane_core/log.hpp"

extern char** environ;

namespace ostrane_gui {

namespace {

auto log() {
  return ostrane_core::logger("ostrane_gui::speech");
}

SPDConnection* as_connection(void* p) {
  return static_cast<SPDConnection*>(p);
}

SPDConnection* open_connection(const std::string& client_name, std::string& why) {
  char* error = nullptr;
  SPDConnection* c = spd_open2(client_name.c_str(), "alerts", nullptr, SPD_MODE_SINGLE, nullptr,
                               /*autospawn=*/0, &error);
  if (!c) why = error && *error ? error : "could not connect to the speech service";
  std::free(error);
  return c;
}

// Starts the user's speech service the way its clients do ("--spawn": only where the
// system allows it, and it returns once the service listens). Started by the library,
// it would inherit every open descriptor of the program (sockets, the X connection);
// started here, it gets none.
void spawn_service() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  pid_t pid = -1;
  char arg0[] = "speech-dispatcher";
  char arg1[] = "--spawn";
  char* argv[] = {arg0, arg1, nullptr};
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = posix_spawnp(&pid, arg0, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) waitpid(pid, nullptr, 0);
}

}  // namespace

SpeechClient::SpeechClient(std::string client_name)
    : client_name_(std::move(client_name)), worker_([this] { run(); }) {}

SpeechClient::~SpeechClient() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

bool SpeechClient::failed_recently(std::chrono::steady_clock::time_point now) const {
  return !connected_ && last_error_ && now - last_failure_ < kRetryAfter;
}

ostrane_core::Status SpeechClient::speak(std::string text, int volume_percent) {
  volume_percent = std::clamp(volume_percent, 0, 100);
  {
    std::lock_guard lock(mutex_);
    if (failed_recently(std::chrono::steady_clock::now())) return ostrane_core::Error{*last_error_};
    if (volume_percent == 0 || text.empty()) return ostrane_core::ok_status();
    if (queue_.size() >= kMaxQueued) queue_.pop_front();
    queue_.push_back({std::move(text), volume_percent});
  }
  wake_.notify_one();
  return ostrane_core::ok_status();
}

SpeechAvailability SpeechClient::availability(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!connected_ && !failed_recently(std::chrono::steady_clock::now())) {
    const auto seen = attempts_;
    probe_ = true;
    wake_.notify_one();
    if (!attempted_.wait_for(lock, wait, [&] { return attempts_ != seen; }))
      return {false, "the speech service did not answer in time"};
  }
  if (connected_) return {true, ""};
  return {false, last_error_.value_or("the speech service is not available")};
}

void SpeechClient::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || probe_ || !queue_.empty(); });
    if (stopping_) break;
    std::deque<Utterance> batch = std::exchange(queue_, {});
    probe_ = false;
    lock.unlock();
    if (ensure_connected())
      for (const auto& u : batch) say(u);
    lock.lock();
  }
  lock.unlock();
  if (connection_) spd_close(as_connection(std::exchange(connection_, nullptr)));
}

bool SpeechClient::ensure_connected() {
  if (connection_) return true;
  {
    std::lock_guard lock(mutex_);
    if (failed_recently(std::chrono::steady_clock::now())) return false;
  }
  std::string why;
  SPDConnection* c = open_connection(client_name_, why);
  // Only the user's own service is started; an address given in SPEECHD_ADDRESS is used
  // as it is.
  if (!c && !std::getenv("SPEECHD_ADDRESS")) {
    spawn_service();
    why.clear();
    c = open_connection(client_name_, why);
  }
  if (!c) log()->warn("Speech service not available: {}", why);
  {
    std::lock_guard lock(mutex_);
    ++attempts_;
    connected_ = c != nullptr;
    if (c) {
      last_error_.reset();
    } else {
      last_error_ = std::move(why);
      last_failure_ = std::chrono::steady_clock::now();
    }
  }
  attempted_.notify_all();
  connection_ = c;
  return c != nullptr;
}

void SpeechClient::say(const Utterance& u) {
  if (!connection_) return;
  auto* c = as_connection(connection_);
  // The service's volume runs from -100 to 100; the tone's from 0 to 100.
  if (spd_set_volume(c, u.volume * 2 - 100) != 0 || spd_say(c, SPD_MESSAGE, u.text.c_str()) < 0)
    disconnect("the speech service closed the connection");
}

void SpeechClient::disconnect(std::string why) {
  log()->warn("Speech service failed: {}", why);
  spd_close(as_connection(std::exchange(connection_, nullptr)));
  std::lock_guard lock(mutex_);
  connected_ = false;
  last_error_ = std::move(why);
  last_failure_ = std::chrono::steady_clock::now();
}

}  // namespace ostrane_gui
