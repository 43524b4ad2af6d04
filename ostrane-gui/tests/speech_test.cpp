// The speech client against a speech-dispatcher of the test's own, whose one output module
// writes each utterance and its volume to a file instead of a sound card.

#include "speech/speech_client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/commands.hpp"

extern char** environ;

namespace ostrane_gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SpeechService {
 public:
  SpeechService() {
    char tmpl[] = "/tmp/ostrane-speech-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(dir_ / "conf/modules");
    fs::create_directories(dir_ / "log");
    std::ofstream(dir_ / "conf/speechd.conf")
        << "CommunicationMethod \"unix_socket\"\n"
           "LogLevel 3\n"
           // The module writes a file, but the service opens an audio output all the same:
           // libao falls back to a null device where there is no sound card.
           "AudioOutputMethod \"libao\"\n"
           "AddModule \"file\" \"sd_generic\" \"file.conf\"\n"
           "DefaultModule file\n"
           "DefaultLanguage \"en\"\n";
    // One line per utterance: the text, "|", the volume the service handed the module.
    std::ofstream(dir_ / "conf/modules/file.conf")
        << "GenericExecuteSynth \"printf '%s|%s\\\\n' \\'$DATA\\' \\'$VOLUME\\' >> "
        << spoken_path().string() << "\"\n"
        << "AddVoice \"en\" \"MALE1\" \"x\"\n"
           "GenericLanguage \"en\" \"en\" \"utf-8\"\n";
    const std::string conf = (dir_ / "conf").string(), sock = socket_path().string(),
                      logs = (dir_ / "log").string(), pid = (dir_ / "pid").string();
    std::vector<const char*> argv = {"speech-dispatcher",
                                     "-s",
                                     "-t",
                                     "0",
                                     "-c",
                                     "unix_socket",
                                     "-S",
                                     sock.c_str(),
                                     "-C",
                                     conf.c_str(),
                                     "-L",
                                     logs.c_str(),
                                     "-P",
                                     pid.c_str(),
                                     nullptr};
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ) !=
        0)
      pid_ = -1;
    for (int i = 0; i < 200 && !fs::exists(socket_path()); ++i) std::this_thread::sleep_for(50ms);
  }
  ~SpeechService() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  bool running() const { return pid_ > 0 && fs::exists(socket_path()); }
  // The service dies at once, its connections with it.
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  fs::path socket_path() const { return dir_ / "speechd.sock"; }
  fs::path spoken_path() const { return dir_ / "spoken.txt"; }

  // The utterances written so far, waiting until there are `count` of them (or 10 s).
  std::vector<std::string> spoken(std::size_t count) const {
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
      lines.clear();
      std::ifstream in(spoken_path());
      for (std::string line; std::getline(in, line);) {
        const auto bar = line.find('|');
        if (bar != std::string::npos && bar > 0) lines.push_back(line);
      }
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(50ms);
    }
    return lines;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

TEST(SpeechClient, SpeaksThroughTheServiceAtTheToneVolume) {
  SpeechService service;
  ASSERT_TRUE(service.running()) << "speech-dispatcher did not start";
  setenv("SPEECHD_ADDRESS", ("unix_socket:" + service.socket_path().string()).c_str(), 1);
  SpeechClient client("ostrane-gui-test");
  EXPECT_EQ(client.availability(10s), (SpeechAvailability{true, ""}));

  EXPECT_TRUE(client.speak("A B C D, HOD break, 3.10, up 8.8 percent", 30));
  EXPECT_TRUE(client.speak("never heard", 0));  // a silent tone: silent speech
  EXPECT_TRUE(client.speak("Q R, LOD break, and 4 more", 100));
  EXPECT_EQ(service.spoken(2),
            (std::vector<std::string>{"A B C D, HOD break, 3.10, up 8.8 percent|-40.00",
                                      "Q R, LOD break, and 4 more|100.00"}));
}

