#include "speech/speech_client.hpp"

#include <libspeechd.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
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

// The library writes to the service with plain write(): a service that died would end
// the program with SIGPIPE. Blocked in the worker, the signal stays with it and the
// write fails with EPIPE instead.
void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The library waits for every answer without a bound: a service that stops answering
// would hold the worker for good.
void bound_waits(SPDConnection* c) {
  if (!c || c->socket < 0) return;
  timeval tv{};
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(SpeechClient::kReplyTimeout).count();
  setsockopt(c->socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(c->socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

SpeechClient::SpeechClient(std::string client_name)
    : core_(std::make_shared<Core>(std::move(client_name))), worker_([core = core_] {
        block_sigpipe();
        core->run();
      }) {}

SpeechClient::~SpeechClient() {
  std::unique_lock lock(core_->mutex);
  core_->stopping = true;
  core_->wake.notify_all();
  const bool finished =
      core_->finished_cv.wait_for(lock, kStopWait, [&] { return core_->finished; });
  lock.unlock();
  if (finished) {
    worker_.join();
  } else {
    log()->warn("Speech service: not answering; closing without it");
    worker_.detach();
  }
}

bool SpeechClient::Core::failed_recently(std::chrono::steady_clock::time_point now) const {
  return !connected && last_error && now - last_failure < kRetryAfter;
}

ostrane_core::Status SpeechClient::speak(std::string text, int volume_percent) {
  volume_percent = std::clamp(volume_percent, 0, 100);
  {
    std::lock_guard lock(core_->mutex);
    if (core_->failed_recently(std::chrono::steady_clock::now()))
      return ostrane_core::Error{*core_->last_error};
    if (volume_percent == 0 || text.empty()) return ostrane_core::ok_status();
    if (core_->queue.size() >= kMaxQueued) core_->queue.pop_front();
    core_->queue.push_back({std::move(text), volume_percent});
  }
  core_->wake.notify_one();
  return ostrane_core::ok_status();
}

SpeechAvailability SpeechClient::availability(std::chrono::milliseconds wait) {
  auto& c = *core_;
  std::unique_lock lock(c.mutex);
  if (!c.connected && !c.failed_recently(std::chrono::steady_clock::now())) {
    const auto seen = c.attempts;
    c.probe = true;
    c.wake.notify_one();
    if (!c.attempted.wait_for(lock, wait, [&] { return c.attempts != seen; }))
      return {false, "the speech service did not answer in time"};
  }
  if (c.connected) return {true, ""};
  return {false, c.last_error.value_or("the speech service is not available")};
}

void SpeechClient::Core::run() {
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [&] { return stopping || probe || !queue.empty(); });
    if (stopping) break;
    std::deque<Utterance> batch = std::exchange(queue, {});
    probe = false;
    lock.unlock();
    if (ensure_connected())
      for (const auto& u : batch) {
        {
          std::lock_guard stop_lock(mutex);
          if (stopping) break;
        }
        say(u);
      }
    lock.lock();
  }
  lock.unlock();
  if (connection) spd_close(as_connection(std::exchange(connection, nullptr)));
  lock.lock();
  finished = true;
  finished_cv.notify_all();
}

bool SpeechClient::Core::ensure_connected() {
  if (connection) return true;
  {
    std::lock_guard lock(mutex);
    if (failed_recently(std::chrono::steady_clock::now())) return false;
  }
  std::string why;
  SPDConnection* c = open_connection(client_name, why);
  // Only the user's own service is started; an address given in SPEECHD_ADDRESS is used
  // as it is.
  if (!c && !std::getenv("SPEECHD_ADDRESS")) {
    spawn_service();
    why.clear();
    c = open_connection(client_name, why);
  }
  if (!c) log()->warn("Speech service not available: {}", why);
  bound_waits(c);
  {
    std::lock_guard lock(mutex);
    ++attempts;
    connected = c != nullptr;
    if (c) {
      last_error.reset();
    } else {
      last_error = std::move(why);
      last_failure = std::chrono::steady_clock::now();
    }
  }
  attempted.notify_all();
  connection = c;
  return c != nullptr;
}

void SpeechClient::Core::say(const Utterance& u) {
  if (!connection) return;
  auto* c = as_connection(connection);
  // The service's volume runs from -100 to 100; the tone's from 0 to 100.
  if (spd_set_volume(c, u.volume * 2 - 100) != 0 || spd_say(c, SPD_MESSAGE, u.text.c_str()) < 0)
    disconnect("the speech service closed the connection");
}

void SpeechClient::Core::disconnect(std::string why) {
  log()->warn("Speech service failed: {}", why);
  spd_close(as_connection(std::exchange(connection, nullptr)));
  std::lock_guard lock(mutex);
  connected = false;
  last_error = std::move(why);
  last_failure = std::chrono::steady_clock::now();
}

}  // namespace ostrane_gui
