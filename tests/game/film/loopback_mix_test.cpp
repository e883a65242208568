/*
 * Checks the arithmetic between captured sound and the finished wav file without any sound device.
 * Input is built as raw bytes, samples by bytes_of and format structures by wave_format, and
 * s16_at reads converted samples back. The tests follow the sound's path: its format is parsed,
 * its samples are scaled and limited to 16 bits, missing time is counted as frames of silence, and
 * the writer puts the result behind a 44-byte header. They share no state, and the writer's test
 * alone uses the disk.
 */
#include "game/film/loopback_mix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "util/fs.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return {b, b + n};
}

// Takes the low byte first: FF 3F gives 0x3FFF, 16383. The bytes widen to int for the shift, and
// the cast brings the sign back, so 00 80 gives -32768.
std::int16_t s16_at(const std::vector<std::uint8_t>& b, std::size_t i) {
  return static_cast<std::int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
}

TEST(LoopbackMix, each_sample_type_converts_to_16_bits_with_gain_and_knee) {
  // Each "half" is 0.5 of its type's range: 16384 of 32768, 1073741824 of 2^31, and for unsigned
  // bytes (192 - 128) / 128. A byte of 0 is -1.0.
  const float f_half = 0.5f, f_over = 1.2f, f_under = -1.2f;
  const std::int16_t i16 = 16384, i16_min = -32768;
  const std::int32_t i32 = 1073741824;
  const std::uint8_t u8_half = 192, u8_min = 0;
  struct Case {
    const char* name;
    SampleKind kind;
    std::vector<std::uint8_t> in;
    double gain;
    std::int16_t want;
  };
  // Results are scaled by 32767 and the fraction is cut off: 0.5 gives 16383.5 and so 16383, and
  // 0.25 gives 8191. An int16 at gain 1 skips this arithmetic; otherwise -32768 would be bent by
  // the knee to -31985.
  const Case cases[] = {
      {"float half", SampleKind::f32, bytes_of(&f_half, 4), 1.0, 16383},
      // 0.9 + 0.1 * tanh(3) = 0.99951 before scaling.
      {"float over full scale", SampleKind::f32, bytes_of(&f_over, 4), 1.0, 32750},
      {"float under full scale", SampleKind::f32, bytes_of(&f_under, 4), 1.0, -32750},
      {"float at half volume", SampleKind::f32, bytes_of(&f_half, 4), 0.5, 8191},
      {"int16 at unity is copied", SampleKind::i16, bytes_of(&i16_min, 2), 1.0, -32768},
      {"int16 with gain", SampleKind::i16, bytes_of(&i16, 2), 0.5, 8191},
      {"int32 half", SampleKind::i32, bytes_of(&i32, 4), 1.0, 16383},
      {"uint8 half", SampleKind::u8, bytes_of(&u8_half, 1), 1.0, 16383},
      // -1 lies past the knee: 0.9 + 0.1 * tanh(1) = 0.97616.
      {"uint8 bottom", SampleKind::u8, bytes_of(&u8_min, 1), 1.0, -31985},
      {"silenced by volume 0", SampleKind::f32, bytes_of(&f_over, 4), 0.0, 0},
  };
  for (const Case& c : cases) {
    MixFormat f;
    f.kind = c.kind;
    f.channels = 1;
    f.rate = 48000;
    // One channel and one sample per case, so a frame is as long as the input.
    f.block_align = static_cast<int>(c.in.size());
    std::vector<std::uint8_t> out = {0xAA};  // converted samples are appended
    convert_to_s16(c.in, f, c.gain, out);
    // The marker byte and one two-byte sample.
    ASSERT_EQ(out.size(), 3u) << c.name;
    EXPECT_EQ(out[0], 0xAA) << c.name;
    out.erase(out.begin());
    EXPECT_EQ(s16_at(out, 0), c.want) << c.name;
  }
}

TEST(LoopbackMix, soft_knee_bends_only_past_point_nine) {
  EXPECT_DOUBLE_EQ(soft_knee(0.5), 0.5);
  EXPECT_DOUBLE_EQ(soft_knee(-0.9), -0.9);
  EXPECT_NEAR(soft_knee(1.2), 0.99951, 1e-5);
  EXPECT_NEAR(soft_knee(-1.2), -0.99951, 1e-5);
  // Far past the knee tanh rounds to exactly 1 in a double, so the result can equal 1.0 and the
  // test must allow it.
  EXPECT_LE(soft_knee(50.0), 1.0);
}