// The command the page calls: it speaks only while the option is on, at the tone's volume.
// A service that dies while connected: what follows fails as a value, the program lives
// on (the library writes to the dead socket with plain write(), which raises SIGPIPE),
// and the client still closes at once.
TEST(SpeechClient, AServiceKilledMidSessionIsAnErrorNotTheEnd) {
  SpeechService service;
  ASSERT_TRUE(service.running()) << "speech-dispatcher did not start";
  setenv("SPEECHD_ADDRESS", ("unix_socket:" + service.socket_path().string()).c_str(), 1);
  const auto closing = [&] {
    SpeechClient client("ostrane-gui-test");
    EXPECT_EQ(client.availability(10s), (SpeechAvailability{true, ""}));
    EXPECT_TRUE(client.speak("before", 30));
    EXPECT_EQ(service.spoken(1).size(), 1u);
    service.kill_now();
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
      failed = !client.speak("after", 30);
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(failed) << "the dead service was never noticed";
    EXPECT_FALSE(client.availability(1s).available);
  };
  closing();
}

// A service that takes the connection and never answers: the client says so in time, and
// closing it does not wait for the library's unbounded wait for the answer.
TEST(SpeechClient, AServiceThatNeverAnswersHoldsNeitherTheCallerNorTheExit) {
  char tmpl[] = "/tmp/ostrane-mute-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path sock = dir / "speechd.sock";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  setenv("SPEECHD_ADDRESS", ("unix_socket:" + sock.string()).c_str(), 1);
  {
    SpeechClient client("ostrane-gui-test");
    const auto answer = client.availability(300ms);
    EXPECT_FALSE(answer.available);
    EXPECT_EQ(answer.error, "the speech service did not answer in time");
  }  // returns within SpeechClient::kStopWait
  close(listener);
  fs::remove_all(dir);
}

TEST(SpeechClient, TheSpeakCommandFollowsTheSettings) {
  SpeechService service;
  ASSERT_TRUE(service.running()) << "speech-dispatcher did not start";
  setenv("SPEECHD_ADDRESS", ("unix_socket:" + service.socket_path().string()).c_str(), 1);
  boost::asio::io_context io;
  AppState state;
  state.speech = std::make_shared<SpeechClient>("ostrane-gui-test");
  RuntimeSettings settings = built_in_settings();
  settings.sound_volume = 75;
  state.settings = std::make_shared<SharedSettings>(settings);
  auto speak = [&](const nlohmann::json& args) {
    std::optional<CommandResult> out;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> { out.emplace(co_await speak_alert(state, args)); },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    io.restart();
    io.run();
    return *out;
  };

  auto off = speak({{"text", "not while off"}});
  ASSERT_TRUE(off) << off.error();
  EXPECT_TRUE(off->is_null());
  settings.speak_alerts = true;
  state.settings->replace(settings);
  auto on = speak({{"text", "A B, squeeze, 1.00, up 1.0 percent"}});
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->is_null());
  EXPECT_FALSE(speak(nlohmann::json::object()));
  state.replaying = true;
  ASSERT_TRUE(speak({{"text", "C D, squeeze"}}));
  EXPECT_EQ(service.spoken(2), (std::vector<std::string>{"A B, squeeze, 1.00, up 1.0 percent|50.00",
                                                         "Replay: C D, squeeze|50.00"}));
}

TEST(SpeechClient, AMissingServiceIsAnErrorValue) {
  const fs::path nowhere = fs::temp_directory_path() / "ostrane-no-speech" / "speechd.sock";
  setenv("SPEECHD_ADDRESS", ("unix_socket:" + nowhere.string()).c_str(), 1);
  SpeechClient client("ostrane-gui-test");
  const auto availability = client.availability(10s);
  EXPECT_FALSE(availability.available);
  EXPECT_FALSE(availability.error.empty());
  // Known missing a moment ago: the text is dropped with the reason, at once.
  auto said = client.speak("A B C D, HOD break", 30);
  ASSERT_FALSE(said);
  EXPECT_EQ(said.error(), availability.error);
}

}  // namespace
}  // namespace ostrane_gui
