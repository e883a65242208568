#pragma once

// The shipped sounds, synthesised: a recipe per file, a small signal toolkit the recipes share,
// and the writers. Every draw comes from a TerrainRng seeded with the CRC-32 of
// "qorvale:sound:" + the file's path relative to the assets folder, so a run reproduces every
// sample.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "game/worldgen/noise.h"
#include "util/image.h"

namespace soundgen {

using Buf = std::vector<float>;

inline constexpr int RATE = 44100;
inline constexpr double TAU = 2.0 * std::numbers::pi;

enum class Format {
  wav,    // one-shot: 16-bit mono WAV
  loop,   // mono Ogg Vorbis, wraps without a click
  music,  // stereo Ogg Vorbis
};

// Channels of equal length; one for mono.
struct Clip {
  std::vector<Buf> channels;
};

class Gen {
 public:
  explicit Gen(const std::string& rel);

  double uni() { return _rng.uniform(); }
  double range(double lo, double hi) { return lo + (hi - lo) * _rng.uniform(); }
  int pick(int n) { return static_cast<int>(_rng.integers(0, n)); }
  double gauss();

  static std::size_t frames(double seconds) { return static_cast<std::size_t>(seconds * RATE); }
  Buf silence(double seconds) const { return Buf(frames(seconds), 0.0f); }
  Buf noise(double seconds);
  Buf pink(double seconds);
  // Brown-ish: integrated white noise with a leak, for rumbles.
  Buf brown(double seconds);

 private:
  qorvale::TerrainRng _rng;
};

// Filters work in place; the time-varying ones take the parameter per sample.
void lowpass(Buf& b, double hz);
void highpass(Buf& b, double hz);
void bandpass(Buf& b, double hz, double q);
void bandpass_sweep(Buf& b, const std::function<double(double t)>& hz, double q);
void lowpass_sweep(Buf& b, const std::function<double(double t)>& hz);

// Envelopes and mixing.
void shape(Buf& b, const std::function<double(double t)>& gain);
double decay(double t, double attack, double tau);  // a short linear attack, then e^(-t/tau)
void mix(Buf& into, const Buf& what, double at_seconds, double gain = 1.0);
void normalize(Buf& b, double peak_dbfs);
inline constexpr double ONESHOT_PEAK = -1.5;  // dBFS, under the -1 dBFS ceiling after rounding
// A one-shot's clip: b alone, normalised to ONESHOT_PEAK.
Clip mono(Buf b);
double peak(const Buf& b);
// The last `fade` seconds are crossfaded onto the start and cut, so the end runs into the
// start without a step.
void make_seamless(Buf& b, double fade);
// A feedback delay network of four lines: a cheap room for bells, caves and music.
void reverb(Buf& b, double room_seconds, double feedback, double wet);

// Oscillators.
Buf tone(double seconds, const std::function<double(double t)>& hz,
         const std::function<double(double t)>& amp);
// Inharmonic partials (ratio, amplitude, decay tau), struck at t = 0.
struct Partial {
  double ratio, amp, tau;
};
Buf bell(double seconds, double base_hz, const std::vector<Partial>& partials, double detune = 0.0);
// A voiced sound: harmonics of the pitch contour shaped by three formants (Hz) with a breath of
// noise, as a throat makes a grunt.
struct Formants {
  double f1, f2, f3;
};
Buf voice(Gen& g, double seconds, const std::function<double(double t)>& pitch, const Formants& vowel,
          const std::function<double(double t)>& amp, double breath);
// The same with a vowel that moves and an optional growl, `rough` (0..1) at each moment.
Buf voice(Gen& g, double seconds, const std::function<double(double t)>& pitch,
          const std::function<Formants(double t)>& vowel, const std::function<double(double t)>& amp,
          double breath, const std::function<double(double t)>& rough);

// The recipes.
struct Recipe {
  std::string rel;  // relative to the assets folder
  Format format;
  std::function<Clip(Gen&)> make;
};
std::vector<Recipe> oneshot_recipes();
std::vector<Recipe> loop_recipes();
std::vector<Recipe> bed_recipes();
std::vector<Recipe> music_recipes();
std::vector<Recipe> traffic_recipes();
std::vector<Recipe> animal_recipes();

// Writers. The WAV bytes depend on the samples alone; the Ogg stream's serial is fixed.
std::vector<std::uint8_t> wav_bytes(const Buf& mono);
// Vorbis quality 0.1 gives about 60 kbit/s for a mono bed, 0.7 about 85 kbit/s for the stereo
// music (both vary with the content).
inline constexpr float LOOP_QUALITY = 0.1f, MUSIC_QUALITY = 0.7f;
std::vector<std::uint8_t> ogg_bytes(const Clip& clip, float quality, std::uint32_t serial);
// The 16-bit frames a WAV or Ogg file decodes to (channels interleaved), absent when it does
// not decode.
std::optional<std::vector<std::int16_t>> decode(const std::vector<std::uint8_t>& file);

// A clip's spectrogram, and a grid of such tiles in the given order.
util::Image spectrogram(const Clip& clip);
void contact_sheet(const std::filesystem::path& png, const std::vector<util::Image>& tiles);

}  // namespace soundgen