// A packed WAVEFORMATEX, and its extensible tail when `sub` is given.
std::vector<std::uint8_t> wave_format(std::uint16_t tag, std::uint16_t bits, std::optional<std::uint32_t> sub,
                                      std::uint16_t cb_size = 22) {
  // The plain structure takes 18 bytes and the tail 22, which is the default cb_size. Passing
  // another cb_size changes the stated size but not the bytes that follow.
  std::vector<std::uint8_t> b;
  const auto u16 = [&b](std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto u32 = [&u16](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const std::uint16_t channels = 2;
  u16(tag);
  u16(channels);
  u32(48000);
  // Bytes per second, then bytes per frame: at 16 bits these are 192000 and 4.
  u32(48000u * channels * bits / 8);
  u16(channels * bits / 8);
  u16(bits);
  u16(sub ? cb_size : 0);
  if (sub) {
    u16(bits);
    u32(3);
    // The sample type sits in the first four bytes of the subformat. The twelve after it are
    // filler, so these cases pass only if the parser goes by that first field.
    u32(*sub);
    for (int i = 0; i < 12; ++i) b.push_back(0x11);
  }
  return b;
}

TEST(LoopbackMix, mix_formats_read_from_the_packed_structure) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    SampleKind kind;
  };
  // Tag 0xFFFE sends the parser on to the subformat, where 3 is float and 1 is PCM; for PCM the
  // bit count then picks the integer type.
  const Case cases[] = {
      {"float tag", wave_format(3, 32, std::nullopt), SampleKind::f32},
      {"pcm 16", wave_format(1, 16, std::nullopt), SampleKind::i16},
      {"extensible float", wave_format(0xFFFE, 32, 3), SampleKind::f32},
      {"extensible pcm 32", wave_format(0xFFFE, 32, 1), SampleKind::i32},
      {"extensible pcm 8", wave_format(0xFFFE, 8, 1), SampleKind::u8},
  };
  for (const Case& c : cases) {
    const MixFormat f = parse_wave_format(c.bytes);
    EXPECT_EQ(f.kind, c.kind) << c.name;
    EXPECT_EQ(f.rate, 48000) << c.name;
    EXPECT_EQ(f.channels, 2) << c.name;
    EXPECT_EQ(f.block_align, 2 * (c.kind == SampleKind::u8    ? 1
                                  : c.kind == SampleKind::i16 ? 2
                                                              : 4))
        << c.name;
  }
}

TEST(LoopbackMix, an_unknown_subformat_fails_with_its_code) {
  try {
    parse_wave_format(wave_format(0xFFFE, 32, 0x92));
    FAIL() << "no failure";
  } catch (const CaptureFailure& e) {
    // The message alone comes from what(), while text() puts the kind of failure in front of it.
    EXPECT_STREQ(e.what(), "mix subformat 0x92 unsupported");
    EXPECT_EQ(e.text(), "FormatError: mix subformat 0x92 unsupported");
  }
  EXPECT_THROW(parse_wave_format(wave_format(3, 64, std::nullopt)), CaptureFailure);
}

TEST(LoopbackMix, hresult_text_is_eight_upper_case_digits) {
  // These codes are negative as signed 32-bit numbers, so the digits must come from the unsigned
  // bit pattern; small codes are padded with zeros.
  EXPECT_EQ(hresult_text(static_cast<std::int32_t>(0x88890008u)), "HRESULT 0x88890008");
  EXPECT_EQ(hresult_text(static_cast<std::int32_t>(0x8007000Eu)), "HRESULT 0x8007000E");
  EXPECT_EQ(hresult_text(5), "HRESULT 0x00000005");
}

TEST(LoopbackMix, silence_fills_gaps_lag_and_tail_within_their_limits) {
  const int rate = 48000;
  struct Gap {
    std::optional<std::uint64_t> expected;
    std::uint64_t position;
    std::uint64_t want;
  };
  // No expected position, or a packet at or before it, gives no gap; a plain unsigned subtraction
  // would wrap for 900 - 1000. 97000 - 1000 gives 96000, and a gap of 100 seconds is cut to 30.
  for (const Gap& g : {Gap{std::nullopt, 5000, 0}, Gap{1000, 1000, 0}, Gap{1000, 900, 0},
                       Gap{1000, 97000, 96000}, Gap{0, 100ull * rate, 30ull * rate}})
    EXPECT_EQ(gap_frames(g.expected, g.position, rate), g.want) << g.position;

  struct Timed {
    double elapsed;
    std::uint64_t written;
    std::uint64_t lag;
    std::uint64_t tail;
  };
  // At 2 seconds 96000 frames are due. Being 9000 short is left alone while recording but made up
  // at the end, and being 100 ahead must give 0, not a wrapped number. After 4000 seconds the lag
  // is cut to 30 seconds, while the tail adds nothing at all.
  for (const Timed& t : {
           Timed{2.0, 96000, 0, 0},            // on time
           Timed{2.0, 96000 - 9000, 0, 9000},  // within the buffer: the tail only
           Timed{2.0, 0, 96000, 96000},        // a silent stream
           Timed{2.0, 96100, 0, 0},            // ahead of the clock
           Timed{4000.0, 0, 30ull * rate, 0},  // longer than either limit
       }) {
    EXPECT_EQ(clock_lag_frames(t.elapsed, rate, t.written), t.lag) << t.elapsed << " " << t.written;
    EXPECT_EQ(tail_frames(t.elapsed, rate, t.written), t.tail) << t.elapsed << " " << t.written;
  }
}

TEST(LoopbackMix, wav_writer_sets_lengths_at_close) {
  const fs::path p = fs::temp_directory_path() / ("qor_wav_" + std::to_string(::getpid()) + ".wav");
  {
    WavWriter w(p, 2, 44100);
    const std::vector<std::uint8_t> frame = {1, 2, 3, 4};
    w.write(frame);
    w.write_silence(3);
    // One frame is 4 bytes, two channels of 16 bits, so one written and three silent frames make
    // 16 bytes of data.
    EXPECT_EQ(w.frames_written(), 4u);
    w.close();
  }
  const auto b = util::read_file(p);
  fs::remove(p);
  ASSERT_EQ(b.size(), 44u + 16u);
  EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
  // The RIFF length leaves out its own first 8 bytes: 44 - 8 + 16 = 52.
  EXPECT_EQ(b[4] | (b[5] << 8), 36 + 16);
  EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(b[22], 2);                     // channels
  EXPECT_EQ(b[24] | (b[25] << 8), 44100);  // rate
  EXPECT_EQ(b[34], 16);                    // bits
  EXPECT_EQ(b[40] | (b[41] << 8), 16);     // data bytes
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 44, b.begin() + 48),
            (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 48, b.end()), std::vector<std::uint8_t>(12, 0));
}

}  // namespace
}  // namespace qorvale
