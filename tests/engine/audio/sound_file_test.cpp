/*
 * Checks how sound files are opened and decoded, and how loading fails. The failure test feeds a
 * table of unusable inputs to the OpenAL manager and the null manager and compares what each
 * prints, so both must reject the same files in the same way. The other tests write files with
 * known levels into a temporary directory, open them through SoundFile without a manager, and
 * compare the 16-bit samples read back with values worked out by hand.
 */
#include "engine/audio/sound_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/audio/null_sound.h"
#include "engine/audio/openal_sound.h"
#include "engine/core/threads.h"
#include "tests/engine/audio/fixtures.h"
#include "tests/support/console_capture.h"
#include "util/fs.h"

namespace {

using namespace audio_test;

struct BadFile {
  const char* name;
  // Puts the bad input at the path it is given; it may also create a directory there, or nothing
  // at all.
  std::function<void(const fs::path&)> make;
};

std::vector<BadFile> bad_files() {
  return {
      {"empty.wav", [](const fs::path& p) { write_bytes(p, ""); }},
      {"truncated.wav", [](const fs::path& p) { write_bytes(p, wav_header(1, 44100, 16, 8).substr(0, 20)); }},
      {"text.ogg", [](const fs::path& p) { write_bytes(p, "this is plain text, not a sound\n"); }},
      {"x.wav", [](const fs::path& p) { fs::create_directory(p); }},
      {"missing.wav", [](const fs::path&) {}},
      {"zero_frames.wav", [](const fs::path& p) { write_bytes(p, wav_header(1, 44100, 16, 0)); }},
      {"zero_channels.wav",
       [](const fs::path& p) { write_bytes(p, wav_header(0, 44100, 16, 8) + std::string(8, '\0')); }},
      {"absurd_rate.wav",
       [](const fs::path& p) { write_bytes(p, wav_header(1, 3000000, 16, 8) + std::string(8, '\0')); }},
      {"zero_rate.wav",
       [](const fs::path& p) { write_bytes(p, wav_header(1, 0, 16, 8) + std::string(8, '\0')); }},
  };
}

// Empty text gives no lines, a last line without a newline still counts, and so does a blank line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class SoundFileTest : public ::testing::Test {
 protected:
  void SetUp() override { engine::set_main_thread(); }
  TempDir dir;
};

TEST_F(SoundFileTest, bad_input_gives_an_empty_handle_and_one_line_on_both_managers) {
  std::string error;
  auto openal = engine::OpenALSoundManager::open(error, 8);
  ASSERT_TRUE(openal) << error;
  engine::NullSoundManager null_manager;
  // Each input is made once and then loaded by both managers from the same path.
  for (const auto& bad : bad_files()) {
    const fs::path path = dir / bad.name;
    bad.make(path);
    for (engine::SoundManager* manager : {static_cast<engine::SoundManager*>(openal.get()),
                                          static_cast<engine::SoundManager*>(&null_manager)}) {
      SCOPED_TRACE(bad.name);
      // A fresh capture for each load keeps one manager's output out of the other's count; the
      // OpenAL device was opened earlier, so its messages are not counted either.
      testsupport::ConsoleCapture console;
      const auto sound = manager->load_sfx(path);
      const auto lines = lines_of(console.text());
      EXPECT_FALSE(sound);
      // Stops the test here on a wrong count, since the next check indexes the first line.
      ASSERT_EQ(lines.size(), 1u);
      // Searching backwards from position 0 makes this a starts-with test; the reason after the
      // colon is left free.
      EXPECT_EQ(lines[0].rfind("[audio] cannot load " + util::path_text(path) + ": ", 0), 0u) << lines[0];
    }
  }
}

