/*
 * Checks that the silent manager loads real files and reports their name, length and settings
 * without ever playing them, and that the config page decides between it and the OpenAL manager.
 * Two tests write their sounds into a temporary folder that goes when they end; the third builds
 * managers from config pages alone.
 */
#include "engine/audio/null_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/audio/openal_sound.h"
#include "engine/core/config_pages.h"
#include "engine/core/threads.h"
#include "tests/engine/audio/fixtures.h"
#include "util/fs.h"

namespace {

using namespace audio_test;

TEST(NullSound, loads_what_libsndfile_opens_and_never_plays) {
  TempDir dir;
  write_tone(dir / "short.wav", WAV16, 0.5);
  write_tone(dir / "long.ogg", OGG, 12.0, 22050, 2);
  engine::NullSoundManager manager;
  for (const auto& [name, seconds] : {std::pair{"short.wav", 0.5}, std::pair{"long.ogg", 12.0}}) {
    SCOPED_TRACE(name);
    const auto sound = manager.load_sfx(dir / name);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->name(), util::path_text(dir / name));
    EXPECT_NEAR(sound->length(), seconds, 1e-3);
    // Looping, playing, seeking and an update would together move a real sound on; here the status
    // stays ready and the time 0, and only the loop flag is kept.
    sound->set_loop(true);
    sound->play();
    sound->seek(0.25);
    manager.update();
    EXPECT_EQ(sound->status(), engine::SoundStatus::ready);
    EXPECT_EQ(sound->time(), 0.0);
    EXPECT_TRUE(sound->loop());
    sound->stop();
  }
  EXPECT_FALSE(manager.load_sfx(dir / "absent.wav"));
}

TEST(NullSound, volume_and_rate_keep_only_sensible_values) {
  TempDir dir;
  write_tone(dir / "a.wav", WAV16, 0.1);
  engine::NullSoundManager manager;
  const auto sound = manager.load_sfx(dir / "a.wav");
  ASSERT_TRUE(sound);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Step {
    double volume, rate;
    double want_volume, want_rate;
  };
  // Each step starts from the values the one before left. A volume of -1 becomes 0, while a rate
  // of 0 is refused and leaves 2; NaN and infinity change neither; 1.5 shows that volume may pass
  // 1, and the rate of -3 beside it again leaves 2.
  const Step steps[] = {
      {0.5, 2.0, 0.5, 2.0},  {-1.0, 0.0, 0.0, 2.0}, {nan, nan, 0.0, 2.0},
      {1.5, -3.0, 1.5, 2.0}, {inf, inf, 1.5, 2.0},  {0.25, 0.5, 0.25, 0.5},
  };
  for (const Step& s : steps) {
    sound->set_volume(s.volume);
    sound->set_play_rate(s.rate);
    EXPECT_EQ(sound->volume(), s.want_volume) << s.volume;
    EXPECT_EQ(sound->play_rate(), s.want_rate) << s.rate;
  }
}

TEST(SoundManagerChoice, the_audio_library_name_picks_the_manager) {
  engine::set_main_thread();
  struct Case {
    const char* page;
    bool null_manager;
  };
  // A page without the line gives the OpenAL manager too. That needs a device that opens, which
  // the null driver set by default in the fixtures header provides on a machine without a sound
  // card.
  for (const Case& c : {Case{"audio-library-name null", true},
                        Case{"audio-library-name p3openal_audio", false}, Case{"", false}}) {
    SCOPED_TRACE(c.page);
    engine::ConfigPages pages;
    pages.load_page("test", c.page);
    const auto manager = engine::make_sound_manager(pages);
    ASSERT_TRUE(manager);
    EXPECT_EQ(dynamic_cast<engine::NullSoundManager*>(manager.get()) != nullptr, c.null_manager);
    EXPECT_EQ(dynamic_cast<engine::OpenALSoundManager*>(manager.get()) != nullptr, !c.null_manager);
  }
}

}  // namespace
