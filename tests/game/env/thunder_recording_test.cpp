// A storm's thunder really sounds: OpenAL Soft's wave backend records the mix into a file.
// OpenAL Soft reads its driver list once per process, so the storm plays in a copy of this
// program, started with QORVALE_THUNDER_CHILD naming a folder; it runs before main() and the
// parent reads the recording.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/openal_sound.h"
#include "engine/audio/sound.h"
#include "engine/audio/sound_file.h"
#include "engine/core/threads.h"
#include "game/env/weather.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qorvale;

// Forces a storm over a synthesized bank, strikes at once and lets the boom play out.
int storm_scene(const fs::path& dir) {
  engine::set_main_thread();
  std::string error;
  auto manager = engine::OpenALSoundManager::open(error);
  if (!manager) {
    std::printf("%s\n", error.c_str());
    return 2;
  }
  engine::NodePath scene("render");
  WeatherPeers p;
  p.world_seed = 1;
  p.env_override = "storm";
  p.game_hours = [] { return 10.0; };
  p.sounds = manager.get();
  p.generated_dir = dir / "generated";
  p.precip.scene_root = scene;
  p.seed = 11;
  Weather w(std::move(p));
  if (w.thunder.size() != 3) return 3;
  for (int i = 0; i < 150; ++i) w.update(0.1);
  if (w.state() != "storm") return 4;
  w.strike_timer = 0.01;  // strike now
  w.update(0.02);
  if (w.booms.size() != 1 || w.flash != 1.0) return 5;
  w.booms.front().delay = 0.01;  // and boom at once
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (std::chrono::steady_clock::now() < end) {
    w.update(0.016);
    manager->update();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  manager.reset();  // closing the device finishes the file
  return 0;
}

const bool child_ran = [] {
  const char* dir = std::getenv("QORVALE_THUNDER_CHILD");
  if (dir == nullptr) return false;
  const int code = storm_scene(dir);
  std::fflush(stdout);
  std::_Exit(code);
}();

int run_child(const fs::path& dir, const fs::path& conf) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    if (var.rfind("ALSOFT_", 0) == 0 || var.rfind("QORVALE_THUNDER_CHILD=", 0) == 0) continue;
    env.push_back(var);
  }
  env.push_back("QORVALE_THUNDER_CHILD=" + dir.string());
  env.push_back("ALSOFT_DRIVERS=wave");
  env.push_back("ALSOFT_CONF=" + conf.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ThunderRecording, a_forced_storm_records_thunder_that_is_not_silent) {
  const fs::path dir = fs::temp_directory_path() / ("qorvale_thunder_rec_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path out = dir / "out.wav", conf = dir / "alsoft.conf";
  std::ofstream(conf) << "[wave]\nfile = " << out.string() << "\n";
  ASSERT_EQ(run_child(dir, conf), 0);
  auto file = engine::SoundFile::open(out);
  ASSERT_TRUE(file) << "no recording";
  std::vector<std::int16_t> pcm;
  while (file->read(65536, pcm) > 0) {
  }
  double peak = 0.0, sum = 0.0;
  for (const auto s : pcm) {
    peak = std::max(peak, std::abs(s / 32768.0));
    sum += (s / 32768.0) * (s / 32768.0);
  }
  const double rms = pcm.empty() ? 0.0 : std::sqrt(sum / double(pcm.size()));
  // Well above the noise floor, and scaled down by the boom's gain (at most 0.95 × 0.55).
  EXPECT_GT(peak, 0.05);
  EXPECT_LT(peak, 0.6);
  EXPECT_GT(rms, 0.003);
  fs::remove_all(dir);
}

}  // namespace