TEST_F(SoundFileTest, reads_mono_and_stereo_as_they_are_with_the_header_length) {
  struct Case {
    const char* name;
    int format, rate, channels;
    double seconds;
    int peak_error;  // Vorbis rings a little past the source's peaks
  };
  const Case cases[] = {
      {"mono.wav", WAV16, 22050, 1, 0.5, 2},
      {"stereo.wav", WAV16, 48000, 2, 1.25, 2},
      {"mono.ogg", OGG, 44100, 1, 2.0, 1500},
      {"stereo.ogg", OGG, 32000, 2, 0.75, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_tone(dir / c.name, c.format, c.seconds, c.rate, c.channels);
    auto file = engine::SoundFile::open(dir / c.name);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->rate(), c.rate);
    EXPECT_EQ(file->channels(), c.channels);
    EXPECT_NEAR(file->length(), c.seconds, 1e-3);
    std::vector<std::int16_t> pcm;
    std::size_t frames = 0;
    while (const std::size_t n = file->read(4096, pcm)) frames += n;
    EXPECT_EQ(static_cast<std::int64_t>(frames), file->frames());
    // The samples are interleaved, and read must append: if it replaced the buffer, only the last
    // block would be left here.
    EXPECT_EQ(pcm.size(), frames * static_cast<std::size_t>(c.channels));
    // A 0.5 sine: peaks near half of full scale, never clipped.
    const auto [lo, hi] = std::minmax_element(pcm.begin(), pcm.end());
    // 0.5 of full scale is 0.5 * 32768 = 16384 in 16-bit steps.
    EXPECT_NEAR(*hi, 16384, c.peak_error);
    EXPECT_NEAR(*lo, -16384, c.peak_error);
  }
}

TEST_F(SoundFileTest, more_channels_mix_to_stereo_by_their_sides) {
  // 5.1 with its channel map: L R C LFE Ls Rs; centre and LFE feed both sides.
  const float levels[6] = {0.3f, -0.3f, 0.1f, 0.0f, 0.2f, -0.2f};
  {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 6;
    info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open((dir / "surround.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    int map[6] = {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_FRONT_CENTER,
                  SF_CHANNEL_MAP_LFE,        SF_CHANNEL_MAP_REAR_LEFT,   SF_CHANNEL_MAP_REAR_RIGHT};
    // The map has to be set before the first frames are written, so that it goes into the header.
    sf_command(f, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map);
    std::vector<float> frames;
    for (int i = 0; i < 100; ++i) frames.insert(frames.end(), levels, levels + 6);
    sf_writef_float(f, frames.data(), 100);
    // Closing finishes the file, which has to happen before it is opened for reading below.
    sf_close(f);
  }
  // Four channels without a map: pairs of left and right.
  write_sound(dir / "quad.wav", WAV16, 44100, 4, 100, [](long long, int c) {
    // Channels 0 and 2 are left, 1 and 3 right.
    const float v[4] = {0.4f, -0.2f, 0.2f, 0.0f};
    return v[c];
  });
  struct Case {
    const char* name;
    double left, right;
  };
  // Each side is the mean of the channels feeding it. Surround left is 0.6 / 4 = 0.15 and right is
  // -0.4 / 4 = -0.1; quad gives 0.3 and -0.1.
  for (const Case& c : {Case{"surround.wav", (0.3 + 0.1 + 0.0 + 0.2) / 4, (-0.3 + 0.1 + 0.0 - 0.2) / 4},
                        Case{"quad.wav", (0.4 + 0.2) / 2, (-0.2 + 0.0) / 2}}) {
    SCOPED_TRACE(c.name);
    auto file = engine::SoundFile::open(dir / c.name);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->channels(), 2);
    std::vector<std::int16_t> pcm;
    ASSERT_EQ(file->read(100, pcm), 100u);
    // Samples 100 and 101 are the left and right of frame 50; all frames hold the same levels, so
    // one from the middle stands for the rest.
    EXPECT_NEAR(pcm[100] / 32768.0, c.left, 1e-3);
    EXPECT_NEAR(pcm[101] / 32768.0, c.right, 1e-3);
  }
}

}  // namespace
