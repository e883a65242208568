/*
 * Checks which sound manager an App builds from its config page and when in a frame it updates
 * that manager. open_with loads the page and then builds the App, so a test calls it first and
 * adds its tasks or its own manager afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/app/app.h"
#include "engine/audio/null_sound.h"
#include "engine/audio/openal_sound.h"
#include "engine/core/config_pages.h"
#include "tests/engine/audio/fixtures.h"  // the null OpenAL driver unless one is set

namespace {

using engine::TaskStatus;

class AppSoundTest : public ::testing::Test {
 protected:
  void open_with(const std::string& audio_line) {
    engine::config_pages().load_page("app-sound-test",
                                     "window-type offscreen\nwin-size 32 32\nsync-video 0\n" + audio_line);
    app = std::make_unique<engine::App>();
  }
  // The App is destroyed first, so the page outlives it.
  void TearDown() override {
    app.reset();
    engine::config_pages().remove_page("app-sound-test");
  }
  std::unique_ptr<engine::App> app;
};

TEST_F(AppSoundTest, the_audio_library_line_picks_the_manager_when_the_app_starts) {
  open_with("audio-library-name null");
  EXPECT_NE(dynamic_cast<engine::NullSoundManager*>(&app->sfx_manager()), nullptr);
  app.reset();
  open_with("audio-library-name p3openal_audio");
  EXPECT_NE(dynamic_cast<engine::OpenALSoundManager*>(&app->sfx_manager()), nullptr);
}

// Records the frame's order through an injected manager.
class RecordingManager : public engine::SoundManager {
 public:
  // Keeps a reference, so the log must outlive the manager, whose destructor still writes to it.
  explicit RecordingManager(std::vector<std::string>& log) : _log(log) {}
  ~RecordingManager() override { _log.push_back("shutdown"); }
  std::shared_ptr<engine::Sound> load_sfx(const std::filesystem::path&) override { return nullptr; }
  void update() override { _log.push_back("sound update"); }

 private:
  std::vector<std::string>& _log;
};

TEST_F(AppSoundTest, an_injected_manager_updates_after_the_frames_tasks) {
  open_with("audio-library-name null");
  std::vector<std::string> log;
  app->set_sfx_manager(std::make_unique<RecordingManager>(log));
  app->task_mgr().add("late", 1000, [&] {
    log.push_back("task");
    return TaskStatus::cont;
  });
  app->step();
  app->step();
  // Destroys the App, and the manager it owns, while the log is still alive; left to TearDown, the
  // manager's destructor would write to a vector already gone. It also gets the shutdown entry in
  // before the comparison.
  app.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"task", "sound update", "task", "sound update", "shutdown"}));
}

}  // namespace
