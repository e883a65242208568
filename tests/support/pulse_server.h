#pragma once
// A PulseAudio server of the test's own: HOME and XDG_RUNTIME_DIR in a temporary folder, one
// null sink and no sound card, reached through PULSE_SERVER while it lives. Works as root too.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/fs.h"
#include "util/process.h"

namespace testsupport {

class PulseServer {
 public:
  // Without `serve` only the folders and variables are made: the socket is never served.
  explicit PulseServer(const std::string& tag, bool serve = true) {
    root = std::filesystem::temp_directory_path() / ("qor_pulse_" + std::to_string(::getpid()) + "_" + tag);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    socket = root / "run" / "native";
    save("HOME", root / "home");
    save("XDG_RUNTIME_DIR", root / "run");
    save("PULSE_SERVER", "unix:" + socket.string());
    const auto daemon = util::find_program("pulseaudio");
    if (!serve || !daemon) return;
    util::SpawnOptions o;
    o.err = util::ChildStream::to_file(root / "pulseaudio.log");
    _daemon = util::Child::spawn({daemon->string(), "-n", "--daemonize=no", "--exit-idle-time=-1",
                                  "--use-pid-file=no", "-L", "module-null-sink sink_name=qor_null", "-L",
                                  "module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()},
                                 o);
    for (int i = 0; i < 200 && _daemon && !running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~PulseServer() {
    _player.reset();
    _daemon.reset();
    for (auto it = _saved.rbegin(); it != _saved.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // True once the server answers.
  bool running() const {
    const auto pactl = util::find_program("pactl");
    return pactl && util::run_captured({pactl->string(), "info"}, 5.0).exit_code == 0;
  }

  // Plays a full-scale mono sine at `hz` for `seconds` into the default sink, in the background,
  // at a low latency. The idle null sink renders two seconds ahead; suspending and resuming it
  // makes it start afresh at the player's latency, so a capture hears the tone at once.
  bool play_sine(double hz, double seconds) {
    const auto pacat = util::find_program("pacat");
    if (!pacat) return false;
    std::string raw;
    const int rate = 44100;
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i) {
      const float v = static_cast<float>(std::sin(2.0 * 3.141592653589793 * hz * i / rate));
      raw.append(reinterpret_cast<const char*>(&v), 4);
    }
    util::atomic_write(root / "sine.f32", raw, false);
    util::SpawnOptions o;
    o.err = util::ChildStream::to_file(root / "pacat.log");
    _player = util::Child::spawn({pacat->string(), "--latency-msec=10", "--format=float32le", "--rate=44100",
                                  "--channels=1", "--raw", (root / "sine.f32").string()},
                                 o);
    if (!_player) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // connected
    const auto pactl = util::find_program("pactl");
    return pactl &&
           util::run_captured({pactl->string(), "suspend-sink", "qor_null", "1"}, 5.0).exit_code == 0 &&
           util::run_captured({pactl->string(), "suspend-sink", "qor_null", "0"}, 5.0).exit_code == 0;
  }

  std::filesystem::path root;
  std::filesystem::path socket;

 private:
  void save(const std::string& name, const std::filesystem::path& value) {
    const char* old = std::getenv(name.c_str());
    _saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> _saved;
  std::optional<util::Child> _daemon;
  std::optional<util::Child> _player;
};

}  // namespace testsupport
